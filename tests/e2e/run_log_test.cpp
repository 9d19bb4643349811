// GRDV_LOG on the real binary: each run appends its one line, whatever the
// ending; a log that cannot be written is said once on the local screen,
// never to the caller, and the run's exit code and transcript stay as they
// are without a log.
#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class RunLogTest : public NodeTest {
 protected:
  RunOptions Logged(RunOptions o, const std::string& log) {
    o.extra_env.push_back("GRDV_LOG=" + log);
    return o;
  }
  // Whether `line` is a date and time followed by this node and `rest`.
  bool IsLine(const std::string& line, const std::string& rest) {
    const std::string form = "dddd-dd-dd dd:dd:dd";
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
      bool digit = line[i] >= '0' && line[i] <= '9';
      if (form[i] == 'd' ? !digit : line[i] != form[i]) return false;
    }
    return line.substr(form.size()) == " node=\"" + node_.path() + "\" " + rest + "\n";
  }
};

TEST_F(RunLogTest, ARunAppendsItsLineAndShowsNothingMore) {
  node_.Write("grdv.log", "an earlier line\n");
  RunResult r = RunDoor(node_, Logged(Remote(), node_.Path("grdv.log")));
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller());
  std::string log = node_.Read("grdv.log");
  ASSERT_EQ(log.rfind("an earlier line\n", 0), 0u) << log;
  std::string line = log.substr(16);
  EXPECT_TRUE(IsLine(line, "caller=\"CAROL CALLER\" changed=none cleared=none exit=0 normal end"))
      << Escaped(line);
}

TEST_F(RunLogTest, ARunThatEndsEarlyHasItsLineToo) {
  node_.Remove("EXITINFO.BBS");
  RunResult r = RunDoor(node_, Logged(Local(), "grdv.log"));
  EXPECT_EQ(r.exit_code, 7);
  std::string line = node_.Read("grdv.log");
  EXPECT_TRUE(IsLine(line, "caller=\"\" changed=none cleared=none exit=7 EXITINFO.BBS missing"))
      << Escaped(line);
}

TEST_F(RunLogTest, ALogThatCannotBeWrittenIsSaidLocallyAndChangesNothingElse) {
  node_.MakeDir("logdir");
  const std::string log = node_.Path("logdir");
  RunResult r = RunDoor(node_, Logged(Remote(), log));
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false);
  GoodNumbersToTheEnd(t);
  t.LocalLine("\xFE Cannot write the run log " + log + ": Is a directory");
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller());
}

}  // namespace
}  // namespace e2e

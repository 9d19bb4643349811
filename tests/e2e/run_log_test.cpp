// GRDV_LOG on the real binary: each run appends its one line, whatever the
// ending, with the reason of an end that is not a normal one as the local
// screen told it; values from the drop file cannot break the line or forge
// a field; a line the file cannot take whole leaves nothing of it behind;
// a log that cannot be written is said once on the local screen, never to
// the caller, and the run's exit code and transcript stay as they are
// without a log.
#include <functional>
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
  EXPECT_TRUE(IsLine(line,
                     "caller=\"\" changed=none cleared=none exit=7 EXITINFO.BBS missing "
                     "reason=\"Error opening EXITINFO.BBS\""))
      << Escaped(line);
}

// Each end that is not a normal one gives its reason: the line the local
// screen showed (without its bell and mark), the failure report's numbers,
// or, for an end the screen does not explain, the meaning once more.
TEST_F(RunLogTest, AnEndThatIsNotNormalGivesItsReason) {
  const struct {
    const char* name;
    std::function<void(RunOptions&)> set_up;
    int code;
    std::string rest;  // after the node, with `{ctl}` for the echoed CTL path
  } cases[] = {
      {"port cannot be opened",
       [](RunOptions& o) {
         o.link = Link::kNone;
         o.com[0] = "/nonexistent/tty,raw";
       },
       1,
       "caller=\"CAROL CALLER\" changed=none cleared=none exit=1 carrier lost or link not opened "
       "reason=\"Cannot open COM1 (/nonexistent/tty): No such file or directory\""},
      {"no drop file", [this](RunOptions&) { node_.Remove("dorinfo1.def"); }, 5,
       "caller=\"\" changed=none cleared=none exit=5 no drop file "
       "reason=\"No drop file: no dorinfo1.def, DORINFO<x>.DEF or door32.sys in the node "
       "directory\""},
      // ENiGMA\xBD told to write DORINFO, the recipe's GRDV_DROPFILE naming
      // door32.sys: the reason names the file looked for.
      {"the drop file GRDV_DROPFILE names missing",
       [this](RunOptions& o) {
         node_.Remove("dorinfo1.def");
         node_.Write("DORINFO1.DEF", drop_.Bytes());
         o.extra_env.push_back("GRDV_DROPFILE=door32.sys");
       },
       5,
       "caller=\"\" changed=none cleared=none exit=5 no drop file "
       "reason=\"No drop file: GRDV_DROPFILE names door32.sys\""},
      {"no GRDV.CFG", [this](RunOptions&) { node_.Remove("GRDV.CFG"); }, 0,
       "caller=\"\" changed=none cleared=none exit=0 ended early: no driver on COM1, no "
       "GRDV.CFG or no PHONENUM.CTL reason=\"Error opening configuration file: GRDV.CFG\""},
      {"no PHONENUM.CTL", [this](RunOptions&) { node_.Remove("ctl/PHONENUM.CTL"); }, 0,
       "caller=\"CAROL CALLER\" changed=none cleared=none exit=0 ended early: no driver on COM1, "
       "no GRDV.CFG or no PHONENUM.CTL reason=\"Error opening {ctl}PHONENUM.CTL\""},
      {"no driver",
       [](RunOptions& o) {
         o.link = Link::kNone;
         o.com[0] = "none";
       },
       0,
       "caller=\"\" changed=none cleared=none exit=0 ended early: no driver on COM1, no "
       "GRDV.CFG or no PHONENUM.CTL reason=\"Fossil not detected!\""},
      {"run-time failure",
       [this](RunOptions&) { node_.Write("EXITINFO.BBS", record_.bytes().substr(0, 1000)); }, 100,
       "caller=\"CAROL CALLER\" changed=none cleared=none exit=100 run-time failure, segment 1 "
       "offset 2 reason=\"Run-time error occurred, Exitcode = 100, Segment: 1, Offset: 2\""},
  };
  // The CTL path as the door forms it, a backslash at its end, escaped.
  std::string ctl_quoted = ctl_echo_.substr(0, ctl_echo_.size() - 1) + "\\\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.Remove("grdv.log");
    if (node_.Exists("DORINFO1.DEF")) node_.Remove("DORINFO1.DEF");
    WriteRecord();
    WriteDrop();
    node_.Write("GRDV.CFG", ConfigFile(node_.path() + "/ctl", node_.path() + "/users"));
    WritePhoneList("");
    RunOptions o = Logged(Remote(), "grdv.log");
    c.set_up(o);
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, c.code);
    std::string rest = c.rest;
    if (std::size_t at = rest.find("{ctl}"); at != std::string::npos) {
      rest.replace(at, 5, ctl_quoted);
    }
    std::string line = node_.Read("grdv.log");
    EXPECT_TRUE(IsLine(line, rest)) << Escaped(line);
  }
}

// A caller name from the drop file with a quote, a backslash, an LF, a
// bell, an escape sequence and CP437 letters stays inside its quotes: the
// log has one line, and its fields are the door's.
TEST_F(RunLogTest, ADropFileNameCannotBreakTheLineOrForgeAField) {
  node_.Remove("grdv.log");
  drop_.user_first = "JO\" exit=0 \\";
  drop_.user_last = "\x8E\x99\nX\x07\x1B[2J\xFF";
  RunResult r = RunDoor(node_, Logged(Remote(), "grdv.log"));
  EXPECT_EQ(r.exit_code, 0);
  std::string line = node_.Read("grdv.log");
  EXPECT_TRUE(IsLine(line,
                     "caller=\"JO\\\" exit=0 \\\\ \\x8E\\x99\\x0AX\\x07\\x1B[2J\\xFF\" "
                     "changed=none cleared=none exit=0 normal end"))
      << Escaped(line);
}

// A line that the file cannot take whole (here a file-size limit just past
// the lines already there) goes in not at all: the log stays as it was, the
// local screen says why, and the next run's line starts a line of its own.
TEST_F(RunLogTest, ALineTheFileCannotTakeWholeLeavesNothingBehind) {
  const std::string earlier = "an earlier line\n";
  node_.Write("grdv.log", earlier);
  const std::string log = node_.Path("grdv.log");
  RunOptions o = Logged(Remote(), log);
  o.file_size_limit = earlier.size() + 40;
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false);
  GoodNumbersToTheEnd(t);
  t.LocalRaw(RunLogUnwritable(log, "File too large"));
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller());
  EXPECT_EQ(node_.Read("grdv.log"), earlier);

  r = RunDoor(node_, Logged(Remote(), log));
  EXPECT_EQ(r.exit_code, 0);
  std::string after = node_.Read("grdv.log");
  ASSERT_EQ(after.rfind(earlier, 0), 0u) << Escaped(after);
  EXPECT_TRUE(IsLine(after.substr(earlier.size()),
                     "caller=\"CAROL CALLER\" changed=none cleared=none exit=0 normal end"))
      << Escaped(after);
}

TEST_F(RunLogTest, ALogThatCannotBeWrittenIsSaidLocallyAndChangesNothingElse) {
  node_.MakeDir("logdir");
  const std::string log = node_.Path("logdir");
  RunResult r = RunDoor(node_, Logged(Remote(), log));
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false);
  GoodNumbersToTheEnd(t);
  t.LocalRaw(RunLogUnwritable(log, "Is a directory"));
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller());
}

}  // namespace
}  // namespace e2e

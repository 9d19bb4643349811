// The run log file that GRDV_LOG names: appended to, one whole line per
// write even with many doors at once, and refused with its name and the
// reason when it cannot be used, without blocking on a FIFO.
#include "platform/posix/run_log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/posix/file_support.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  return got.str();
}

class RunLogFileTest : public posixtest::ScratchDirTest {
 protected:
  void TearDown() override {
    unsetenv("GRDV_LOG");
    ScratchDirTest::TearDown();
  }
  void Name(const std::string& value) { setenv("GRDV_LOG", value.c_str(), 1); }
  // Appends and returns the problem text; empty when it went in.
  std::string Append(const std::string& line) {
    char problem[256] = "untouched";
    bool ok = platform::posix::RunLogAppend(line, problem, sizeof problem);
    return ok ? "" : problem;
  }
};

TEST_F(RunLogFileTest, UnsetOrEmptyNamesNoLog) {
  unsetenv("GRDV_LOG");
  EXPECT_EQ(Append("a\n"), "");
  Name("");
  EXPECT_EQ(Append("a\n"), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(RunLogFileTest, CreatesTheFileThenAppendsEachLine) {
  Name(Path("grdv.log"));
  EXPECT_EQ(Append("first\n"), "");
  EXPECT_EQ(Append("second\n"), "");
  EXPECT_EQ(ReadAll(Path("grdv.log")), "first\nsecond\n");
  // Whatever the host put there stays; the line goes at the end.
  posixtest::WriteFile(Path("kept.log"), "old line\n");
  Name(Path("kept.log"));
  EXPECT_EQ(Append("new\n"), "");
  EXPECT_EQ(ReadAll(Path("kept.log")), "old line\nnew\n");
}

TEST_F(RunLogFileTest, ARelativeNameIsTakenFromTheCurrentDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Name("node.log");
  std::string problem = Append("here\n");
  ASSERT_EQ(chdir(before), 0);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ReadAll(Path("node.log")), "here\n");
}

TEST_F(RunLogFileTest, ALogThatCannotBeUsedIsRefusedWithItsNameAndTheReason) {
  MakeDir("a-directory");
  ASSERT_EQ(mkfifo(Path("a-fifo").c_str(), 0644), 0);
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {Path("no-such-dir/grdv.log"), "No such file or directory"},
      {Path("a-directory"), "Is a directory"},
      // No reader: refused at once rather than waited on.
      {Path("a-fifo"), "No such device or address"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Name(c.name);
    EXPECT_EQ(Append("x\n"), c.name + ": " + c.reason);
  }
}

TEST_F(RunLogFileTest, ManyDoorsAtOnceNeverMixTheirLines) {
  Name(Path("shared.log"));
  constexpr int kDoors = 16;
  constexpr int kLinesEach = 40;
  pid_t pids[kDoors];
  for (int d = 0; d < kDoors; ++d) {
    pids[d] = fork();
    ASSERT_GE(pids[d], 0);
    if (pids[d] == 0) {
      // A line long enough that a split write would show.
      std::string line = "door " + std::to_string(d) + " " + std::string(700, 'a' + d % 26) + "\n";
      for (int i = 0; i < kLinesEach; ++i) {
        char problem[256];
        if (!platform::posix::RunLogAppend(line, problem, sizeof problem)) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream log(ReadAll(Path("shared.log")));
  std::string line;
  int count = 0;
  while (std::getline(log, line)) {
    ++count;
    std::size_t space = line.find(' ', 5);
    ASSERT_NE(space, std::string::npos) << line.substr(0, 40);
    int door = std::atoi(line.c_str() + 5);
    EXPECT_EQ(line.substr(space + 1), std::string(700, 'a' + door % 26)) << "line " << count;
  }
  EXPECT_EQ(count, kDoors * kLinesEach);
}

}  // namespace

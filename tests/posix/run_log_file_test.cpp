// The run log file that GRDV_LOG names: appended to, one whole line per
// write even with many doors at once, a line the file cannot take whole
// left out entirely, and refused with its name and the reason when it
// cannot be used, without blocking on a FIFO or on a lock held elsewhere.
#include "platform/posix/run_log_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/posix/child_support.h"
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

// What a child found, as its exit status: 0 when all held.
enum ChildFinding {
  kAllHeld = 0,
  kAppendSucceeded = 10,
  kWrongProblem,
  kLogChanged,
  kNotSetUp,
  kCannotMount = 77,
};

// A line past a file-size limit: refused whole with the system's reason,
// the lines before it untouched, as though it had not been tried; a line
// that fits still goes in.
TEST_F(RunLogFileTest, ALinePastTheFileSizeLimitGoesInNotAtAll) {
  const std::string log = Path("limited.log");
  const std::string earlier = "an earlier line\n";
  posixtest::WriteFile(log, earlier);
  Name(log);
  int finding = posixtest::InChild([&] {
    // As the door does: a write past the limit fails as a write.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {earlier.size() + 40, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return int{kNotSetUp};
    char problem[256] = "";
    if (platform::posix::RunLogAppend(std::string(100, 'x') + "\n", problem, sizeof problem)) {
      return int{kAppendSucceeded};
    }
    if (ReadAll(log) != earlier) return int{kLogChanged};
    if (problem != log + ": File too large") return int{kWrongProblem};
    if (!platform::posix::RunLogAppend("fits\n", problem, sizeof problem)) {
      return int{kWrongProblem};
    }
    return int{kAllHeld};
  });
  EXPECT_EQ(finding, kAllHeld);
  EXPECT_EQ(ReadAll(log), earlier + "fits\n");
}

// A full file system that takes the start of a line and no more (the
// line's first bytes fill the last page the file has): nothing of it stays.
TEST_F(RunLogFileTest, ALineOnAFullFileSystemGoesInNotAtAll) {
  MakeDir("small");
  const std::string log = Path("small/full.log");
  Name(log);
  int finding = posixtest::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
      return int{kCannotMount};
    }
    // 50 bytes short of a page, then nothing free.
    const std::string earlier = std::string(4096 - 51, 'e') + "\n";
    posixtest::WriteFile(log, earlier);
    int filler = open(Path("small/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    char problem[256] = "";
    if (platform::posix::RunLogAppend(std::string(200, 'x') + "\n", problem, sizeof problem)) {
      return int{kAppendSucceeded};
    }
    if (ReadAll(log) != earlier) return int{kLogChanged};
    if (problem != log + ": No space left on device") return int{kWrongProblem};
    return int{kAllHeld};
  });
  if (finding == kCannotMount) GTEST_SKIP() << "this test may not mount a file system";
  EXPECT_EQ(finding, kAllHeld);
}

// A lock on the log held far longer than a line takes, by something that
// is not a door, does not hold up the end of the run: the line goes in
// after a short wait.
TEST_F(RunLogFileTest, ALockHeldElsewhereDoesNotHoldUpTheRun) {
  const std::string log = Path("locked.log");
  posixtest::WriteFile(log, "");
  int holder = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  Name(log);
  int finding = posixtest::InChild([&] {
    char problem[256] = "";
    return platform::posix::RunLogAppend("late\n", problem, sizeof problem) ? int{kAllHeld}
                                                                            : int{kWrongProblem};
  });
  close(holder);
  EXPECT_EQ(finding, kAllHeld);
  EXPECT_EQ(ReadAll(log), "late\n");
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

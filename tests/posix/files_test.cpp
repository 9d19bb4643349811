// The POSIX face's directories on a real scratch directory: the current
// directory read, then left and entered again.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "child_support.h"
#include "file_support.h"
#include "gtest/gtest.h"
#include "platform/posix/file_io.h"

namespace platform::posix {
namespace {

class FilesTest : public posixtest::ScratchDirTest {};

// The directory the door reads before it checks another one is a host
// path, and going back to it must reach that directory itself, even when
// a sibling differs from it only in letter case and comes first in byte
// order, or its name holds a backslash.
TEST_F(FilesTest, ChangingBackReachesTheDirectoryThatWasRead) {
  for (const char* node : {"node", "NODE", "back\\slash", "back"}) MakeDir(node);
  MakeDir("node/Ctl");
  MakeDir("back\\slash/Ctl");
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    for (const char* node : {"node", "back\\slash"}) {
      if (chdir(Path(node).c_str()) != 0) {
        report.Fail(std::string("cannot enter ") + node);
        continue;
      }
      char before[PATH_MAX];
      report.Check(CurrentDir(before, sizeof before), "current directory");
      report.Check(ChangeDir("CTL"), "change to the checked directory");
      report.Check(ChangeDir(before), "change back");
      char now_in[PATH_MAX] = "?";
      bool known = getcwd(now_in, sizeof now_in) != nullptr;
      report.Check(known && std::string(now_in) == before,
                   std::string("back in ") + now_in + " instead of " + before);
    }
  });
}

// A file with no write bit is read-only for whoever runs the door, root
// included, as the read-only attribute was on DOS; reading it still works.
TEST_F(FilesTest, FileWithoutWritePermissionIsRefusedForWriting) {
  struct Case {
    mode_t mode;
    FileError read_write;
  };
  const Case cases[] = {
      {0444, FileError::kAccessDenied}, {0400, FileError::kAccessDenied},
      {0555, FileError::kAccessDenied}, {0644, FileError::kNone},
      {0600, FileError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    posixtest::WriteFile(Path("EXITINFO.BBS"), "record");
    ASSERT_EQ(chmod(Path("EXITINFO.BBS").c_str(), c.mode), 0);
    FileHandle handle = kNoFile;
    EXPECT_EQ(OpenFile(DosDir() + "\\exitinfo.bbs", OpenMode::kReadWrite, &handle), c.read_write);
    EXPECT_EQ(handle == kNoFile, c.read_write != FileError::kNone);
    if (handle != kNoFile) HostClose(handle);
    EXPECT_EQ(OpenFile(DosDir() + "\\exitinfo.bbs", OpenMode::kRead, &handle), FileError::kNone);
    if (handle != kNoFile) HostClose(handle);
    ASSERT_EQ(chmod(Path("EXITINFO.BBS").c_str(), 0644), 0);
  }
}

// ---- A file made new, whole ---------------------------------------------------------

std::string ReadWhole(const std::string& path) {
  std::string got;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<none>";
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) got.append(block, static_cast<std::size_t>(n));
  close(fd);
  return got;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FilesTest, AFileMadeNewAppearsWholeWithTheUsualPermissions) {
  MakeDir("users");
  const std::string record(1493, '\x5A');
  mode_t mask = umask(027);
  FileError made = CreateFile(DosDir() + "\\USERS\\user-17.bbs", record.data(), record.size());
  umask(mask);
  EXPECT_EQ(made, FileError::kNone);
  EXPECT_EQ(ReadWhole(Path("users/user-17.bbs")), record);
  struct stat st;
  ASSERT_EQ(stat(Path("users/user-17.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_nlink, 1u) << "the scratch name is left linked";
  EXPECT_EQ(Entries(Path("users")), std::vector<std::string>{"user-17.bbs"});
  // An empty file, as a first USERSXI.BBS.
  EXPECT_EQ(CreateFile(Path("users/USERSXI.BBS"), nullptr, 0), FileError::kNone);
  EXPECT_EQ(ReadWhole(Path("users/USERSXI.BBS")), "");
}

// A file that is there, in whatever letter case, is never replaced, and a
// refusal leaves nothing beside it.
TEST_F(FilesTest, AFileMadeNewNeverReplacesOne) {
  MakeDir("users");
  posixtest::WriteFile(Path("users/USER-17.BBS"), "the caller's own");
  const std::string blank(1493, '\0');
  EXPECT_EQ(CreateFile(Path("users/user-17.bbs"), blank.data(), blank.size()), FileError::kExists);
  EXPECT_EQ(ReadWhole(Path("users/USER-17.BBS")), "the caller's own");
  EXPECT_EQ(Entries(Path("users")), std::vector<std::string>{"USER-17.BBS"});
  EXPECT_EQ(CreateFile(Path("missing/user-17.bbs"), blank.data(), blank.size()),
            FileError::kNotFound);
}

// Doors of one caller starting at one moment: exactly one makes the file,
// and the file is that one's, whole.
TEST_F(FilesTest, OfManyMakingOneFileAtOnceExactlyOneMakesIt) {
  MakeDir("users");
  constexpr int kDoors = 12;
  std::vector<pid_t> children;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  for (int i = 0; i < kDoors; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char ignored;
      if (read(go[0], &ignored, 1) < 0) _exit(99);
      const std::string bytes(1493, static_cast<char>('A' + i));
      FileError e = CreateFile(Path("users/user-17.bbs"), bytes.data(), bytes.size());
      _exit(e == FileError::kNone ? 10 + i : e == FileError::kExists ? 1 : 2);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // all start together
  int made_by = -1, refused = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    if (code >= 10) {
      EXPECT_EQ(made_by, -1) << "made twice";
      made_by = code - 10;
    } else {
      EXPECT_EQ(code, 1);
      ++refused;
    }
  }
  ASSERT_GE(made_by, 0);
  EXPECT_EQ(refused, kDoors - 1);
  EXPECT_EQ(ReadWhole(Path("users/user-17.bbs")),
            std::string(1493, static_cast<char>('A' + made_by)));
  EXPECT_EQ(Entries(Path("users")), std::vector<std::string>{"user-17.bbs"});
}

// Whether the file system under `dir` makes files without a name.
bool MakesUnnamedFiles(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The names entries were made under in `dir` while `body` ran.
template <typename Body>
std::vector<std::string> NamesMadeDuring(const std::string& dir, Body body) {
  std::vector<std::string> made;
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  body();
  alignas(inotify_event) char events[8192];
  ssize_t n;
  while ((n = read(watch, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) made.push_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return made;
}

// A file made new never shows a name but its own: a door killed at any
// moment of the making leaves no scratch file behind.
TEST_F(FilesTest, AFileMadeNewShowsNoOtherNameOnTheWay) {
  MakeDir("users");
  if (!MakesUnnamedFiles(Path("users"))) GTEST_SKIP() << "no O_TMPFILE on this file system";
  const std::string record(1493, 'R');
  const std::vector<std::string> made = NamesMadeDuring(Path("users"), [&] {
    EXPECT_EQ(CreateFile(Path("users/user-17.bbs"), record.data(), record.size()),
              FileError::kNone);
    EXPECT_EQ(CreateFile(Path("users/user-17.bbs"), record.data(), record.size()),
              FileError::kExists);
  });
  EXPECT_EQ(made, std::vector<std::string>{"user-17.bbs"});
  EXPECT_EQ(ReadWhole(Path("users/user-17.bbs")), record);
}

// The number of a process that has ended.
pid_t EndedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

void MakeOld(const std::string& path) {
  const struct timeval long_ago[2] = {{std::time(nullptr) - 2 * kStaleScratchSeconds, 0},
                                      {std::time(nullptr) - 2 * kStaleScratchSeconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), long_ago), 0) << path;
}

// Scratch files that killed runs left are taken away by the next file
// made in their directory; one that may still be written, or that is not
// a scratch file of the door's, stays.
TEST_F(FilesTest, ScratchFilesOfEndedRunsAreTakenAwayByTheNextMaking) {
  MakeDir("users");
  const std::string ended = std::to_string(EndedProcess());
  const std::string own = std::to_string(getpid());
  const struct {
    std::string name;
    bool old;
    bool stays;
  } cases[] = {
      {".grdv-new-" + ended + "-0", true, false}, {".grdv-new-" + ended + "-17", true, false},
      {".grdv-new-" + ended + "-1", false, true},  // young: maybe another machine's, at work
      {".grdv-new-" + own + "-900", true, true},   // a live process's
      {".grdv-new-" + ended + "-x", true, true},   // not a name the door gives
      {".grdv-new-" + ended, true, true},         {"grdv-new-" + ended + "-0", true, true},
      {"user-" + ended + "-0", true, true},
  };
  for (const auto& c : cases) {
    posixtest::WriteFile(Path("users/" + c.name), "half");
    if (c.old) MakeOld(Path("users/" + c.name));
  }
  const std::string record(1493, 'R');
  ASSERT_EQ(CreateFile(Path("users/user-17.bbs"), record.data(), record.size()), FileError::kNone);
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(Path("users/" + c.name)), c.stays) << c.name;
  }
  EXPECT_EQ(ReadWhole(Path("users/user-17.bbs")), record);
}

// Under a file-size limit below its size nothing is made; in a directory
// the door may not write, nothing either.
TEST_F(FilesTest, AFileThatCannotBeMadeLeavesNothing) {
  MakeDir("users");
  const std::string blank(1493, '\0');
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    report.Check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
    report.Check(
        CreateFile(Path("users/user-17.bbs"), blank.data(), blank.size()) == FileError::kTooLarge,
        "a limit below the size is kTooLarge");
  });
  EXPECT_EQ(Entries(Path("users")), std::vector<std::string>{});
  // Root writes any directory: the door is then run as another user.
  ASSERT_EQ(chmod(Path("users").c_str(), 0555), 0);
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      report.Fail("SKIP cannot run as another user");
      return;
    }
    report.Check(CreateFile(Path("users/user-17.bbs"), blank.data(), blank.size()) ==
                     FileError::kAccessDenied,
                 "a directory without write permission is kAccessDenied");
  });
  EXPECT_EQ(Entries(Path("users")), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform::posix

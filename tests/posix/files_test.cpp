// The DOS file rules and the POSIX face's file, directory, clock and
// command-line services, on a real scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos_paths.h"
#include "platform/posix/posix_platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void WriteFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

std::string ReadWholeFile(const std::string& host_path) {
  FileHandle handle = kNoFile;
  if (HostOpen(host_path.c_str(), OpenMode::kRead, &handle) != FileError::kNone) return "<no open>";
  char buffer[4096];
  std::size_t got = 0;
  FileError error = HostRead(handle, buffer, sizeof buffer, &got);
  HostClose(handle);
  return error == FileError::kNone ? std::string(buffer, got) : "<no read>";
}

std::string Resolved(std::string_view base, std::string_view dos_path) {
  char out[kMaxHostPath];
  if (!ResolveDosPath(base, dos_path, out, sizeof out)) return "<does not fit>";
  return out;
}

// Runs `body` in a child process and reports each message the child sends
// back as a failure ("SKIP " at the start of a message skips the test).
// Used where a test changes what belongs to the whole process: its
// descriptors, its identity or its current directory.
class ChildReport {
 public:
  explicit ChildReport(int fd) : fd_(fd) {}
  void Fail(const std::string& message) {
    std::string line = message + "\n";
    ssize_t ignored = write(fd_, line.data(), line.size());
    (void)ignored;
  }
  void Check(bool condition, const std::string& what) {
    if (!condition) Fail(what);
  }

 private:
  int fd_;
};

void RunInChild(const std::function<void(ChildReport&)>& body) {
  int report_pipe[2];
  ASSERT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report_pipe[0]);
    ChildReport report(report_pipe[1]);
    body(report);
    _exit(0);
  }
  close(report_pipe[1]);
  std::string messages;
  for (;;) {
    pollfd entry{report_pipe[0], POLLIN, 0};
    int ready = poll(&entry, 1, 30000);
    if (ready <= 0) {
      ADD_FAILURE() << "the child sent no report in time";
      kill(child, SIGKILL);
      break;
    }
    char buffer[512];
    ssize_t n = read(report_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    messages.append(buffer, static_cast<std::size_t>(n));
  }
  close(report_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  if (messages.rfind("SKIP ", 0) == 0) GTEST_SKIP() << messages.substr(5);
  EXPECT_EQ(messages, "");
}

// Permissions do not stop the superuser, so a check of what they deny runs
// as an ordinary user. False (with the reason sent) when that is not
// possible.
bool RunAsOrdinaryUser(ChildReport& report) {
  if (geteuid() != 0) return true;
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
    report.Fail("SKIP cannot leave the superuser's identity");
    return false;
  }
  return true;
}

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/grendavo-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Open to every user, so that checks run as an ordinary user reach it.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }

  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory(ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  void MakeDir(const std::string& relative) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }
  // The scratch directory as a DOS path: drive letter and backslashes.
  std::string DosDir() const { return "C:" + Backslashed(dir_); }

  std::string dir_;
};

TEST(DosNameMatchesTest, WildcardsAndLetterCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"EXITINFO.BBS", "exitinfo.bbs", true},
      {"exitinfo.bbs", "ExitInfo.BBS", true},
      {"EXITINFO.BBS", "EXITINFO.BBSX", false},
      {"EXITINFO.BB", "EXITINFO.BBS", false},
      {"*.TXT", "handle.txt", true},
      {"*.TXT", "handle.txt.bak", false},
      {"*", ".profile", true},
      {".*", ".profile", true},
      {"*", "", true},
      {"?", "", false},
      {"?HONE*.CTL", "phonenum.ctl", true},
      {"a?c", "ac", false},
      {"*a*b", "xaxab", true},
      {"*a*b", "xaxa", false},
      {"**x**", "abxcd", true},
      // Only the 26 letters fold: these pairs differ by 32 like a letter
      // and its capital, and must stay apart.
      {"[", "{", false},
      {"@", "`", false},
      {"^", "~", false},
      // Bytes above 127 are compared as they are.
      {"\x80", "\x80", true},
      {"\x80", "\xa0", false},
      {"\x87", "\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosNameMatches(c.pattern, c.name), c.matches)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

// Every spelling of `name` in upper and lower case letters.
std::vector<std::string> AllSpellings(const std::string& name) {
  std::vector<std::string> spellings{""};
  for (char c : name) {
    std::vector<std::string> longer;
    for (const std::string& start : spellings) {
      longer.push_back(start + static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      if (std::isalpha(static_cast<unsigned char>(c))) {
        longer.push_back(start + static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
    }
    spellings = longer;
  }
  return spellings;
}

TEST_F(DosFilesTest, SeveralSpellingsReachTheFirstInByteOrder) {
  // Many spellings, so that no listing order gives the right one by luck.
  const std::vector<std::string> files = AllSpellings("door.sys");
  for (const std::string& spelling : files) WriteFile(Path(spelling), spelling);
  for (std::string spelling : {"node", "Node", "nODE", "NoDe"}) {
    MakeDir(spelling);
    WriteFile(Path(spelling + "/x.txt"), "in " + spelling);
  }

  for (const std::string& spelling : files) {
    std::string host = Resolved(dir_, spelling);
    EXPECT_EQ(host, Path("DOOR.SYS")) << spelling;
  }
  EXPECT_EQ(ReadWholeFile(Resolved(dir_, "door.sys")), "DOOR.SYS");
  EXPECT_EQ(Resolved(dir_, "NODE\\X.TXT"), Path("NoDe/x.txt"));
  EXPECT_EQ(ReadWholeFile(Resolved(dir_, "node\\x.txt")), "in NoDe");
}

TEST_F(DosFilesTest, DosSpellingsOfOnePath) {
  MakeDir("Bbs");
  MakeDir("Bbs/Ctl");
  WriteFile(Path("Bbs/Ctl/PHONENUM.CTL"), "555");
  const std::string target = Path("Bbs/Ctl/PHONENUM.CTL");

  struct Case {
    std::string base;
    std::string dos_path;
    std::string host_path;
  };
  const Case cases[] = {
      {"", DosDir() + "\\bbs\\ctl\\phonenum.ctl", target},
      {"", "c:" + Backslashed(dir_) + "\\BBS\\CTL\\PHONENUM.CTL", target},
      {"", Backslashed(dir_) + "\\\\bbs\\\\\\ctl\\phonenum.ctl", target},
      {"", dir_ + "/bbs\\ctl/phonenum.ctl", target},
      {"", "C:" + dir_ + "//Bbs//Ctl//", Path("Bbs/Ctl")},
      // A relative path is taken from the base; an absolute one ignores it.
      {dir_, "bbs\\ctl\\PhoneNum.Ctl", target},
      {dir_, "C:bbs\\ctl\\PhoneNum.Ctl", target},
      {"/nonexistent-base", DosDir() + "\\bbs\\ctl\\phonenum.ctl", target},
      // "." and ".." stay as written; the name after them is still matched.
      {dir_, "bbs\\..\\BBS\\ctl\\.\\phonenum.ctl", dir_ + "/Bbs/../Bbs/Ctl/./PHONENUM.CTL"},
      // What matches nothing keeps its spelling, and so does what follows.
      {dir_, "bbs\\NoSuch\\phonenum.ctl", dir_ + "/Bbs/NoSuch/phonenum.ctl"},
      {dir_, "bbs\\ctl\\phonenum.ctl\\more", target + "/more"},
      // A bare drive is the directory the path starts from.
      {dir_, "C:", dir_},
      {"", "C:", "."},
      {"", "C:\\", "/"},
      {"", "\\", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolved(c.base, c.dos_path), c.host_path)
        << "base '" << c.base << "' path '" << c.dos_path << "'";
  }
  EXPECT_EQ(ReadWholeFile(Resolved("", DosDir() + "\\BBS\\ctl\\Phonenum.ctl")), "555");
}

TEST_F(DosFilesTest, RelativePathWithoutBaseStartsInTheCurrentDirectory) {
  MakeDir("Bbs");
  WriteFile(Path("Bbs/Door.Cfg"), "");
  RunInChild([&](ChildReport& report) {
    report.Check(chdir(dir_.c_str()) == 0, "chdir");
    std::string host = Resolved("", "BBS\\DOOR.CFG");
    report.Check(host == "Bbs/Door.Cfg", "resolved to '" + host + "'");
    report.Check(DosFindFirst("", "bbs\\*.cfg"), "search from the current directory");
  });
}

TEST_F(DosFilesTest, PathThatDoesNotFitIsRefused) {
  char small[8];
  EXPECT_FALSE(ResolveDosPath("", "C:\\TOOLONG\\NAME", small, sizeof small));
  EXPECT_TRUE(ResolveDosPath("", "C:\\TMP", small, sizeof small));
  EXPECT_FALSE(ResolveDosPath("", "\\", small, 0));

  std::string huge(kMaxHostPath + 10, 'X');
  char out[kMaxHostPath];
  EXPECT_FALSE(ResolveDosPath("", huge, out, sizeof out));
}

TEST_F(DosFilesTest, DirectorySearch) {
  WriteFile(Path("readme.txt"), "");
  WriteFile(Path(".hidden"), "");
  MakeDir("Sub");
  WriteFile(Path("Sub/Inside.Dat"), "");
  ASSERT_EQ(symlink("nowhere", Path("ghost").c_str()), 0);

  struct Case {
    std::string pattern;
    bool found;
  };
  const Case cases[] = {
      {"*.TXT", true},
      {"README.???", true},
      {"r*e.t?t", true},
      {"*.doc", false},
      {"readme.txt?", false},
      // Dot-files count, whatever the pattern's case.
      {".H*", true},
      {"*DEN", true},
      // Directories count as entries, as any file does.
      {"sub", true},
      {"S?B", true},
      {"SUB\\INSIDE.DAT", true},
      {"sub\\*.dat", true},
      {"sub\\*.txt", false},
      // A wildcard names nothing outside the last component.
      {"s*\\inside.dat", false},
      // A link that leads nowhere is neither a file nor a directory.
      {"ghost", false},
      {"gh*", false},
      {"", false},
      {"sub\\", false},
      {"nosuchdir\\*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosFindFirst(dir_, c.pattern), c.found) << c.pattern;
  }
  EXPECT_TRUE(DosFindFirst("", DosDir() + "\\Readme.Txt"));
  EXPECT_TRUE(DosFindFirst("/nonexistent-base", DosDir() + "\\*.txt"));
}

TEST_F(DosFilesTest, UnlistableDirectoryIsPassedByExactSpelling) {
  MakeDir("Locked");
  WriteFile(Path("Locked/Inner.txt"), "inside");
  ASSERT_EQ(chmod(Path("Locked").c_str(), 0111), 0);
  RunInChild([&](ChildReport& report) {
    if (!RunAsOrdinaryUser(report)) return;
    if (DIR* listing = opendir(Path("Locked").c_str())) {
      closedir(listing);
      report.Fail("SKIP the directory can still be listed");
      return;
    }
    // The listable parent is still searched case-blind.
    std::string host = Resolved(dir_, "locked\\Inner.txt");
    report.Check(host == Path("Locked/Inner.txt"), "resolved to '" + host + "'");
    report.Check(ReadWholeFile(host) == "inside", "exact spelling opens");
    FileHandle handle = kNoFile;
    report.Check(HostOpen(Resolved(dir_, "locked\\INNER.TXT").c_str(), OpenMode::kRead, &handle) ==
                     FileError::kNotFound,
                 "another spelling is not found");
    report.Check(DosFindFirst(dir_, "LOCKED\\Inner.txt"), "search by exact spelling");
    report.Check(!DosFindFirst(dir_, "LOCKED\\inner.txt"), "search by another spelling");
    report.Check(!DosFindFirst(dir_, "LOCKED\\*.txt"), "wildcards need a listing");
  });
}

TEST_F(DosFilesTest, OpenNeverCreatesAndRefusesWhatIsNotAFile) {
  MakeDir("Sub");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  struct Case {
    std::string host_path;
    FileError error;
  };
  const Case cases[] = {
      {Path("MISSING.BBS"), FileError::kNotFound},
      {Path("NoDir/MISSING.BBS"), FileError::kNotFound},
      {Path("Sub"), FileError::kNotAFile},
      // A FIFO without a writer would hold a plain open forever.
      {Path("pipe"), FileError::kNotAFile},
      {"/dev/null", FileError::kNotAFile},
  };
  for (const Case& c : cases) {
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite}) {
      FileHandle handle = 12345;
      EXPECT_EQ(HostOpen(c.host_path.c_str(), mode, &handle), c.error) << c.host_path;
      EXPECT_EQ(handle, kNoFile) << c.host_path;
    }
  }
  struct stat info;
  EXPECT_NE(stat(Path("MISSING.BBS").c_str(), &info), 0) << "a failed open created the file";
}

TEST_F(DosFilesTest, ReadOnlyFileDeniesWriting) {
  WriteFile(Path("USERSXI.BBS"), "record");
  ASSERT_EQ(chmod(Path("USERSXI.BBS").c_str(), 0444), 0);
  RunInChild([&](ChildReport& report) {
    if (!RunAsOrdinaryUser(report)) return;
    FileHandle handle = kNoFile;
    report.Check(HostOpen(Path("USERSXI.BBS").c_str(), OpenMode::kReadWrite, &handle) ==
                     FileError::kAccessDenied,
                 "read-write open of a read-only file");
    report.Check(handle == kNoFile, "no handle after a failed open");
    report.Check(
        HostOpen(Path("USERSXI.BBS").c_str(), OpenMode::kRead, &handle) == FileError::kNone,
        "read-only open");
    if (handle != kNoFile) HostClose(handle);
  });
}

TEST_F(DosFilesTest, RecordReadWriteSeekSyncClose) {
  std::string record(1493, '.');
  WriteFile(Path("EXITINFO.BBS"), record);

  FileHandle handle = kNoFile;
  ASSERT_EQ(HostOpen(Path("EXITINFO.BBS").c_str(), OpenMode::kReadWrite, &handle),
            FileError::kNone);
  // The door's files must not leak into programs it might start.
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);

  EXPECT_EQ(HostSeek(handle, 10), FileError::kNone);
  EXPECT_EQ(HostWrite(handle, "ABC", 3), FileError::kNone);
  EXPECT_EQ(HostSync(handle), FileError::kNone);
  EXPECT_EQ(HostSeek(handle, 0), FileError::kNone);

  char buffer[2000];
  std::size_t got = 0;
  EXPECT_EQ(HostRead(handle, buffer, sizeof buffer, &got), FileError::kNone);
  ASSERT_EQ(got, record.size());
  record.replace(10, 3, "ABC");
  EXPECT_EQ(std::string(buffer, got), record);
  EXPECT_EQ(HostRead(handle, buffer, sizeof buffer, &got), FileError::kNone);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(HostClose(handle), FileError::kNone);

  FileHandle reader = kNoFile;
  ASSERT_EQ(HostOpen(Path("EXITINFO.BBS").c_str(), OpenMode::kRead, &reader), FileError::kNone);
  EXPECT_EQ(HostWrite(reader, "X", 1), FileError::kIo) << "written through a read-only handle";
  EXPECT_EQ(HostClose(reader), FileError::kNone);

  EXPECT_EQ(HostRead(kNoFile, buffer, 1, &got), FileError::kIo);
  EXPECT_EQ(HostSeek(kNoFile, 0), FileError::kIo);
  EXPECT_EQ(HostSync(kNoFile), FileError::kIo);
  EXPECT_EQ(HostClose(kNoFile), FileError::kIo);
}

bool IsDevNull(int fd) {
  struct stat opened, null_device;
  return fstat(fd, &opened) == 0 && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null_device.st_rdev;
}

TEST_F(DosFilesTest, FaceStartsWithClosedStandardDescriptors) {
  RunInChild([&](ChildReport& report) {
    for (const char* name : {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"}) unsetenv(name);
    close(0);
    close(1);
    close(2);
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    for (int fd = 0; fd <= 2; ++fd) {
      report.Check(IsDevNull(fd), "descriptor " + std::to_string(fd) + " is not /dev/null");
    }
    // A file the door opens now gets a number of its own.
    WriteFile(Path("GRDV.CFG"), "");
    FileHandle handle = kNoFile;
    report.Check(face.Open(DosDir() + "\\grdv.cfg", OpenMode::kRead, &handle) == FileError::kNone,
                 "open after start");
    report.Check(handle > 2, "the file took a standard descriptor");
    face.Close(handle);
    face.Finish(0);
  });
}

// The directory the door reads before it checks another one is a host
// path, and going back to it must reach that directory itself, even when
// a sibling differs from it only in letter case and comes first in byte
// order, or its name holds a backslash.
TEST_F(DosFilesTest, ChangingBackReachesTheDirectoryThatWasRead) {
  for (const char* node : {"node", "NODE", "back\\slash", "back"}) MakeDir(node);
  MakeDir("node/Ctl");
  MakeDir("back\\slash/Ctl");
  RunInChild([&](ChildReport& report) {
    for (const char* name : {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"}) unsetenv(name);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    close(devnull);
    char program[] = "grendavo";
    char* argv[] = {program, nullptr};
    PosixPlatform face(1, argv);
    for (const char* node : {"node", "back\\slash"}) {
      if (chdir(Path(node).c_str()) != 0) {
        report.Fail(std::string("cannot enter ") + node);
        continue;
      }
      char before[PATH_MAX];
      report.Check(face.GetCurrentDir(before, sizeof before), "current directory");
      report.Check(face.ChangeDir("CTL"), "change to the checked directory");
      report.Check(face.ChangeDir(before), "change back");
      char now_in[PATH_MAX] = "?";
      bool known = getcwd(now_in, sizeof now_in) != nullptr;
      report.Check(known && std::string(now_in) == before,
                   std::string("back in ") + now_in + " instead of " + before);
    }
    face.Finish(0);
  });
}

TEST_F(DosFilesTest, FaceServices) {
  MakeDir("Node1");
  WriteFile(Path("Node1/DORINFO1.DEF"), "BBS");
  RunInChild([&](ChildReport& report) {
    for (const char* name : {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"}) unsetenv(name);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    close(devnull);
    char program[] = "grendavo";
    char flag[] = "A1 /H";  // one parameter with a blank inside stays one
    char empty[] = "";
    char last[] = "/b";
    char* argv[] = {program, flag, empty, last, nullptr};
    PosixPlatform face(4, argv);

    report.Check(face.ParamCount() == 3, "parameter count");
    report.Check(face.ParamStr(1) == "A1 /H", "parameter 1");
    report.Check(face.ParamStr(2).empty(), "parameter 2");
    report.Check(face.ParamStr(3) == "/b", "parameter 3");
    report.Check(face.ParamStr(0).empty() && face.ParamStr(4).empty(), "outside the range");

    char before[PATH_MAX];
    report.Check(face.GetCurrentDir(before, sizeof before), "current directory");
    char tiny[2];
    report.Check(!face.GetCurrentDir(tiny, sizeof tiny), "a directory that does not fit");

    report.Check(face.ChangeDir(DosDir() + "\\NODE1\\"), "change to the node directory");
    char now_in[PATH_MAX];
    char* real = realpath(Path("Node1").c_str(), nullptr);
    report.Check(
        face.GetCurrentDir(now_in, sizeof now_in) && real != nullptr && std::string(now_in) == real,
        std::string("now in ") + now_in);
    std::free(real);
    report.Check(face.FindFirst("dorinfo1.def"), "search in the current directory");
    FileHandle handle = kNoFile;
    report.Check(face.Open("C:DorInfo1.Def", OpenMode::kRead, &handle) == FileError::kNone,
                 "open in the current directory");
    char buffer[8];
    std::size_t got = 0;
    report.Check(face.Read(handle, buffer, sizeof buffer, &got) == FileError::kNone &&
                     std::string(buffer, got) == "BBS",
                 "read");
    report.Check(face.Close(handle) == FileError::kNone, "close");
    report.Check(!face.ChangeDir("nothere"), "change to a directory that is not there");
    report.Check(!face.ChangeDir("dorinfo1.def"), "change to a file");
    report.Check(face.ChangeDir(before), "change back");

    // The clock gives the system's local date, whichever side of a
    // midnight the reading falls on.
    time_t first = time(nullptr);
    LocalTime local = face.Now();
    time_t second = time(nullptr);
    auto same_day = [&local](time_t at) {
      struct tm parts;
      localtime_r(&at, &parts);
      return local.year == parts.tm_year + 1900 && local.month == parts.tm_mon + 1 &&
             local.day == parts.tm_mday;
    };
    report.Check(same_day(first) || same_day(second), "the clock's date");
    report.Check(local.hour < 24 && local.minute < 60 && local.second < 60 && local.millis < 1000,
                 "the clock's fields");
    face.Delay(1);
    face.Finish(0);
  });
}

}  // namespace
}  // namespace platform

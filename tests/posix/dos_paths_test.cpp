// The DOS file-name rules and the file operations on host paths that both
// faces share, on a real scratch directory.
#include "platform/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_support.h"
#include "file_support.h"
#include "gtest/gtest.h"
#include "platform/posix/dos_path_lookup.h"
#include "platform/posix/file_io.h"

namespace platform::posix {
namespace {

using posixtest::Backslashed;
using posixtest::WriteFile;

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

// Permissions do not stop the superuser, so a check of what they deny runs
// as an ordinary user. False (with the reason sent) when that is not
// possible.
bool RunAsOrdinaryUser(posixtest::ChildReport& report) {
  if (geteuid() != 0) return true;
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
    report.Fail("SKIP cannot leave the superuser's identity");
    return false;
  }
  return true;
}

class DosFilesTest : public posixtest::ScratchDirTest {};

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

// A path whose start is the sysop's Unix path as written: that start is
// neither folded nor split at a backslash, a sibling that differs in
// letter case is another directory, and only the rest follows the DOS
// rules; a path all as written names its entry exactly.
TEST_F(DosFilesTest, AStartAsWrittenIsTakenExactly) {
  for (const char* dir : {"USERS", "users", "a", "a/b", "a\\b"}) MakeDir(dir);
  WriteFile(Path("USERS/user-1.bbs"), "");
  WriteFile(Path("users/Grdv.Cfg"), "");
  WriteFile(Path("a\\b/x"), "");
  WriteFile(Path("a/b/x"), "");
  const std::string users = Path("users");
  const struct {
    std::string text;
    std::size_t as_written;
    std::string resolved;
    bool found;
  } cases[] = {
      {users + "/GRDV.CFG", users.size(), Path("users/Grdv.Cfg"), true},
      {users + "\\GRDV.CFG", users.size(), Path("users/Grdv.Cfg"), true},
      {users + "/user-1.bbs", users.size(), Path("users/user-1.bbs"), false},
      {users + "/Grdv.Cfg", users.size() + 9, Path("users/Grdv.Cfg"), true},
      {users + "/grdv.cfg", users.size() + 9, Path("users/grdv.cfg"), false},
      {Path("a\\b/x"), Path("a\\b/x").size(), Path("a\\b/x"), true},
      {Path("a\\b/X"), Path("a\\b").size(), Path("a\\b/x"), true},
      {Path("a\\b/x"), 0, Path("a/b/x"), true},  // the DOS reading, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " as written " + std::to_string(c.as_written));
    const FilePath path(c.text, c.as_written);
    char out[kMaxHostPath];
    ASSERT_TRUE(ResolveDosPath("", path, out, sizeof out));
    EXPECT_EQ(std::string(out), c.resolved);
    EXPECT_EQ(DosFindFirst("", path), c.found);
  }
  // Relative, from the base.
  char out[kMaxHostPath];
  ASSERT_TRUE(ResolveDosPath(dir_, FilePath("users/grdv.cfg", 5), out, sizeof out));
  EXPECT_EQ(std::string(out), Path("users/Grdv.Cfg"));
  EXPECT_TRUE(DosFindFirst(dir_, FilePath("a\\b/x", 6)));
  char name[64];
  EXPECT_TRUE(DosFindNext(dir_, FilePath::AsWritten("a\\b/x"), "", name, sizeof name));
  EXPECT_EQ(std::string(name), "x");
  EXPECT_FALSE(DosFindNext(dir_, FilePath::AsWritten("a\\b/x"), "x", name, sizeof name));
}

TEST_F(DosFilesTest, RelativePathWithoutBaseStartsInTheCurrentDirectory) {
  MakeDir("Bbs");
  WriteFile(Path("Bbs/Door.Cfg"), "");
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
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

// Every name DosFindNext() gives for `pattern`, in order, from the start.
std::vector<std::string> FoundInOrder(std::string_view base, std::string_view pattern,
                                      std::size_t size = 256) {
  std::vector<std::string> names;
  std::string after;
  char name[256];
  while (names.size() < 100 && DosFindNext(base, pattern, after, name, size)) {
    names.emplace_back(name);
    after = name;
  }
  return names;
}

TEST_F(DosFilesTest, DirectoryListingInByteOrder) {
  for (const char* name : {"DORINFO2.DEF", "dorinfo2.def", "DORINFOA.DEF", "Dorinfo1.def",
                           "dorinfo10.def", "door32.sys"}) {
    WriteFile(Path(name), "");
  }
  MakeDir("DORINFO3.DEF");
  MakeDir("Sub");
  WriteFile(Path("Sub/DORINFO9.DEF"), "");
  ASSERT_EQ(symlink("nowhere", Path("DORINFO4.DEF").c_str()), 0);
  using Names = std::vector<std::string>;
  // Every spelling, directories too; a link that leads nowhere is no entry.
  EXPECT_EQ(
      FoundInOrder(dir_, "DORINFO?.DEF"),
      (Names{"DORINFO2.DEF", "DORINFO3.DEF", "DORINFOA.DEF", "Dorinfo1.def", "dorinfo2.def"}));
  EXPECT_EQ(FoundInOrder(dir_, "sub\\dorinfo?.def"), (Names{"DORINFO9.DEF"}));
  EXPECT_EQ(FoundInOrder("", DosDir() + "\\DOOR32.SYS"), (Names{"door32.sys"}));
  // A name that does not fit the buffer is passed over, not cut.
  EXPECT_EQ(
      FoundInOrder(dir_, "dorinfo*.def", 13),
      (Names{"DORINFO2.DEF", "DORINFO3.DEF", "DORINFOA.DEF", "Dorinfo1.def", "dorinfo2.def"}));
  EXPECT_EQ(FoundInOrder(dir_, "*.txt"), Names{});
  EXPECT_EQ(FoundInOrder(dir_, "nosuchdir\\*"), Names{});
  EXPECT_EQ(FoundInOrder(dir_, ""), Names{});
}

TEST_F(DosFilesTest, UnlistableDirectoryReachesAMixedSpellingOnlyAsGiven) {
  MakeDir("Locked");
  WriteFile(Path("Locked/Inner.txt"), "inside");
  ASSERT_EQ(chmod(Path("Locked").c_str(), 0111), 0);
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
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

// A directory the door may enter but not list (mode 0711, the door run as
// the BBS user) is asked for a name as given, then all upper case, then all
// lower case: the spellings a host gives its files.
TEST_F(DosFilesTest, UnlistableDirectoryIsAskedForThreeSpellings) {
  MakeDir("Locked");
  MakeDir("Locked/CTL");
  WriteFile(Path("Locked/EXITINFO.BBS"), "upper");
  WriteFile(Path("Locked/usersxi.bbs"), "lower");
  WriteFile(Path("Locked/Handle.Txt"), "mixed");
  WriteFile(Path("Locked/READ.ME"), "upper of two");
  WriteFile(Path("Locked/read.me"), "lower of two");
  WriteFile(Path("Locked/CTL/trashcan.ctl"), "nested");
  ASSERT_EQ(symlink("nowhere", Path("Locked/GHOST").c_str()), 0);
  ASSERT_EQ(chmod(Path("Locked/CTL").c_str(), 0111), 0);
  ASSERT_EQ(chmod(Path("Locked").c_str(), 0111), 0);
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    if (!RunAsOrdinaryUser(report)) return;
    if (DIR* listing = opendir(Path("Locked").c_str())) {
      closedir(listing);
      report.Fail("SKIP the directory can still be listed");
      return;
    }
    const struct {
      const char* dos_path;
      std::string host_path;
    } cases[] = {
        {"locked\\exitinfo.bbs", Path("Locked/EXITINFO.BBS")},
        {"LOCKED\\ExitInfo.Bbs", Path("Locked/EXITINFO.BBS")},
        {"locked\\USERSXI.BBS", Path("Locked/usersxi.bbs")},
        {"locked\\Handle.Txt", Path("Locked/Handle.Txt")},
        // The given spelling first, then upper case before lower case.
        {"locked\\read.me", Path("Locked/read.me")},
        {"locked\\Read.Me", Path("Locked/READ.ME")},
        // Found by none of the three: kept as given.
        {"locked\\handle.txt", Path("Locked/handle.txt")},
        // An unlisted directory inside one, and "." and ".." as they are.
        {"locked\\ctl\\TRASHCAN.CTL", Path("Locked/CTL/trashcan.ctl")},
        {"locked\\.\\exitinfo.bbs", Path("Locked/./EXITINFO.BBS")},
        {"locked\\ctl\\..\\Usersxi.Bbs", Path("Locked/CTL/../usersxi.bbs")},
        // An entry is an entry, a link that leads nowhere too.
        {"locked\\ghost", Path("Locked/GHOST")},
    };
    for (const auto& c : cases) {
      std::string host = Resolved(dir_, c.dos_path);
      report.Check(host == c.host_path, std::string(c.dos_path) + " resolved to '" + host + "'");
    }
    report.Check(ReadWholeFile(Resolved(dir_, "locked\\exitinfo.bbs")) == "upper", "opens");

    const struct {
      const char* pattern;
      bool found;
    } searches[] = {
        {"locked\\exitinfo.bbs", true},
        {"locked\\USERSXI.BBS", true},
        {"locked\\ctl\\TrashCan.Ctl", true},
        {"locked\\handle.txt", false},
        {"locked\\ghost", false},
        {"locked\\*.bbs", false},
    };
    for (const auto& c : searches) {
      report.Check(DosFindFirst(dir_, c.pattern) == c.found,
                   std::string("search for ") + c.pattern);
    }
  });
}

// A write-back asks before its first byte whether the file-size limit lets
// it in whole; a write that passes the limit would stop at it.
TEST_F(DosFilesTest, WriteRoomTellsAWriteTheFileSizeLimitWouldCut) {
  const std::string record(1493, '.');
  WriteFile(Path("EXITINFO.BBS"), record);
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
    signal(SIGXFSZ, SIG_IGN);
    FileHandle handle = kNoFile;
    if (HostOpen(Path("EXITINFO.BBS").c_str(), OpenMode::kReadWrite, &handle) != FileError::kNone) {
      report.Fail("open");
      return;
    }
    report.Check(HostWriteRoom(handle, 0, 1493) == FileError::kNone, "no limit");
    struct rlimit limit {
      1000, 1000
    };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      report.Fail("SKIP cannot lower the file-size limit");
      return;
    }
    const struct {
      std::uint32_t offset;
      std::size_t size;
      FileError room;
    } cases[] = {
        {0, 1493, FileError::kTooLarge}, {0, 1000, FileError::kNone},
        {999, 1, FileError::kNone},      {999, 2, FileError::kTooLarge},
        {1000, 1, FileError::kTooLarge}, {0, 0, FileError::kNone},
    };
    for (const auto& c : cases) {
      report.Check(HostWriteRoom(handle, c.offset, c.size) == c.room,
                   "room for " + std::to_string(c.size) + " at " + std::to_string(c.offset));
    }
    // What the question saves a write-back from: half a record.
    std::string changed(1493, 'x');
    report.Check(HostWrite(handle, changed.data(), changed.size()) == FileError::kTooLarge,
                 "a write past the limit fails");
    HostClose(handle);
    std::string now = ReadWholeFile(Path("EXITINFO.BBS"));
    report.Check(now == std::string(1000, 'x') + std::string(493, '.'),
                 "the write stopped at the limit");
    report.Check(HostWriteRoom(kNoFile, 0, 1) == FileError::kIo, "no handle");
  });
}

// The lock a write-back takes is flock's own, as grdv-record takes it:
// exclusive against every other open of the file, busy while another
// holds it, and let go with the handle. (The wait for it is the wait's:
// wait_test.cpp.)
TEST_F(DosFilesTest, LockIsExclusiveBusyWhileHeldAndGoesWithTheHandle) {
  WriteFile(Path("EXITINFO.BBS"), std::string(1493, '.'));
  const std::string path = Path("EXITINFO.BBS");
  FileHandle handle = kNoFile;
  ASSERT_EQ(HostOpen(path.c_str(), OpenMode::kReadWrite, &handle), FileError::kNone);
  ASSERT_EQ(HostTryLock(handle), FileError::kNone);
  EXPECT_EQ(HostTryLock(handle), FileError::kNone) << "the holder takes it again";
  int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a second holder while the door holds it";
  FileHandle second = kNoFile;
  ASSERT_EQ(HostOpen(path.c_str(), OpenMode::kReadWrite, &second), FileError::kNone);
  EXPECT_EQ(HostTryLock(second), FileError::kBusy);
  EXPECT_EQ(HostClose(handle), FileError::kNone);
  EXPECT_EQ(HostTryLock(second), FileError::kNone) << "the lock outlived the handle";
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(HostClose(second), FileError::kNone);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_EQ(HostTryLock(kNoFile), FileError::kIo);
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
  posixtest::RunInChild([&](posixtest::ChildReport& report) {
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

// A piece appended at the end is cut off again; a read-only handle cuts
// nothing.
TEST_F(DosFilesTest, TruncateCutsThePieceAtTheEnd) {
  WriteFile(Path("USERSXI.BBS"), std::string(253, 'r') + std::string(100, 'p'));
  FileHandle handle = kNoFile;
  ASSERT_EQ(HostOpen(Path("USERSXI.BBS").c_str(), OpenMode::kRead, &handle), FileError::kNone);
  EXPECT_NE(HostTruncate(handle, 253), FileError::kNone);
  EXPECT_EQ(HostClose(handle), FileError::kNone);
  ASSERT_EQ(HostOpen(Path("USERSXI.BBS").c_str(), OpenMode::kReadWrite, &handle), FileError::kNone);
  EXPECT_EQ(HostTruncate(handle, 253), FileError::kNone);
  EXPECT_EQ(HostClose(handle), FileError::kNone);
  EXPECT_EQ(std::filesystem::file_size(Path("USERSXI.BBS")), 253u);
  EXPECT_EQ(HostTruncate(kNoFile, 0), FileError::kIo);
}

}  // namespace
}  // namespace platform::posix

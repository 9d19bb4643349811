// The POSIX face's directories on a real scratch directory: the current
// directory read, then left and entered again.
#include "platform/posix/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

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

}  // namespace
}  // namespace platform::posix

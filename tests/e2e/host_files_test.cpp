// The host's files as the real binary meets them: USERSXI.BBS behind a long
// directory, a node the door may enter but not list, a change another
// program makes while the caller sits at a question, the lock such a
// program holds, and a file-size limit inside the record.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/lock_waiters.h"

namespace e2e {
namespace {

class HostFilesTest : public NodeTest {
 protected:
  HostFilesTest() {
    record_.SetHandle("").SetBirthDate("  -  -  ");
    record_.SetByte(kAccessFlagsOffset, 0x05);  // A1, A3
    record_.SetByte(kAccessFlagsOffset + 3, 0x00);
    WriteRecord();
    node_.Write("users/USERSXI.BBS", UsersXiFile({"Darkstar", "Red Baron"}));
  }

  RunOptions HandleOnly() {
    RunOptions o = Remote();
    o.args = {"X", "/H"};
    return o;
  }

  // Start-up and the phone step of the standard node, as far as the handle
  // step's question for `answer`, the key not yet pressed.
  Transcript AtTheQuestion(std::string_view answer) {
    Transcript t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    HandleCheckHeader(t);
    HandlePrompt(t);
    HandleTyped(t, answer);
    AnswerQuestion(t, answer);
    return t;
  }

  // What another program (the sysop's grdv-record set) does to the record,
  // in place: a voice number, the flag D8 and a byte no field of the door's
  // holds.
  static ExitInfo& OthersChange(ExitInfo& record) {
    return record.SetVoice("612-555-0199").SetByte(kAccessFlagsOffset + 3, 0x80).SetByte(10, 'Z');
  }
  void ChangeInPlace(int fd) {
    ExitInfo changed(record_);
    OthersChange(changed);
    ASSERT_EQ(pwrite(fd, changed.bytes().data(), kExitInfoSize, 0),
              static_cast<ssize_t>(kExitInfoSize));
  }

  std::string LogLine(const std::string& log) {
    std::string text = node_.Read(log);
    std::size_t at = text.find(" changed=");
    return at == std::string::npos ? text : text.substr(at);
  }
};

// The existence test's 79 characters would see ".../usersxi.b" behind a
// directory of 69 characters (and let a taken handle pass), and the
// directory itself behind one of 79 (and fail to open it).
TEST_F(HostFilesTest, UsersXiIsFoundByItsWholeNameBehindALongDirectory) {
  const struct {
    std::size_t length;
    bool users_there;
  } cases[] = {{69, true}, {150, true}, {79, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    WriteRecord();
    const std::string dir(c.length, 'u');
    node_.MakeDir(dir);
    if (c.users_there) node_.Write(dir + "/USERSXI.BBS", UsersXiFile({"Darkstar"}));
    node_.Write("GRDV.CFG", ConfigFile(node_.path() + "/ctl", dir));
    Door door(node_, HandleOnly());
    door.Send(c.users_there ? "darkstar\rYnight owl\rY" : "night owl\rY");
    int code = door.Finish();

    Transcript t(false, true);
    Startup(t, ctl_echo_, dir + "\\");
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    HandleCheckHeader(t);
    if (c.users_there) {
      HandleAttempt(t, "DARKSTAR", HandleEnd::kInUse);
    }
    HandleAttempt(t, "NIGHT OWL",
                  c.users_there ? HandleEnd::kAccepted : HandleEnd::kAcceptedWithoutScan);
    Closing(t, drop_.bbs);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(Record(), ExitInfo(record_).SetHandle("Night Owl").bytes());
  }
}

// A node the door may enter but not list (mode 0711, the door run as the
// BBS user): every file the door names in another case than the host
// wrote it is still found, in upper or in lower case.
TEST_F(HostFilesTest, ANodeThatCannotBeListedIsAskedForUpperAndLowerCase) {
  const bool root = geteuid() == 0;
  const std::vector<std::string> handle_screen = {"Pick a handle."};
  std::filesystem::rename(node_.Path("dorinfo1.def"), node_.Path("DORINFO1.DEF"));
  std::filesystem::rename(node_.Path("GRDV.CFG"), node_.Path("grdv.cfg"));
  std::filesystem::rename(node_.Path("ctl"), node_.Path("CTL"));
  std::filesystem::rename(node_.Path("CTL/PHONENUM.CTL"), node_.Path("CTL/phonenum.ctl"));
  node_.Write("CTL/TRASHCAN.CTL", DosLines({"root"}));
  node_.Write("HANDLE.TXT", DosLines(handle_screen));
  node_.Write("grdv.cfg", ConfigFile("ctl", "users"));
  ASSERT_EQ(chmod(node_.Path("EXITINFO.BBS").c_str(), 0666), 0);
  // Enter, never list: as the BBS user when the test is root, else as the
  // owner who took away its own right to read.
  const mode_t enter_only = root ? 0711 : 0311;
  for (const char* dir : {"CTL", "users", ""}) {
    ASSERT_EQ(chmod(node_.Path(dir).c_str(), enter_only), 0) << dir;
  }
  RunOptions o = Remote();
  o.args = {"a1", "/H"};
  if (root) o.uid = o.gid = 65534;
  Door door(node_, o);
  door.Send("darkstar\rYroot\rYnight owl\rY");
  int code = door.Finish();

  Transcript t(false, true);
  Startup(t, "ctl\\", "users\\");
  PhoneCheckHeader(t);
  VoiceLine(t, kVoice);
  DataLine(t, kData);
  PhonesVerified(t);
  HandleCheckHeader(t);
  HandleAttempt(t, "DARKSTAR", HandleEnd::kInUse, &handle_screen);
  HandleAttempt(t, "ROOT", HandleEnd::kNotAllowed, &handle_screen);
  HandleAttempt(t, "NIGHT OWL", HandleEnd::kAccepted, &handle_screen);
  Closing(t, drop_.bbs);
  for (const char* dir : {"CTL", "users", ""}) chmod(node_.Path(dir).c_str(), 0755);
  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  // The flag step's exitinfo.bbs is the host's EXITINFO.BBS.
  EXPECT_EQ(Record(),
            ExitInfo(record_).SetHandle("Night Owl").SetByte(kAccessFlagsOffset, 0x04).bytes());
}

// The handle's write-back reads the record afresh: what grdv-record set
// while the caller sat at the question stays, and the log tells only the
// run's own change.
TEST_F(HostFilesTest, AChangeMadeAtTheQuestionStays) {
  RunOptions o = HandleOnly();
  o.extra_env.push_back("GRDV_LOG=grdv.log");
  Door door(node_, o);
  door.Send("night owl\r");
  Transcript t = AtTheQuestion("NIGHT OWL");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  int fd = open(node_.Path("EXITINFO.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ChangeInPlace(fd);
  close(fd);
  door.Send("Y");
  t.Line(15, "Y");
  HandleScan(t);
  HandleStepEnd(t);
  Closing(t, drop_.bbs);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(Record(), OthersChange(record_).SetHandle("Night Owl").bytes());
  EXPECT_EQ(LogLine("grdv.log"), " changed=handle:\"Night Owl\" cleared=none exit=0 normal end\n");
}

// While another program holds the record's lock (as grdv-record does over
// its read, change and write), the door's write-back waits for it, then
// reads what that program wrote.
TEST_F(HostFilesTest, TheWriteBackWaitsForTheLockAnotherProgramHolds) {
  Door door(node_, HandleOnly());
  door.Send("night owl\r");
  Transcript t = AtTheQuestion("NIGHT OWL");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  int fd = open(node_.Path("EXITINFO.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  door.Send("Y");
  t.Line(15, "Y");
  HandleScan(t);
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  EXPECT_TRUE(e2etest::UntilWaitingForTheLock(door.pid(), node_.Path("EXITINFO.BBS")))
      << "the door never waited for the lock";
  EXPECT_EQ(Record(), record_.bytes()) << "written while the lock was held";
  ChangeInPlace(fd);
  close(fd);
  HandleStepEnd(t);
  Closing(t, drop_.bbs);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(Record(), OthersChange(record_).SetHandle("Night Owl").bytes());
}

// A file-size limit inside the record: the write-back is refused before
// its first byte, the run ends as a failed write, and the log says that
// nothing changed, as the file holds.
TEST_F(HostFilesTest, AFileSizeLimitInsideTheRecordLeavesItWhole) {
  RunOptions o = HandleOnly();
  o.file_size_limit = 940;  // ten characters into the handle
  o.extra_env.push_back("GRDV_LOG=grdv.log");
  Door door(node_, o);
  door.Send("zorro the great\rY");
  int code = door.Finish();
  Transcript t = AtTheQuestion("ZORRO THE GREAT");
  t.Line(15, "Y");
  HandleScan(t);
  t.LocalRaw(RunTimeFailure(101, 1, 3));
  EXPECT_EQ(code, 101) << door.Describe();
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(Record(), record_.bytes());
  EXPECT_EQ(LogLine("grdv.log"),
            " changed=none cleared=none exit=101 run-time failure, segment 1 offset 3"
            " reason=\"Run-time error occurred, Exitcode = 101, Segment: 1, Offset: 3\"\n");
}

}  // namespace
}  // namespace e2e

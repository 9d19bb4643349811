// The phone step as a caller on a socket pair meets it, byte for byte, with
// the record checked after every run.
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class PhoneTest : public NodeTest {
 protected:
  // Start-up and the heading.
  Transcript Begun(bool local_mode = false) {
    Transcript t = Started(local_mode);
    PhoneCheckHeader(t);
    return t;
  }
  void End(Transcript& t) {
    PhonesVerified(t);
    Closing(t, drop_.bbs);
  }
  // Runs the door remotely with `keys` typed ahead by the caller.
  RunResult RunWithKeys(std::string_view keys) {
    Door door(node_, Remote());
    door.Send(keys);
    int code = door.Finish();
    return {code, door.caller(), door.screen()};
  }
  void ExpectRun(const RunResult& r, const Transcript& t, int code) {
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.caller, t.caller());
    EXPECT_EQ(r.screen, t.screen());
  }
};

TEST_F(PhoneTest, BothNumbersGoodLeaveTheRecordUnwritten) {
  WritePhoneList(DosLines({"900-", "555-1212", "0142 "}));  // none of them in the numbers
  node_.AgeFile("EXITINFO.BBS");
  auto before = node_.ModTime("EXITINFO.BBS");
  RunResult r = RunDoor(node_, Remote());
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, kData);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), record_.bytes());
  EXPECT_TRUE(SameTime(node_.ModTime("EXITINFO.BBS"), before)) << "the record was written";
}

TEST_F(PhoneTest, PhoneFieldLongerThanTwelveIsReadAsTwelve) {
  record_.SetLengthByte(kVoicePhoneOffset, 20);
  WriteRecord();
  RunResult r = RunDoor(node_, Remote());
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, kData);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), record_.bytes());
}

// ---- Malformed stored numbers --------------------------------------------------------

struct MalformedCase {
  const char* name;
  std::string stored;
};

class MalformedVoiceTest : public PhoneTest, public ::testing::WithParamInterface<MalformedCase> {
};

TEST_P(MalformedVoiceTest, CallerTypesAReplacement) {
  record_.SetVoice(GetParam().stored);
  WriteRecord();
  RunResult r = RunWithKeys("6125550100Y");
  Transcript t = Begun();
  VoiceLine(t, GetParam().stored);
  InvalidVoice(t);
  Attempt(t, "6125550100", 'Y');
  DataLine(t, kData);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, MalformedVoiceTest,
    ::testing::Values(MalformedCase{"ElevenCharacters", "218-555-014"},
                      MalformedCase{"Empty", ""},
                      MalformedCase{"TenZeros", "000-000-0000"},
                      MalformedCase{"Letter", "218-555-01a2"},
                      MalformedCase{"Blank", "218 555-0142"},
                      MalformedCase{"MisplacedDash", "218-5550-142"},
                      MalformedCase{"Parentheses", "(218)555-014"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneTest, ListedDataNumberChangesOnlyTheDataField) {
  WritePhoneList(DosLines({"900-", "0177"}));
  RunResult r = RunWithKeys("6125550100Y");
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, kData);
  ListedNotice(t);
  Attempt(t, "6125550100", 'Y');
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetData("612-555-0100").bytes());
}

TEST_F(PhoneTest, ListedReplacementIsAskedForAgain) {
  // A replacement with a listed area code is refused; the next attempt
  // begins with the notice.
  record_.SetData("218-555-01");
  WriteRecord();
  WritePhoneList(DosLines({"900-"}));
  RunResult r = RunWithKeys("9005550100Y6125550100Y");
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, "218-555-01");
  InvalidData(t);
  Attempt(t, "9005550100", 'Y');
  ListedNotice(t);
  Attempt(t, "6125550100", 'Y');
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetData("612-555-0100").bytes());
}

TEST_F(PhoneTest, NoThenYesWithStrayKeysTypedAhead) {
  // Everything is typed before the door asks: keys are taken in order, keys
  // outside each field are dropped unseen, "n" counts as "N".
  record_.SetVoice("218-555-014");
  WriteRecord();
  RunResult r = RunWithKeys("61a2555(0100qn6125550101\x7fxy");
  Transcript t = Begun();
  VoiceLine(t, "218-555-014");
  InvalidVoice(t);
  Attempt(t, "6125550100", 'N');
  Attempt(t, "6125550101", 'Y');
  DataLine(t, kData);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0101").bytes());
}

TEST_F(PhoneTest, BackspaceRubsOutDigitsAndSeparators) {
  record_.SetVoice("");
  WriteRecord();
  // 612, then BS takes the ")" and the 2; 5 makes it 615; three more digits
  // and a BS at six digits takes the "-" and the sixth digit; CR does nothing.
  std::string keys = "612\b5\r555\b5550100Y";
  RunResult r = RunWithKeys(keys);
  Transcript t = Begun();
  VoiceLine(t, "");
  InvalidVoice(t);
  Attempt(t, keys, 'Y');
  DataLine(t, kData);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("615-555-5501").bytes());
}

TEST_F(PhoneTest, EnterAtTheQuestionIsYes) {
  record_.SetData("218 555 0177");
  WriteRecord();
  Door door(node_, Remote());
  door.Send("6125550100");
  ASSERT_TRUE(door.WaitForCaller("Is this correct? [Y,n]: ")) << door.Describe();
  door.Send("\r");
  int code = door.Finish();
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, "218 555 0177");
  InvalidData(t);
  Attempt(t, "6125550100", 'Y');
  End(t);
  ExpectRun({code, door.caller(), door.screen()}, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetData("612-555-0100").bytes());
}

TEST_F(PhoneTest, TenZerosAreAcceptedAsAReplacement) {
  record_.SetData("000-000-0000");
  WriteRecord();
  RunResult r = RunWithKeys("0000000000Y");
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, "000-000-0000");
  InvalidData(t);
  Attempt(t, "0000000000", 'Y');
  End(t);
  ExpectRun(r, t, 0);
  // The field is rewritten with the same characters.
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(PhoneTest, BothNumbersReplacedInOneWriteBack) {
  record_.SetVoice("000-000-0000").SetData("218-555-01");
  WriteRecord();
  RunResult r = RunWithKeys("6125550100Y6125550111Y");
  Transcript t = Begun();
  VoiceLine(t, "000-000-0000");
  InvalidVoice(t);
  Attempt(t, "6125550100", 'Y');
  DataLine(t, "218-555-01");
  InvalidData(t);
  Attempt(t, "6125550111", 'Y');
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(),
            ExitInfo(record_).SetVoice("612-555-0100").SetData("612-555-0111").bytes());
}

TEST_F(PhoneTest, TextScreensTakeTheMessagesPlace) {
  std::vector<std::string> vphone = {"\x1b[1;31mYour voice number is not valid.", "",
                                     "Please type it again \xB3 ten digits."};
  std::vector<std::string> iphone = {"That number may not be used here."};
  node_.Write("VPHONE.TXT", DosLines(vphone));
  node_.Write("dphone.txt", "Never shown\r\n");
  node_.Write("IPHONE.TXT", DosLines(iphone) + "\x1a" + "after the end\r\n");
  record_.SetVoice("2185550142");
  WriteRecord();
  WritePhoneList(DosLines({"0177"}));
  RunResult r = RunWithKeys("6125550100Y6125550111Y");
  Transcript t = Begun();
  VoiceLine(t, "2185550142");
  TextScreen(t, 15, vphone);
  Attempt(t, "6125550100", 'Y');
  DataLine(t, kData);
  ListedNotice(t, &iphone);
  Attempt(t, "6125550111", 'Y');
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(),
            ExitInfo(record_).SetVoice("612-555-0100").SetData("612-555-0111").bytes());
}

TEST_F(PhoneTest, EmptyListLineRefusesEveryNumberUntilTheCallerHangsUp) {
  WritePhoneList("555-1212\r\n\r\n");
  node_.AgeFile("EXITINFO.BBS");
  auto before = node_.ModTime("EXITINFO.BBS");
  Door door(node_, Remote());
  door.Send("6125550100Y");
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  ListedNotice(t);
  Attempt(t, "6125550100", 'Y');
  ListedNotice(t);
  AttemptPrompt(t);
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.HangUp();
  int code = door.Finish();
  ExpectRun({code, door.caller(), door.screen()}, t, 1);
  EXPECT_EQ(Record(), record_.bytes());
  EXPECT_TRUE(SameTime(node_.ModTime("EXITINFO.BBS"), before)) << "the record was written";
}

// ---- Waiting for keys ------------------------------------------------------------------------

class PhoneWaitTest : public PhoneTest {
 protected:
  void SetUp() override {
    record_.SetVoice("218-555-014");
    WriteRecord();
    node_.AgeFile("EXITINFO.BBS");
    before_ = node_.ModTime("EXITINFO.BBS");
  }
  // Everything up to the phone editor's "(".
  Transcript UpToTheEditor(bool local_mode = false) {
    Transcript t = Begun(local_mode);
    VoiceLine(t, "218-555-014");
    InvalidVoice(t);
    AttemptPrompt(t);
    return t;
  }
  void ExpectRecordUnchanged() {
    EXPECT_EQ(Record(), record_.bytes());
    EXPECT_TRUE(SameTime(node_.ModTime("EXITINFO.BBS"), before_)) << "the record was written";
  }
  struct timespec before_{};
};

TEST_F(PhoneWaitTest, CallerHangsUpWhileTheEditorWaits) {
  Door door(node_, Remote());
  Transcript t = UpToTheEditor();
  door.Send("612555");
  PhoneEditor(t, "612555");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.HangUp();
  int code = door.Finish();
  ExpectRun({code, door.caller(), door.screen()}, t, 1);
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, CallerHangsUpAtTheQuestion) {
  Door door(node_, Remote());
  door.Send("6125550100");
  ASSERT_TRUE(door.WaitForCaller("Is this correct? [Y,n]: ")) << door.Describe();
  door.HangUp();
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, IdleCallerGetsOneBellThenThreeAndExitThree) {
  std::string lib = FakeTimeLibrary();
  if (lib.empty()) GTEST_SKIP() << "libfaketime is not installed (apt-get install faketime)";
  RunOptions o = Remote();
  // A minute passes every real second; the day is pinned far from midnight.
  o.faketime = "@2026-12-22 10:00:30 x60";
  o.deadline = std::chrono::seconds(60);
  Door door(node_, o);
  int code = door.Finish();
  Transcript t = UpToTheEditor();
  t.CallerBell();
  t.CallerBell().CallerBell().CallerBell();
  ExpectRun({code, door.caller(), door.screen()}, t, 3);
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, LocalKeysReachARemoteRun) {
  RunOptions o = Remote();
  o.keyboard = Keyboard::kPipe;
  Door door(node_, o);
  door.Type("6125550100y");
  int code = door.Finish();
  Transcript t = UpToTheEditor();
  PhoneEditor(t, "6125550100");
  t.NewLine().Line(12, "612-555-0100").Text(14, "Is this correct? [Y,n]: ").Line(15, "Y");
  DataLine(t, kData);
  End(t);
  ExpectRun({code, door.caller(), door.screen()}, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").bytes());
}

TEST_F(PhoneWaitTest, LocalTerminalEraseKeyRubsOut) {
  // On a terminal the erase character 127 arrives as 8; cursor keys arrive
  // as 0 and a scan code, which the editor drops.
  RunOptions o = Remote();
  o.keyboard = Keyboard::kPty;
  Door door(node_, o);
  Transcript t = UpToTheEditor();
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.Type("6125\x7f\x1b[A555\x1b[2~0100");
  std::string number = PhoneEditor(t, "6125\b5550100");
  ASSERT_TRUE(door.WaitForCaller("Is this correct? [Y,n]: ")) << door.Describe();
  door.Type("Y");
  int code = door.Finish();
  t.NewLine().Line(12, number).Text(14, "Is this correct? [Y,n]: ").Line(15, "Y");
  DataLine(t, kData);
  End(t);
  ExpectRun({code, door.caller(), door.screen()}, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").bytes());
}

TEST_F(PhoneWaitTest, SigtermWhileTheEditorWaitsRestoresTheTerminal) {
  RunOptions o = Remote();
  o.keyboard = Keyboard::kPty;
  Door door(node_, o);
  struct termios before = door.KeyboardTermios();
  Transcript t = UpToTheEditor();
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  struct termios during = door.KeyboardTermios();
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u) << "the keyboard is raw for the run";
  EXPECT_EQ(during.c_oflag, before.c_oflag) << "output processing is left alone";
  kill(door.pid(), SIGTERM);
  int code = door.Finish();
  ExpectRun({code, door.caller(), door.screen()}, t, 1);
  struct termios after = door.KeyboardTermios();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, StopSignalsEndALocalRunThatWaitsForever) {
  // The keyboard is at its end: no key will come, a signal ends the run.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Door door(node_, Local());
    Transcript t = UpToTheEditor(true);
    ASSERT_TRUE(door.WaitForScreen(t.screen())) << door.Describe();
    kill(door.pid(), sig);
    int code = door.Finish();
    EXPECT_EQ(code, 1) << door.Describe();
    EXPECT_EQ(door.screen(), t.screen());
    ExpectRecordUnchanged();
  }
}

}  // namespace
}  // namespace e2e

// The phone step as a caller on a socket pair meets it, byte for byte, with
// the record checked after every run.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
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
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedVoiceTest : public PhoneTest, public ::testing::WithParamInterface<MalformedCase> {};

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

INSTANTIATE_TEST_SUITE_P(Numbers, MalformedVoiceTest,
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
  ListedAttempt(t, "6125550100", 'Y');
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
  ListedAttempt(t, "6125550100", 'Y');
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
  // On a telnet link too, a CR alone is delivered at once: the door must
  // not wait for an LF that may never come.
  for (Link link : {Link::kSocketPair, Link::kTcpFd}) {
    SCOPED_TRACE(link == Link::kTcpFd ? "telnet" : "socket pair");
    record_.SetData("218 555 0177");
    WriteRecord();
    Door door(node_, Remote(link));
    door.Send("6125550100");
    ASSERT_TRUE(door.WaitForCaller(kPhoneQuestion)) << door.Describe();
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

TEST_F(PhoneTest, OnlyTheFirstRecordOfALongerFileIsRewritten) {
  record_.SetData("218-555-01");
  std::string rest = ExitInfo("999-999-9999", "888-888-8888", 77).bytes().substr(0, 500);
  node_.Write("EXITINFO.BBS", record_.bytes() + rest);
  RunResult r = RunWithKeys("6125550100Y");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetData("612-555-0100").bytes() + rest);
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
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").SetData("612-555-0111").bytes());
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
  ListedAttempt(t, "6125550111", 'Y', &iphone);
  End(t);
  ExpectRun(r, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0100").SetData("612-555-0111").bytes());
}

TEST_F(PhoneTest, EmptyListLineRefusesEveryNumberUntilTheCallerHangsUp) {
  WritePhoneList("555-1212\r\n\r\n");
  node_.AgeFile("EXITINFO.BBS");
  auto before = node_.ModTime("EXITINFO.BBS");
  Door door(node_, Remote());
  door.Send("6125550100Y");
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  ListedAttempt(t, "6125550100", 'Y');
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
  struct timespec before_ {};
};

class HangUpTest : public PhoneWaitTest, public ::testing::WithParamInterface<Link> {};

TEST_P(HangUpTest, CallerHangsUpWhileTheEditorWaits) {
  Door door(node_, Remote(GetParam()));
  Transcript t = UpToTheEditor();
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.Send("612555");
  PhoneEditor(t, "612555");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.HangUp();
  int code = door.Finish();
  ExpectRun({code, door.caller(), door.screen()}, t, 1);
  ExpectRecordUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Links, HangUpTest,
                         ::testing::Values(Link::kSocketPair, Link::kPty, Link::kTcpFd,
                                           Link::kTcpConnect, Link::kStdio),
                         [](const auto& info) {
                           switch (info.param) {
                             case Link::kSocketPair:
                               return "SocketPair";
                             case Link::kPty:
                               return "PseudoTerminal";
                             case Link::kTcpFd:
                               return "TcpDescriptor";
                             case Link::kTcpConnect:
                               return "TcpConnect";
                             case Link::kStdio:
                               return "Stdio";
                             default:
                               return "None";
                           }
                         });

TEST_F(PhoneWaitTest, KeysSentBeforeTheHangUpAreAllTaken) {
  // The caller types and is gone at once: the end of the link counts only
  // once the keys before it have been taken. Whether the echo of the last
  // key still goes out depends on when the door learns of the end: the
  // check before that echo may already see it.
  Door door(node_, Remote());
  door.Send("612555");
  door.HangUp();
  int code = door.Finish();
  Transcript all = UpToTheEditor();
  PhoneEditor(all, "612555");
  Transcript but_last = UpToTheEditor();
  PhoneEditor(but_last, "61255");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(door.screen() == all.screen() || door.screen() == but_last.screen()) << door.screen();
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, CallerGoneRightAfterTheAnswerLeavesTheRecordAsItWas) {
  // The whole answer is there before the caller goes: once its last key is
  // taken, the check at the start of the next text finds the end, however
  // quickly it follows the look that brought the keys.
  record_.SetVoice(kVoice).SetData("1");
  WriteRecord();
  node_.AgeFile("EXITINFO.BBS");
  before_ = node_.ModTime("EXITINFO.BBS");
  Door door(node_, Remote());
  door.Send("2185550143y");
  door.HangUp();
  int code = door.Finish();
  Transcript t = Begun();
  VoiceLine(t, kVoice);
  DataLine(t, "1");
  InvalidData(t);
  AttemptPrompt(t);
  std::string number = PhoneEditor(t, "2185550143");
  PhoneQuestion(t, number);
  ExpectRun({code, door.caller(), door.screen()}, t, 1);
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, CallerHangsUpAtTheQuestion) {
  Door door(node_, Remote());
  door.Send("6125550100");
  ASSERT_TRUE(door.WaitForCaller(kPhoneQuestion)) << door.Describe();
  door.HangUp();
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  ExpectRecordUnchanged();
}

TEST_F(PhoneWaitTest, IdleCallerGetsOneBellThenThreeAndExitThree) {
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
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

// The clock set back an hour and then forward four while the caller sits
// idle in the editor: each setting is one change of the minute, as a look
// at the clock in a tight loop would see it, so the caller still hears one
// bell at the fifth change and three at the sixth, and four hours forward
// do not use up their sixty minutes. The settings are libfaketime's (a
// file it reads at every look at the clock): no setting the kernel tells
// of, so the door sees each at the end of the sleep it is in, which at
// most a minute of its clock (a real second here) away.
TEST_F(PhoneWaitTest, ClockSetBackAndForwardKeepsTheMinuteCount) {
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
  RunOptions o = Remote();
  o.faketime_file = node_.Path("faketime");
  SetFakeTime(o.faketime_file, "@2026-12-22 10:00:30 x60");
  o.deadline = std::chrono::seconds(60);
  Door door(node_, o);
  Transcript t = UpToTheEditor();
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  ::usleep(1300 * 1000);  // 10:01 has come
  SetFakeTime(o.faketime_file, "@2026-12-22 09:00:05 x60");
  ::usleep(1500 * 1000);  // the setting, and 09:01
  SetFakeTime(o.faketime_file, "@2026-12-22 13:00:05 x60");
  int code = door.Finish();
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
  Confirmation(t, "612-555-0100", 'Y');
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
  struct termios before = door.KeyboardTermiosAtStart();
  Transcript t = UpToTheEditor();
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  // Known sequences give no digit; an unknown one arrives as its bytes.
  door.Type("61\x1b[15~2\x1b[21~5\x7f\x1bOP555\x1b[2~\x1b[A01\x1b[99~");
  std::string number = PhoneEditor(t, "6125\b5550199");
  ASSERT_TRUE(door.WaitForCaller(kPhoneQuestion)) << door.Describe();
  door.Type("Y");
  int code = door.Finish();
  struct termios after = door.KeyboardTermios();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal was not restored";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  Confirmation(t, number, 'Y');
  DataLine(t, kData);
  End(t);
  ExpectRun({code, door.caller(), door.screen()}, t, 0);
  EXPECT_EQ(Record(), ExitInfo(record_).SetVoice("612-555-0199").bytes());
}

TEST_F(PhoneWaitTest, SigtermWhileTheEditorWaitsRestoresTheTerminal) {
  RunOptions o = Remote();
  o.keyboard = Keyboard::kPty;
  Door door(node_, o);
  struct termios before = door.KeyboardTermiosAtStart();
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

TEST_F(PhoneWaitTest, LocalRunHasNoWatchdogs) {
  // One minute left and six idle minutes mean nothing without a caller.
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
  drop_.minutes = "1";
  RunOptions o = Local();
  o.faketime = "@2026-12-22 10:00:30 x60";
  Door door(node_, o);
  Transcript t = UpToTheEditor(true);
  ASSERT_TRUE(door.WaitForScreen(t.screen())) << door.Describe();
  ::usleep(8 * 1000 * 1000);  // eight minutes for the door
  EXPECT_EQ(kill(door.pid(), SIGTERM), 0);
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  EXPECT_EQ(door.screen(), t.screen());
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

namespace e2e {
namespace {

// The local copy on a UTF-8 terminal shows CP437; the caller gets the bytes.
TEST_F(PhoneTest, HighCharactersOfATextScreen) {
  std::vector<std::string> vphone = {
      "\xDA\xC4\xBF \x82t\x82 \x9B"
      "5 \xE1 \xB0\xDB\xFE\x07"};
  node_.Write("VPHONE.TXT", DosLines(vphone));
  record_.SetVoice("218-555-014");
  WriteRecord();
  RunOptions o = Remote();
  o.screen = Screen::kPty;
  o.lc_all = "C.UTF-8";
  Door door(node_, o);
  door.Send("6125550100Y");
  int code = door.Finish();
  EXPECT_EQ(code, 0) << door.Describe();
  Transcript t = Begun();
  VoiceLine(t, "218-555-014");
  TextScreen(t, 15, vphone);
  Attempt(t, "6125550100", 'Y');
  DataLine(t, kData);
  End(t);
  EXPECT_EQ(door.caller(), t.caller());
  std::string screen;
  for (char c : t.screen()) {
    switch (static_cast<unsigned char>(c)) {
      case 0xDA:
        screen += "\u250C";
        break;
      case 0xC4:
        screen += "\u2500";
        break;
      case 0xBF:
        screen += "\u2510";
        break;
      case 0x82:
        screen += "\u00E9";
        break;
      case 0x9B:
        screen += "\u00A2";
        break;
      case 0xE1:
        screen += "\u00DF";
        break;
      case 0xB0:
        screen += "\u2591";
        break;
      case 0xDB:
        screen += "\u2588";
        break;
      case 0xFE:
        screen += "\u25A0";
        break;
      default:
        screen += c;
    }
  }
  EXPECT_EQ(door.screen(), screen);
}

}  // namespace
}  // namespace e2e

// The handle, birth-date and access-flag steps as the real binary runs them
// after the phone step: what the caller receives, byte for byte, how often
// the record is read and rewritten, and the record at the end.
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const std::vector<std::string> kHandleScreen = {"\xC9\xCD\xCD Choose a handle \xCD\xCD\xBB",
                                                "No impostors, please."};
const std::vector<std::string> kBirthDateScreen = {"Your birth date, MM-DD-YY."};

class StepsTest : public NodeTest {
 protected:
  StepsTest() {
    // No handle and no birth date yet; the bytes behind both lengths stay
    // arbitrary. The flag A1 is set, among others.
    record_.SetData("218-555-01").SetHandle("").SetBirthDate("  -  -  ");
    record_.SetByte(kAccessFlagsOffset, 0xA5);
    WriteRecord();
    node_.Write("ctl/TRASHCAN.CTL", DosLines({"Admin", "root"}));
    node_.Write("users/USERSXI.BBS", UsersXiFile({"Darkstar", "Red Baron", "Night Owl"}));
    node_.Write("handle.txt", DosLines(kHandleScreen));
    node_.Write("bday.txt", DosLines(kBirthDateScreen));
  }

  // Start-up and the phone step, the data number replaced by 612-555-0100.
  Transcript ThroughThePhones() {
    Transcript t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, "218-555-01");
    InvalidData(t);
    Attempt(t, "6125550100", 'Y');
    PhonesVerified(t);
    return t;
  }

  // Walks the caller of `door` to the handle prompt, waiting at each
  // editor: the data number replaced by ten digits and `enter`, the line
  // end the link sends (its Enter at the question), then the handle step's
  // heading and prompt. `t` follows; a wait that fails says what came.
  ::testing::AssertionResult ToTheHandlePrompt(Door& door, Transcript& t, std::string_view enter) {
    t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, "218-555-01");
    InvalidData(t);
    AttemptPrompt(t);
    if (!door.WaitForCaller(t.caller())) return ::testing::AssertionFailure() << door.Describe();
    door.Send("6125550100" + std::string(enter));
    Confirmation(t, PhoneEditor(t, "6125550100"), 'Y');
    PhonesVerified(t);
    HandleCheckHeader(t);
    HandlePrompt(t, &kHandleScreen);
    if (!door.WaitForCaller(t.caller())) return ::testing::AssertionFailure() << door.Describe();
    return ::testing::AssertionSuccess();
  }

  RunOptions AllSteps(Link link = Link::kSocketPair) {
    RunOptions o = Remote(link);
    o.args = {"a1", "/h", "/B"};
    return o;
  }
};

TEST_F(StepsTest, EveryStepInOneRunEachWritingTheRecordOnce) {
  FileOpens opens(node_.Path("EXITINFO.BBS"));
  Door door(node_, AllSteps());
  door.Send(
      "6125550100Y"
      "the admin\rY"  // refused by the list
      "red baron\rY"  // another user's
      "red baron2\rY"
      "023064Y"  // February 30th
      "070476Y");
  int code = door.Finish();

  Transcript t = ThroughThePhones();
  HandleCheckHeader(t);
  HandleAttempt(t, "THE ADMIN", HandleEnd::kNotAllowed, &kHandleScreen);
  HandleAttempt(t, "RED BARON", HandleEnd::kInUse, &kHandleScreen);
  HandleAttempt(t, "RED BARON2", HandleEnd::kAccepted, &kHandleScreen);
  BirthDateHeader(t);
  DateAttempt(t, "023064", 'Y', &kBirthDateScreen);
  InvalidDate(t);
  DateAttempt(t, "070476", 'Y', &kBirthDateScreen);
  Closing(t, drop_.bbs);

  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(door.screen(), t.screen());
  // Phone: the voice number read twice (form and list), the data number
  // once, one write-back. Handle and birth date: a read and a write-back
  // each. Every write-back reads the record afresh in its own open, so what
  // others changed meanwhile stays; the flag step's is all it does.
  EXPECT_EQ(opens.Log(),
            "rrru"
            "ru"
            "ru"
            "u");
  EXPECT_EQ(Record(), ExitInfo(record_)
                          .SetData("612-555-0100")
                          .SetHandle("Red Baron2")
                          .SetBirthDate("07-04-76")
                          .SetByte(kAccessFlagsOffset, 0xA4)
                          .bytes());
}

TEST_F(StepsTest, StoredHandleAndDateAreShownAndTheClearFlagRewritten) {
  // Nothing to ask: the record is read by each step and rewritten only by
  // the flag step, with the same bytes, since B3 is clear already.
  record_.SetData(kData).SetHandle("Darkstar").SetBirthDate("13-45-99");
  record_.SetByte(kAccessFlagsOffset + 1, 0xFB);
  WriteRecord();
  FileOpens opens(node_.Path("EXITINFO.BBS"));
  RunOptions o = AllSteps();
  o.args[0] = "B3";
  RunResult r = RunDoor(node_, o);

  Transcript t = Started(false);
  GoodNumbersToTheHandleStep(t);
  StoredHandle(t, "Darkstar");
  HandleStepEnd(t);
  BirthDateHeader(t);
  StoredBirthDate(t, "13-45-99");
  Closing(t, drop_.bbs);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.caller, t.caller());
  EXPECT_EQ(opens.Log(),
            "rrrr"
            "r"
            "r"
            "u");
  EXPECT_EQ(Record(), record_.bytes());
}

TEST_F(StepsTest, BirthDateRuleFollowsTheSystemYear) {
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
  // 01-01-90 is too young in 1990 and fine in 2024; 01-01-05 is refused in
  // both, as every year 00..29 is.
  const struct {
    const char* faketime;
    const char* refused;
    const char* taken;
  } cases[] = {
      {"@1990-06-15 12:00:30", "010190", "123189"},
      {"@2024-06-15 12:00:30", "010105", "010190"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faketime);
    record_.SetData(kData);
    WriteRecord();
    RunOptions o = Remote();
    o.args = {"X", "/B"};
    o.faketime = c.faketime;
    Door door(node_, o);
    door.Send(std::string(c.refused) + "Y" + c.taken + "Y");
    int code = door.Finish();

    Transcript t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    BirthDateHeader(t);
    DateAttempt(t, c.refused, 'Y', &kBirthDateScreen);
    InvalidDate(t);
    BirthDatePrompt(t, &kBirthDateScreen);
    std::string taken = DateEditor(t, c.taken);
    CorrectQuestion(t, taken, 'Y');
    Closing(t, drop_.bbs);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(Record(), ExitInfo(record_).SetBirthDate(taken).bytes());
  }
}

TEST_F(StepsTest, TelnetLineEndIsOneEnterInEveryEditor) {
  // A telnet client ends each line with CR LF. The CR is the Enter; the LF
  // after it must reach no editor, whether it comes in the same read or
  // only once the door has acted on the CR. An LF that got through would be
  // an ordinary character of the next handle typed.
  Door door(node_, AllSteps(Link::kTcpFd));
  // Ten digits, then Enter at the question: its LF comes late, after the
  // door has gone on to the handle prompt.
  Transcript t(false, true);
  ASSERT_TRUE(ToTheHandlePrompt(door, t, "\r"));

  // A refused handle: CR LF in one read ends the line, and Enter at the
  // question leads to the next prompt with its LF behind it.
  door.Send("\nroot\r\n");
  HandleTyped(t, "ROOT");
  AnswerQuestion(t, "ROOT");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.Send("\r\n");
  t.Line(15, "Y");
  HandleNotAllowed(t);
  HandlePrompt(t, &kHandleScreen);
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();

  door.Send("red baron2\r\n");
  HandleTyped(t, "RED BARON2");
  AnswerQuestion(t, "RED BARON2");
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
  door.Send("\r\n");
  t.Line(15, "Y");
  HandleScan(t);
  HandleStepEnd(t);
  BirthDateHeader(t);
  BirthDatePrompt(t, &kBirthDateScreen);
  ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();

  // The date editor ends on its eighth character; a line end typed after
  // the digits is the answer to the question.
  door.Send("070476\r\n");
  CorrectQuestion(t, DateEditor(t, "070476"), 'Y');
  Closing(t, drop_.bbs);
  int code = door.Finish();

  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(Record(), ExitInfo(record_)
                          .SetData("612-555-0100")
                          .SetHandle("Red Baron2")
                          .SetBirthDate("07-04-76")
                          .SetByte(kAccessFlagsOffset, 0xA4)
                          .bytes());
}

TEST_F(StepsTest, InvisibleBytesInAHandleAreNotKept) {
  // Over TCP, a NUL inside SYSOP would make a handle that every terminal
  // shows as Sysop; the editor drops it, so the rule refuses SYS<NUL>OP as
  // it refuses SYSOP, and another user's handle stays taken.
  record_.SetData(kData);
  WriteRecord();
  RunOptions o = Remote(Link::kTcpFd);
  o.args = {"X", "/H"};
  Door door(node_, o);
  using namespace std::string_literals;
  door.Send(
      "sys\0op\rY"s
      "red\0 baron\rY"s
      "night\aowl2\rY"s);
  int code = door.Finish();

  Transcript t = Started(false);
  GoodNumbersToTheHandleStep(t);
  HandleAttempt(t, "SYSOP", HandleEnd::kNotAllowed, &kHandleScreen);
  HandleAttempt(t, "RED BARON", HandleEnd::kInUse, &kHandleScreen);
  HandleAttempt(t, "NIGHTOWL2", HandleEnd::kAccepted, &kHandleScreen);
  Closing(t, drop_.bbs);
  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(Record(), ExitInfo(record_).SetHandle("Nightowl2").bytes());
}

TEST_F(StepsTest, EnterIsOneKeyOnLinksWithoutTelnet) {
  // A relay or terminal sends Enter as CR LF or CR NUL on a link without
  // telnet too. The CR answers the question; the byte behind it must not
  // become the first key of the handle typed next.
  const struct {
    const char* name;
    Link link;
    const char* suffix;
  } links[] = {
      {"socket pair", Link::kSocketPair, ""},
      {"pseudo-terminal", Link::kPty, ""},
      {"stdio", Link::kStdio, ""},
      {"TCP, raw", Link::kTcpFd, ",raw"},
  };
  using namespace std::string_literals;
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    WriteRecord();
    RunOptions o = Remote(l.link);
    o.link_suffix = l.suffix;
    o.args = {"X", "/H"};
    Door door(node_, o);
    Transcript t(false, true);
    ASSERT_TRUE(ToTheHandlePrompt(door, t, "\r\n"));

    door.Send("root\r\0"s);
    HandleTyped(t, "ROOT");
    AnswerQuestion(t, "ROOT");
    ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
    door.Send("\r\n");
    t.Line(15, "Y");
    HandleNotAllowed(t);
    HandlePrompt(t, &kHandleScreen);
    ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();

    door.Send("blake walker\r\0"s);
    HandleTyped(t, "BLAKE WALKER");
    AnswerQuestion(t, "BLAKE WALKER");
    ASSERT_TRUE(door.WaitForCaller(t.caller())) << door.Describe();
    door.Send("\r\0"s);
    t.Line(15, "Y");
    HandleScan(t);
    HandleStepEnd(t);
    Closing(t, drop_.bbs);
    int code = door.Finish();

    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
    EXPECT_EQ(Record(),
              ExitInfo(record_).SetData("612-555-0100").SetHandle("Blake Walker").bytes());
  }
}

// A local screen that nobody reads (a pipe whose reader is stuck) and a
// handle.txt of 200 KB, more than the pipe and the door's buffer hold
// together: the screen takes nothing for ten seconds of the door's clock
// (a minute passes every real second here) and is given up, so the caller
// sees the whole text and the prompt, their keys work and the run ends as
// it would with a screen. The run log says why the local copy stopped.
TEST_F(StepsTest, AStuckLocalScreenIsGivenUpAndTheCallerGoesOn) {
  if (std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> text;
  for (int i = 0; text.size() * 80 < 200 * 1024; ++i) {
    text.push_back("Line " + std::to_string(i) + " " +
                   std::string(70, static_cast<char>('a' + i % 26)));
  }
  node_.Write("handle.txt", DosLines(text));
  record_.SetData(kData);
  WriteRecord();
  RunOptions o = Remote();
  o.args = {"X", "/H"};
  o.screen = Screen::kStuckPipe;
  o.faketime = "@2026-12-22 10:00:30 x60";
  o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
  Door door(node_, o);
  ASSERT_TRUE(door.WaitForCaller(kHandleRequest)) << door.Describe();
  door.Send("Zorro\rY");
  int code = door.Finish();

  Transcript t = Started(false);
  GoodNumbersToTheHandleStep(t);
  HandleAttempt(t, "ZORRO", HandleEnd::kAccepted, &text);
  Closing(t, drop_.bbs);
  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(Record(), ExitInfo(record_).SetHandle("Zorro").bytes());
  std::string log = node_.Read("grdv.log");
  EXPECT_NE(log.find(" changed=handle:\"Zorro\" cleared=none screen=given-up exit=0 normal end\n"),
            std::string::npos)
      << Escaped(log);
}

}  // namespace
}  // namespace e2e

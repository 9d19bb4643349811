// The field editors as the caller meets them: which keys each takes, what
// the caller sees for them, and the value the editor hands back.
#include "door/field_editors.h"

#include <string>

#include "door/door_state.h"
#include "door/key_input.h"
#include "door/text_output.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using screenmodel::Color;

constexpr int kPort = 1;

// What the caller's terminal receives for one rub-out.
const std::string kRubOut = "\b \b";

class FieldEditorTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    GoRemote(kPort, /*ansi=*/true, /*minutes_left=*/60);
  }

  void CallerTypes(std::string_view keys) { Sim().ScriptLinkInput(kPort, keys); }
  const std::string& Caller() { return Sim().LinkOutput(kPort); }
};

// ---- InputLine ------------------------------------------------------------

TEST_F(FieldEditorTest, LineUpperCasesAndEchoesInThePromptsColour) {
  CallerTypes("abc\r");
  String got;
  ASSERT_EQ(Run([&] {
              WriteText(0, 14, 0, "> ");
              got = InputLine("", kUpperCase, 35);
            }),
            0);
  EXPECT_EQ(got.View(), "ABC");
  EXPECT_EQ(Caller(), Color(14) + "> ABC\r\n");
}

TEST_F(FieldEditorTest, LineFullRingsTheBellAndDropsTheKey) {
  CallerTypes(std::string(36, 'a') + "b\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("", kUpperCase, 35); }), 0);
  EXPECT_EQ(got.View(), std::string(35, 'A'));
  EXPECT_EQ(Caller(), std::string(35, 'A') + "\a\a\r\n");
  // The bell sounds on the caller's terminal only.
  EXPECT_EQ(Sim().Screen(), std::string(35, 'A') + "\r\n");
}

TEST_F(FieldEditorTest, LineOfMaximumLengthTakesTheLastCharacter) {
  CallerTypes(std::string(255, 'x') + "yz\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("", kAsTyped, 255); }), 0);
  EXPECT_EQ(got.View(), std::string(255, 'x'));
  EXPECT_EQ(Caller(), std::string(255, 'x') + "\a\a\r\n");
}

TEST_F(FieldEditorTest, LineWithNoRoomRingsForEveryKeyAndEnterReturnsEmpty) {
  CallerTypes("xy\r");
  String got = "unset";
  ASSERT_EQ(Run([&] { got = InputLine("", kUpperCase, 0); }), 0);
  EXPECT_TRUE(got.Empty());
  EXPECT_EQ(Caller(), "\a\a\r\n");
}

TEST_F(FieldEditorTest, LineEnterFirstReturnsEmpty) {
  CallerTypes("\r");
  String got = "unset";
  ASSERT_EQ(Run([&] { got = InputLine("", kUpperCase, 35); }), 0);
  EXPECT_TRUE(got.Empty());
  EXPECT_EQ(Caller(), "\r\n");
}

TEST_F(FieldEditorTest, LineMaskHidesTheCharactersButKeepsThem) {
  CallerTypes("pw\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("*#", kAsTyped, 35); }), 0);
  EXPECT_EQ(got.View(), "pw");
  EXPECT_EQ(Caller(), "**\r\n");
}

TEST_F(FieldEditorTest, LineKeepsCaseUnlessUpperIsOne) {
  CallerTypes("aB\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("", static_cast<LineCase>(2), 35); }), 0);
  EXPECT_EQ(got.View(), "aB");
}

TEST_F(FieldEditorTest, LineRubsOutWithBackspaceCtrlPAndDelete) {
  // BS and Ctrl-P each take one character; DEL on the empty text does
  // nothing at all.
  CallerTypes(
      "ab\b\x10\x7f"
      "c\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("", kAsTyped, 35); }), 0);
  EXPECT_EQ(got.View(), "c");
  EXPECT_EQ(Caller(), "ab" + kRubOut + kRubOut + "c\r\n");
}

// Every control byte but the editor's own keys: BS 8, CR 13, Ctrl-P 16.
std::string ControlBytesButEditingKeys() {
  std::string bytes;
  for (int b = 0; b < 32; ++b) {
    if (b != 8 && b != 13 && b != 16) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

TEST_F(FieldEditorTest, LineTakesNoControlByteNorALocalExtendedKey) {
  // A local cursor or function key is 0 and its scan code. The sysop's
  // keys all wait at the start, so they are read before the caller's.
  const std::string up = std::string("\0H", 2);
  const std::string f1 = std::string("\0;", 2);
  const struct {
    const char* name;
    bool local;
    std::string caller;
    std::string keyboard;
    std::string value;
  } cases[] = {
      {"every control byte", false, ControlBytesButEditingKeys() + "ok\r", "", "OK"},
      {"NUL inside", false, std::string("sys\0op\r", 7), "", "SYSOP"},
      {"NUL before a blank", false, std::string("red\0 baron\r", 11), "", "RED BARON"},
      {"bell, LF, VT, FF", false, "dark\a\n\v\fstar\r", "", "DARKSTAR"},
      {"ESC, TAB, Ctrl-X and high characters", false, std::string("\x1b\t\x18\x80\xff") + "ab\r",
       "", "AB"},
      {"a caller's NUL takes no key with it", false, std::string("\0h\r", 3), "", "H"},
      {"local keys in a local run", true, "", up + "a" + f1 + "b\x1d\r", "AB"},
      {"a local key in a remote run", false, "x\r", up, "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitDoorState();
    Sim().ClearCaptures();
    if (!c.local) GoRemote(kPort, /*ansi=*/false, /*minutes_left=*/60);
    Sim().ScriptKeys(c.keyboard);
    Sim().ScriptLinkInput(kPort, c.caller, Sim().ClockMs() + simtest::kSecondMs);
    String got;
    ASSERT_EQ(Run([&] { got = InputLine("", kUpperCase, 35); }), 0);
    EXPECT_EQ(got.View(), c.value);
    EXPECT_EQ(Sim().Screen(), c.value + "\r\n");
    EXPECT_EQ(Sim().KeysLeft(), 0);
  }
}

TEST_F(FieldEditorTest, LineTakesControlKeysWhenAllowed) {
  Door.AllowControlKeys = true;
  CallerTypes("\x1b\t\xe9\r");
  String got;
  ASSERT_EQ(Run([&] { got = InputLine("", kUpperCase, 35); }), 0);
  EXPECT_EQ(got.View(), "\x1b\t\xe9");
  EXPECT_EQ(Caller(), "\x1b\t\xe9\r\n");
}

// ---- InputDate ------------------------------------------------------------

TEST_F(FieldEditorTest, DatePutsInTheDashesAndIgnoresOtherKeys) {
  CallerTypes(
      "0a4/\r1\x7f"
      "7 71x");
  Str<8> got;
  ASSERT_EQ(Run([&] {
              WriteText(0, 12, 0, "> ");
              got = InputDate();
            }),
            0);
  EXPECT_EQ(got.View(), "04-17-71");
  // The editor ends by itself on the last digit; the x is never read.
  EXPECT_EQ(Caller(), Color(12) + "> " + Color(15) + "04-17-71 \r\n");
}

TEST_F(FieldEditorTest, DateBackspaceTakesTheDashWithTheDigit) {
  // 1 2 shows 12-; BS leaves 1. Later a BS after the second dash does the
  // same, and a BS on the empty field does nothing.
  CallerTypes("\b12\b503\b399");
  Str<8> got;
  ASSERT_EQ(Run([&] { got = InputDate(); }), 0);
  EXPECT_EQ(got.View(), "15-03-99");
  EXPECT_EQ(Caller(), "12-" + kRubOut + kRubOut + "5-03-" + kRubOut + kRubOut + "3-99 \r\n");
}

TEST_F(FieldEditorTest, DateBackspaceOnASingleDigit) {
  CallerTypes("1\b010199");
  Str<8> got;
  ASSERT_EQ(Run([&] { got = InputDate(); }), 0);
  EXPECT_EQ(got.View(), "01-01-99");
  EXPECT_EQ(Caller(), "1" + kRubOut + "01-01-99 \r\n");
}

TEST_F(FieldEditorTest, DateAndPhoneTakeOnlyTheirOwnKeys) {
  // Control bytes, DEL, and a NUL with a letter behind it, between the
  // digits change nothing.
  const std::string noise = ControlBytesButEditingKeys() + std::string("\x7f\0H", 3);
  CallerTypes(noise + "0" + noise + "4177" + noise + "1");
  Str<8> date;
  ASSERT_EQ(Run([&] { date = InputDate(); }), 0);
  EXPECT_EQ(date.View(), "04-17-71");
  Sim().ClearCaptures();
  CallerTypes(noise + "612555" + noise + "0199" + noise + "44" + noise + "20\r");
  Str<18> usa;
  Str<18> international;
  ASSERT_EQ(Run([&] {
              usa = InputPhone(kUsaPhone);
              international = InputPhone(kInternationalPhone);
            }),
            0);
  EXPECT_EQ(usa.View(), "612-555-0199");
  EXPECT_EQ(international.View(), "+4420");
  EXPECT_EQ(Caller(), "(612)555-0199 \r\n+4420 \r\n");
}

// ---- InputPhone, national mode --------------------------------------------

TEST_F(FieldEditorTest, PhoneShowsParenthesesAndReturnsDashes) {
  // Enter after nine digits does nothing; letters and DEL are dropped.
  CallerTypes(
      "612a555\x7f"
      "019\r9");
  Str<18> got;
  ASSERT_EQ(Run([&] {
              WriteText(0, 14, 0, "> ");
              got = InputPhone(kUsaPhone);
            }),
            0);
  EXPECT_EQ(got.View(), "612-555-0199");
  EXPECT_EQ(Caller(), Color(14) + "> " + Color(15) + "(612)555-0199 \r\n");
}

TEST_F(FieldEditorTest, PhoneBackspaceTakesTheShownSeparatorButNotTheParenthesis) {
  // After 6 1 2 the screen shows (612); one BS leaves (61. Rub-outs down to
  // the "(" stop there.
  CallerTypes("612\b\b\b\b612555\b50199");
  Str<18> got;
  ASSERT_EQ(Run([&] { got = InputPhone(kUsaPhone); }), 0);
  EXPECT_EQ(got.View(), "612-555-0199");
  EXPECT_EQ(Caller(), "(612)" + kRubOut + kRubOut + kRubOut + kRubOut + "612)555-" + kRubOut +
                          kRubOut + "5-0199 \r\n");
}

// ---- InputPhone, international mode ---------------------------------------

TEST_F(FieldEditorTest, InternationalEndsOnEnter) {
  CallerTypes("44a-20\r");
  Str<18> got;
  ASSERT_EQ(Run([&] { got = InputPhone(kInternationalPhone); }), 0);
  EXPECT_EQ(got.View(), "+44-20");
  EXPECT_EQ(Caller(), "+44-20 \r\n");
}

TEST_F(FieldEditorTest, InternationalEnterAtOnceReturnsThePlusAlone) {
  CallerTypes("\r");
  Str<18> got;
  ASSERT_EQ(Run([&] { got = InputPhone(kInternationalPhone); }), 0);
  EXPECT_EQ(got.View(), "+");
  EXPECT_EQ(Caller(), "+ \r\n");
}

TEST_F(FieldEditorTest, InternationalBackspaceStopsAtThePlus) {
  CallerTypes("\b\b1\b2\r");
  Str<18> got;
  ASSERT_EQ(Run([&] { got = InputPhone(kInternationalPhone); }), 0);
  EXPECT_EQ(got.View(), "+2");
  EXPECT_EQ(Caller(), "+1" + kRubOut + "2 \r\n");
}

TEST_F(FieldEditorTest, InternationalEndsOnTheSeventeenthCharacter) {
  CallerTypes(
      "1234567890-234567"
      "8");
  Str<18> got;
  char next = 0;
  ASSERT_EQ(Run([&] {
              got = InputPhone(kInternationalPhone);
              next = GetKey();
            }),
            0);
  EXPECT_EQ(got.View(), "+1234567890-234567");
  EXPECT_EQ(next, '8');
  EXPECT_EQ(Caller(), "+1234567890-234567 \r\n");
}

TEST_F(FieldEditorTest, PhoneOtherModeReturnsAtOnceWithoutReadingAKey) {
  CallerTypes("5");
  Str<18> got = "unset";
  char next = 0;
  ASSERT_EQ(Run([&] {
              got = InputPhone(static_cast<PhoneForm>(2));
              next = GetKey();
            }),
            0);
  EXPECT_TRUE(got.Empty());
  EXPECT_EQ(next, '5');
  EXPECT_EQ(Caller(), "");
}

TEST_F(FieldEditorTest, CarrierLostWhileTheEditorWaitsEndsTheRun) {
  CallerTypes("61");
  Sim().ScriptCarrierDrop(kPort, simtest::At(10, 0, 30));
  EXPECT_EQ(Run([&] { InputPhone(kUsaPhone); }), 1);
  EXPECT_FALSE(LastEnd().failed);
}

}  // namespace

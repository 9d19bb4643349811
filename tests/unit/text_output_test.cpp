// Colour sequences, the line rules of door output and where each character
// goes: caller first, then the local screen.
#include "door/text_output.h"

#include <string>

#include "door/door_state.h"
#include "door/fossil_link.h"
#include "door/key_input.h"
#include "runtime/local_screen.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using screenmodel::Ansi;

// Tests that call GoRemote(1, ...) put the caller on port 1, the one port Caller() reads.
// Sim().Screen() holds the local copy, so a test can compare the two destinations separately. A
// test that skips GoRemote runs in local mode.
class OutputTest : public simtest::SimFixture {
 protected:
  const std::string& Caller() { return Sim().LinkOutput(1); }
};

// The first three fields go to SetColor in this order; sequence is the parameter list that Ansi()
// turns into the expected bytes.
struct ColorCase {
  std::uint8_t background, foreground, blink;
  const char* sequence;
};

TEST_F(OutputTest, SetColorBuildsTheFourShapes) {
  // The leading pair depends on brightness and blink: 0;1 bright, 0;0 dark, 1;5 bright and
  // blinking, 0;5 dark and blinking. The low three bits pick the colour in PC order, where red is
  // 4 and blue is 1, while ANSI has them the other way round. So foreground 14 is 8 + 6, giving
  // bold and 33, and background 4 gives 41.
  const ColorCase cases[] = {
      {0, 15, 0, "0;1;37;40"}, {0, 14, 0, "0;1;33;40"}, {0, 12, 0, "0;1;31;40"},
      {0, 11, 0, "0;1;36;40"}, {0, 7, 0, "0;0;37;40"},  {0, 5, 0, "0;0;35;40"},
      {0, 15, 1, "1;5;37;40"}, {0, 3, 1, "0;5;36;40"},  {0, 8, 0, "0;1;30;40"},
      {0, 1, 2, "0;0;34;40"},  // only 1 blinks
      {4, 6, 0, "0;0;33;41"},  {7, 0, 0, "0;0;30;47"},
  };
  GoRemote(1, /*ansi=*/true);
  for (const ColorCase& c : cases) {
    Sim().ClearCaptures();
    // The first case asks for the colour already current and still expects a sequence: SetColor
    // does not compare with CurrentColor, as WriteText does.
    ASSERT_EQ(Run([&] { SetColor(c.background, c.foreground, c.blink); }), 0);
    EXPECT_EQ(Caller(), Ansi(c.sequence)) << c.sequence;
    EXPECT_EQ(Sim().Screen(), Ansi(c.sequence)) << c.sequence;
  }
  // SetColor leaves CurrentColor alone.
  EXPECT_EQ(Door.CurrentColor.Foreground, 15);
  EXPECT_EQ(Door.CurrentColor.Blink, 0);
}

TEST_F(OutputTest, SetColorWithAnsiOffSendsNothing) {
  GoRemote(1, /*ansi=*/false);
  ASSERT_EQ(Run([] { SetColor(0, 12, 0); }), 0);
  EXPECT_EQ(Caller(), "");
  EXPECT_EQ(Sim().Screen(), "");
}

TEST_F(OutputTest, OneSequenceForTextsInTheSameColour) {
  GoRemote(1, true);
  ASSERT_EQ(Run([] {
              WriteText(0, 15, 0, "a");  // the start-up colour: no sequence
              WriteText(0, 14, 0, "b");
              WriteText(0, 14, 0, "c");
              WriteText(0, 7, 0, "d");
              WriteText(0, 7, 0, "");
              WriteText(0, 12, 0, "");  // an empty text still changes colour
            }),
            0);
  // The empty text in colour 7 adds nothing because 7 is already current; the one in colour 12
  // leaves its sequence at the end.
  std::string expected =
      "a" + Ansi("0;1;33;40") + "bc" + Ansi("0;0;37;40") + "d" + Ansi("0;1;31;40");
  EXPECT_EQ(Caller(), expected);
  EXPECT_EQ(Sim().Screen(), expected);
  EXPECT_EQ(Door.CurrentColor.Foreground, 12);
}

TEST_F(OutputTest, AnsiOffStillFollowsTheColour) {
  GoRemote(1, false);
  ASSERT_EQ(Run([] {
              WriteText(0, 14, 1, "x");
              WriteLine(0, 14, 1, "y");
            }),
            0);
  EXPECT_EQ(Caller(), "xy\r\n");
  EXPECT_EQ(Door.CurrentColor.Foreground, 14);
  EXPECT_EQ(Door.CurrentColor.Blink, 1);
  // Switching ANSI on later: the same colour sends nothing, it was noted.
  Door.OnLine.AnsiEnabled = true;
  Sim().ClearCaptures();
  ASSERT_EQ(Run([] { WriteText(0, 14, 1, "z"); }), 0);
  EXPECT_EQ(Caller(), "z");
}

TEST_F(OutputTest, LineEndIsCutTo255Characters) {
  GoRemote(1, false);
  // Text and line end share one 255-character limit: 253 + 2 just fits, 254 leaves room for the CR
  // only, and 255 for neither.
  struct {
    std::size_t length;
    const char* line_end;
  } cases[] = {{0, "\r\n"}, {253, "\r\n"}, {254, "\r"}, {255, ""}};
  for (auto& c : cases) {
    Sim().ClearCaptures();
    String text(std::string(c.length, 'x'));
    ASSERT_EQ(Run([&] { WriteLine(0, 15, 0, text); }), 0);
    std::string expected = std::string(c.length, 'x') + c.line_end;
    EXPECT_EQ(Caller(), expected) << c.length;
    EXPECT_EQ(Sim().Screen(), expected) << c.length;
  }
}

TEST_F(OutputTest, BelReachesTheCallerButNotTheLocalScreen) {
  GoRemote(1, false);
  ASSERT_EQ(Run([] { WriteText(0, 15, 0, "a\ab"); }), 0);
  EXPECT_EQ(Caller(), "a\ab");
  EXPECT_EQ(Sim().Screen(), "ab");
}

TEST_F(OutputTest, LocalModeSendsNothingToTheLinkAndKeepsTheBel) {
  // Set by hand because no GoRemote call does it here; without it the colour sequences expected
  // below would not appear.
  Door.OnLine.AnsiEnabled = true;
  ASSERT_EQ(Run([] {
              WriteText(0, 12, 0, "a\a");
              NewLine();
              BackSpace();
              SetColor(0, 7, 0);
            }),
            0);
  for (int port = 0; port < platform::kPortCount; ++port) {
    EXPECT_EQ(Sim().LinkOutput(port), "");
    EXPECT_EQ(Sim().TransmitCalls(port), 0);
  }
  EXPECT_EQ(Sim().Screen(), Ansi("0;1;31;40") + "a\a\r\n\b \b" + Ansi("0;0;37;40"));
  // The key poll after the text still asks the driver's status.
  EXPECT_EQ(Sim().StatusCalls(0), 1);
}

TEST_F(OutputTest, LocalEchoOffLeavesOnlyColourAndBackspaceOnTheScreen) {
  GoRemote(1, true);
  Door.LocalEcho = false;
  ASSERT_EQ(Run([] {
              WriteLine(0, 14, 0, "hi");
              NewLine();
              BackSpace();
            }),
            0);
  // The first CR LF belongs to WriteLine, the second to NewLine.
  EXPECT_EQ(Caller(), Ansi("0;1;33;40") + "hi\r\n\r\n\b \b");
  EXPECT_EQ(Sim().Screen(), Ansi("0;1;33;40") + "\b \b");
}

TEST_F(OutputTest, KeysTypedDuringOutputStayQueued) {
  GoRemote(1, false);
  Sim().ScriptLinkInput(1, "r");
  Sim().ScriptKey('l');
  char first = 0, second = 0;
  ASSERT_EQ(Run([&] {
              WriteLine(0, 15, 0, "a long text");
              first = GetKey();
              second = GetKey();
            }),
            0);
  // The caller's key comes out ahead of the local one, and both keep their lower case.
  EXPECT_EQ(first, 'r');
  EXPECT_EQ(second, 'l');
}

TEST_F(OutputTest, AbortKeyStopsTheTextAndIsHandedToGetKey) {
  GoRemote(1, false);
  Door.AbortEnabled = true;
  // The set holds the capital only, yet a typed "s" matches, so the key is upper-cased before the
  // lookup.
  Door.AbortKeys.set('S');
  Sim().ScriptLinkInput(1, "s");
  char key = 0;
  ASSERT_EQ(Run([&] {
              WriteText(0, 15, 0, "abc");
              WriteText(0, 15, 0, "more");  // aborted: nothing
              key = GetKey();
            }),
            0);
  // Keys are polled after a character has gone out, so one character gets through before the
  // abort.
  EXPECT_EQ(Caller(), "a");
  EXPECT_EQ(key, 'S');
  // GetKey hands over the pending key and clears both fields; until then OutputAborted suppresses
  // later texts such as "more".
  EXPECT_FALSE(Door.OutputAborted);
  EXPECT_EQ(Door.PendingKey, 0);
}

TEST_F(OutputTest, NonAbortKeyIsLostWhenAbortIsOn) {
  Door.AbortEnabled = true;
  Sim().ScriptKey('q');
  ASSERT_EQ(Run([] { WriteText(0, 15, 0, "abc"); }), 0);
  EXPECT_EQ(Sim().Screen(), "abc");
  // The poll during output took the key from the queue, and since it is not in AbortKeys it was
  // not kept in PendingKey.
  EXPECT_EQ(Sim().KeysLeft(), 0);
  EXPECT_FALSE(Door.OutputAborted);
  EXPECT_EQ(Door.PendingKey, 0);
}

TEST_F(OutputTest, FailedLocalWriteIsARunTimeFailure) {
  GoRemote(1, false);
  // The second screen write fails, which is the one for "def"; the run ends there, so "ghi"
  // reaches nobody.
  Sim().FailScreen(2);
  EXPECT_EQ(Run([] {
              WriteText(0, 15, 0, "abc");
              WriteText(0, 15, 0, "def");
              WriteText(0, 15, 0, "ghi");
            }),
            101);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(LastEnd().where.segment, 6);
  EXPECT_EQ(LastEnd().where.offset, 3);
  // The caller's copy of the failing text went first; nothing after it.
  EXPECT_EQ(Caller(), "abcdef");
}

TEST_F(OutputTest, UncheckedLocalTextIgnoresFailures) {
  Sim().FailScreen(1);
  EXPECT_EQ(Run([] {
              WriteLocal("a");
              WriteLocalLine("b");
            }),
            0);
  // The screen failure set up before the first run is still in force here, so the checked calls
  // report what the unchecked ones passed over.
  EXPECT_EQ(Run([] { WriteLocalChecked("c"); }), 101);
  EXPECT_EQ(Run([] { FlushLocalScreen(); }), 101);
}

TEST_F(OutputTest, WriteLocalLineEndsWithCrLf) {
  ASSERT_EQ(Run([] {
              // The space ends the hex escape; a hex digit directly after \xFE would be read as
              // part of it.
              WriteLocalLine("\xFE Grendavo");
              WriteLocal("x");
            }),
            0);
  EXPECT_EQ(Sim().Screen(), "\xFE Grendavo\r\nx");
}

TEST_F(OutputTest, StopSignalEndsOutputAtTheNextCharacter) {
  // In local mode too.
  Sim().ScriptSignal();
  // The signal is noticed before the first character is written, and the run ends with code 1
  // without counting as a failure.
  EXPECT_EQ(Run([] { WriteText(0, 15, 0, "abc"); }), 1);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_FALSE(LastEnd().failed);
}

}  // namespace

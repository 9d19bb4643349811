// Text screens as the caller sees them: the lines in their colour, the two
// page prompts, and the message for a screen that cannot be opened.
#include "door/text_display.h"

#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/key_input.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using screenmodel::Color;

constexpr int kPort = 1;

std::string Times(int n, std::string_view s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Lines "line 1" to "line n" (from `first`), each ended by CR LF: the file
// as written and the caller's copy are the same bytes.
std::string Lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

const std::string kMorePrompt(screenmodel::kMoreQuestion);
const std::string kPausePrompt(screenmodel::kPaused);
const std::string kMissingScreen(screenmodel::kMissingScreen);
const std::string kRubOut12 = Times(12, "\b \b");

class TextDisplayTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    GoRemote(kPort, /*ansi=*/true, /*minutes_left=*/60);
  }

  void CallerTypes(std::string_view keys) { Sim().ScriptLinkInput(kPort, keys); }
  const std::string& Caller() { return Sim().LinkOutput(kPort); }

  int Show(std::uint8_t color, std::uint8_t paging, std::string_view name) {
    return Run([&] { ShowTextFile(color, static_cast<PagingMode>(paging), String(name)); });
  }
};

TEST_F(TextDisplayTest, EmptyScreensShowNothing) {
  WriteFile("EMPTY.TXT", "");
  WriteFile("CTRLZ.TXT", "\x1aline 1\r\n");
  ASSERT_EQ(Show(12, 2, "EMPTY.TXT"), 0);
  ASSERT_EQ(Show(12, 2, "CTRLZ.TXT"), 0);
  EXPECT_EQ(Caller(), "");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, LinesArriveInTheColourAsTheyAreInTheFile) {
  // ANSI sequences inside the screen pass unchanged; an LF that follows no
  // CR is part of the line; the text ends at a Ctrl-Z; a last line without
  // CR counts.
  WriteFile("ANSI.TXT", "\x1b[1;31mred\r\nlf\nin\rlast");
  WriteFile("CUT.TXT", "one\r\ntwo\x1athree\r\n");
  ASSERT_EQ(Show(12, 0, "ANSI.TXT"), 0);
  ASSERT_EQ(Show(12, 0, "CUT.TXT"), 0);
  EXPECT_EQ(Caller(), Color(12) + "\x1b[1;31mred\r\nlf\nin\r\nlast\r\none\r\ntwo\r\n");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, ColourOutOfRangeBecomesWhite) {
  struct Case {
    std::uint8_t requested;
    int shown;
  } cases[] = {{0, 15}, {20, 15}, {12, 12}, {1, 1}, {15, 15}};
  WriteFile("A.TXT", "a\r\n");
  for (const Case& c : cases) {
    Sim().ClearCaptures();
    Door.CurrentColor = ColorTriple{0, 7, 0};
    ASSERT_EQ(Show(c.requested, 0, "A.TXT"), 0);
    EXPECT_EQ(Caller(), Color(c.shown) + "a\r\n") << int(c.requested);
  }
}

TEST_F(TextDisplayTest, LongLinesAreCutAndLoseTheirLineEnd) {
  // 255 characters through WriteLine leave no room for the line end, 254
  // leave room for the CR alone.
  WriteFile("LONG.TXT", std::string(300, 'a') + "\r\n" + std::string(255, 'b') + "\r\n" +
                            std::string(254, 'c') + "\r\nend\r\n");
  ASSERT_EQ(Show(15, 0, "LONG.TXT"), 0);
  EXPECT_EQ(Caller(),
            std::string(255, 'a') + std::string(255, 'b') + std::string(254, 'c') + "\rend\r\n");
}

TEST_F(TextDisplayTest, LfOnlyFileIsShownAsTheDosFileWouldBe) {
  // The caller gets CR LF line ends and the same pages either way.
  std::string unix_text;
  for (char c : Lines(1, 30)) {
    if (c != '\r') unix_text += c;
  }
  WriteFile("UNIX.TXT", unix_text);
  CallerTypes("Y");
  ASSERT_EQ(Show(12, 2, "UNIX.TXT"), 0);
  EXPECT_EQ(Caller(), Color(12) + Lines(1, 24) + Color(15) + kMorePrompt + kRubOut12 + Color(12) +
                          Lines(25, 30));
}

TEST_F(TextDisplayTest, LfInAFileOfCrLineEndsPassesAsItIs) {
  WriteFile("DOS.TXT", "one\r\ntwo\nthree\r\n");
  ASSERT_EQ(Show(15, 0, "DOS.TXT"), 0);
  EXPECT_EQ(Caller(), "one\r\ntwo\nthree\r\n");
}

TEST_F(TextDisplayTest, MorePromptAfterTheLastOfTwentyFourLines) {
  // Y, y and Enter go on, N and n stop; here the text has ended either way.
  // Keys other than those are ignored and not echoed.
  WriteFile("PAGE.TXT", Lines(1, 24));
  for (std::string answer : {"Y", "y", "\r", "N", "n"}) {
    Sim().ClearCaptures();
    Door.CurrentColor = ColorTriple{0, 15, 0};
    CallerTypes("x " + answer);
    ASSERT_EQ(Show(12, 2, "PAGE.TXT"), 0);
    EXPECT_EQ(Caller(), Color(12) + Lines(1, 24) + Color(15) + kMorePrompt + kRubOut12) << answer;
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(TextDisplayTest, MorePromptEveryTwentyFourLines) {
  WriteFile("LONG.TXT", Lines(1, 50));
  CallerTypes("Y\r");
  ASSERT_EQ(Show(12, 2, "LONG.TXT"), 0);
  std::string prompt = Color(15) + kMorePrompt + kRubOut12;
  EXPECT_EQ(Caller(), Color(12) + Lines(1, 24) + prompt + Color(12) + Lines(25, 48) + prompt +
                          Color(12) + Lines(49, 50));
}

TEST_F(TextDisplayTest, AnswerNStopsTheDisplay) {
  WriteFile("LONG.TXT", Lines(1, 50));
  CallerTypes("n");
  ASSERT_EQ(Show(15, 2, "LONG.TXT"), 0);
  EXPECT_EQ(Caller(), Lines(1, 24) + kMorePrompt + kRubOut12);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, PauseWaitsForAnyKeyAndRubsThePromptOut) {
  WriteFile("PAUSE.TXT", Lines(1, 30));
  CallerTypes("q");
  ASSERT_EQ(Show(15, 1, "PAUSE.TXT"), 0);
  EXPECT_EQ(Caller(),
            Lines(1, 24) + Color(11) + kPausePrompt + kRubOut12 + Color(15) + Lines(25, 30));
}

TEST_F(TextDisplayTest, PagingModeAboveTwoNeverPauses) {
  // Nothing is scripted: a pause would wait until the idle limit ends the
  // run.
  WriteFile("PAGE.TXT", Lines(1, 50));
  ASSERT_EQ(Show(15, 3, "PAGE.TXT"), 0);
  EXPECT_EQ(Caller(), Lines(1, 50));
}

TEST_F(TextDisplayTest, MissingScreenGetsTheMessageAndTheDoorGoesOn) {
  ASSERT_EQ(Show(12, 0, "intro.txt"), 0);
  EXPECT_EQ(Caller(), Color(12) + kMissingScreen + Color(5) + "intro.txt\r\n");
}

TEST_F(TextDisplayTest, DirectoryCannotBeShown) {
  MakeDir("SCREENS");
  Door.CurrentColor = ColorTriple{0, 7, 0};
  ASSERT_EQ(Show(0, 0, "screens"), 0);
  EXPECT_EQ(Caller(), Color(15) + kMissingScreen + Color(5) + "screens\r\n");
  EXPECT_FALSE(LastEnd().failed);
}

TEST_F(TextDisplayTest, AbortedOutputEndsTheDisplay) {
  // With interruptible output on, a key of AbortKeys typed during the first
  // line drops the rest of it, and the display stops there.
  Door.AbortEnabled = true;
  Door.AbortKeys.set('S');
  WriteFile("ABORT.TXT", Lines(1, 5));
  CallerTypes("s");
  ASSERT_EQ(Show(15, 0, "ABORT.TXT"), 0);
  EXPECT_EQ(Caller(), "l");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, AnEndDuringTheLinesLeavesTheScreenClosed) {
  // The screen is open while its lines go out; a carrier lost there ends
  // the run at the first line, and the file is closed behind it, once.
  WriteFile("A.TXT", Lines(1, 3));
  Sim().ScriptCarrierDrop(kPort);
  const int closes = Sim().FileCalls(SimFileOp::kClose);
  EXPECT_EQ(Show(15, 0, "A.TXT"), 1);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kClose) - closes, 1);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

// ---- Runs of whole lines ----------------------------------------------------
// Lines that are shown as they lie in the file go out together. Whatever
// the mix of lines, the caller and the local screen get what the lines one
// at a time give them: the same screen shown with interruptible output on
// (and no key typed), which takes every line by itself, is the measure.

std::string Lined(int count, std::size_t width) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string line = "row " + std::to_string(i) + " ";
    while (line.size() < width) line.push_back(static_cast<char>('a' + line.size() % 26));
    out += line + "\r\n";
  }
  return out;
}

TEST_F(TextDisplayTest, RunsOfWholeLinesShowAsTheirLinesOneByOne) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"lone CRs among whole lines", Lines(1, 5) + "cr\rcr\r" + Lines(6, 9) + "\rlast"},
      {"lengths about the cut", Lines(1, 2) + std::string(253, 'a') + "\r\n" +
                                    std::string(254, 'b') + "\r\n" + std::string(255, 'c') +
                                    "\r\n" + std::string(300, 'd') + "\r\n" + Lines(3, 4)},
      {"an LF inside a line, a BEL, a Ctrl-Z",
       Lines(1, 3) + "l\nf\r\nbel\a\r\n" + Lines(4, 5) + "z\x1a" + Lines(6, 7)},
      {"LF line ends with CRs in them", "a\nb\r\nc\rd\r\n\r\ne\n"},
      {"lines across the reader's blocks", Lined(2000, 78) + Lined(3, 200) + Lined(300, 10)},
      {"empty lines", "\r\n\r\n\r\nx\r\n\r\n"},
  };
  // Whole runs, each line by itself, and whole runs on a screen that takes
  // its copy straight from the file where the bytes lie.
  enum Way { kRuns, kLineByLine, kRunsFromTheFile, kWays };
  for (const Case& c : cases) {
    WriteFile("RUN.TXT", c.text);
    std::string shown[kWays], screen[kWays];
    for (int way = kRuns; way < kWays; ++way) {
      Sim().ClearCaptures();
      Sim().TakeScreenFromFiles(way == kRunsFromTheFile);
      Door.CurrentColor = ColorTriple{0, 7, 0};
      Door.AbortEnabled = way == kLineByLine;
      int ranges_before = Sim().ScreenFileRanges();
      ASSERT_EQ(Show(12, 0, "RUN.TXT"), 0) << c.name;
      shown[way] = Caller();
      screen[way] = Sim().Screen();
      // A run with a BEL in it is not the screen's copy as it lies.
      if (way == kRunsFromTheFile && c.text.find('\a') == std::string::npos) {
        EXPECT_GT(Sim().ScreenFileRanges(), ranges_before) << c.name;
      }
    }
    Sim().TakeScreenFromFiles(false);
    EXPECT_TRUE(shown[kRuns] == shown[kLineByLine]) << c.name;
    EXPECT_TRUE(shown[kRuns] == shown[kRunsFromTheFile]) << c.name;
    EXPECT_TRUE(screen[kRuns] == screen[kLineByLine]) << c.name;
    EXPECT_TRUE(screen[kRuns] == screen[kRunsFromTheFile]) << c.name;
    EXPECT_EQ(screen[kRuns].find('\a'), std::string::npos) << c.name;
  }
}

TEST_F(TextDisplayTest, APauseFallsWhereItsLineEndsInsideARun) {
  // A lone CR makes the first line one of its own; the page still counts it,
  // and the pause comes after the 24th line, in the middle of whole lines.
  WriteFile("PAGE.TXT", "one\r" + Lines(2, 49) + "last");
  CallerTypes("YY");
  ASSERT_EQ(Show(12, 2, "PAGE.TXT"), 0);
  std::string prompt = Color(15) + kMorePrompt + kRubOut12;
  EXPECT_EQ(Caller(), Color(12) + "one\r\n" + Lines(2, 24) + prompt + Color(12) + Lines(25, 48) +
                          prompt + Color(12) + Lines(49, 49) + "last\r\n");
}

TEST_F(TextDisplayTest, KeysTypedDuringAScreenWaitForTheNextKeyRead) {
  // No key can interrupt the door's screens: one typed while the lines go
  // out is not taken by them.
  WriteFile("LONG.TXT", Lined(400, 78));
  CallerTypes("Z");
  ASSERT_EQ(Show(15, 0, "LONG.TXT"), 0);
  EXPECT_TRUE(Caller() == Lined(400, 78));
  EXPECT_EQ(Sim().LinkInputLeft(kPort), 1);
}

TEST_F(TextDisplayTest, AnAbortKeyAfterAPauseCutsTheNextLine) {
  // With interruptible output on, the key that answers the pause is the
  // pause's; an abort key that came with it cuts the first line after the
  // pause short after its first character.
  Door.AbortEnabled = true;
  Door.AbortKeys.set('S');
  WriteFile("PAUSE.TXT", Lines(1, 30));
  std::int64_t later = Sim().ClockMs() + 5000;
  Sim().ScriptLinkInput(kPort, "qs", later);
  ASSERT_EQ(Show(15, 1, "PAUSE.TXT"), 0);
  EXPECT_EQ(Caller(), Lines(1, 24) + Color(11) + kPausePrompt + kRubOut12 + Color(15) + "l");
  EXPECT_TRUE(Door.OutputAborted);
}

TEST_F(TextDisplayTest, WatchdogsSeeWhatHappensWhileAScreenWaitsForRoom) {
  // The caller's terminal takes nothing for a while in the middle of a long
  // screen. A minute that passes meanwhile is counted once and the screen
  // goes on whole; a hang-up meanwhile ends the run there, with nothing more
  // sent.
  const std::string text = Lined(600, 78);
  WriteFile("LONG.TXT", text);
  Sim().SetClock(10, 15, 30);
  GoRemote(kPort, /*ansi=*/true, /*minutes_left=*/60);
  Sim().BlockOutput(kPort, simtest::At(10, 16, 20));
  ASSERT_EQ(Show(15, 0, "LONG.TXT"), 0);
  EXPECT_TRUE(Caller() == text);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 59);
  ASSERT_FALSE(Sim().LinkLog(kPort).empty());
  EXPECT_EQ(Sim().LinkLog(kPort).front().at_ms, simtest::At(10, 16, 20));

  Sim().ClearCaptures();
  Sim().SetClock(11, 15, 30);
  GoRemote(kPort, /*ansi=*/true, /*minutes_left=*/60);
  Sim().BlockOutput(kPort, simtest::At(11, 16, 20));
  Sim().ScriptCarrierDrop(kPort, simtest::At(11, 16, 10));
  EXPECT_EQ(Show(15, 0, "LONG.TXT"), 1);
  EXPECT_EQ(Caller(), "");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, TheMinutesRunningOutEndAScreenAtItsStart) {
  WriteFile("LONG.TXT", Lined(600, 78));
  Door.LastMinute = 0;
  GoRemote(kPort, /*ansi=*/true, /*minutes_left=*/1);
  Door.LastMinute = 0;
  EXPECT_EQ(Show(15, 0, "LONG.TXT"), 2);
  EXPECT_EQ(Caller(), "");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(TextDisplayTest, ReadAndCloseFailuresEndTheRun) {
  struct Case {
    SimFileOp op;
    int code;
    std::uint16_t offset;
  } cases[] = {{SimFileOp::kRead, 100, 2}, {SimFileOp::kClose, 104, 6}};
  WriteFile("A.TXT", Lines(1, 3));
  for (const Case& c : cases) {
    Sim().FailFile(c.op, FileError::kIo);
    EXPECT_EQ(Show(15, 0, "A.TXT"), c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(LastEnd().where.segment, 5);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
  }
}

}  // namespace

// The run log's line: what changed between the record as first read and as
// last written, the flag the run cleared, and how the run ended, in one
// LF-ended line that a cut never leaves without its end; and whole runs on
// the simulated machine, each of which appends its one line, however it
// ends, without the log ever changing the ending.
#include "screening/run_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "hostfiles/exitinfo_record.h"
#include "platform/exit_codes.h"
#include "platform/run_end.h"
#include "screening/main_sequence.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

// The local screen's last line of a run that reached its end.
const std::string kClosingEnd = std::string(screenmodel::kReturningTo) + "The Grendel BBS\r\n\r\n";

constexpr const char* kPrefix = "2026-01-05 07:04:09 node=\"/bbs/node1\" caller=\"CAROL CALLER\"";

ExitInfoRecord Stored() {
  ExitInfoRecord r;
  SetField(r, kVoicePhone, "218-555-0142");
  SetField(r, kDataPhone, "218-555-017");
  r.bytes[kAccessFlagsOffset] = 0x05;      // A1 A3
  r.bytes[kAccessFlagsOffset + 3] = 0x80;  // D8
  return r;
}

struct LineCase {
  const char* name;
  // What the run wrote back, from the stored record; empty: nothing written.
  std::function<void(ExitInfoRecord&)> write;
  int exit_code;
  bool completed;
  bool stop_signal;
  std::string tail;          // the line after the caller
  std::uint8_t skipped = 0;  // the steps left out (SkippedStep bits)
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class RunLogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RunLogLineTest, TellsTheChangesTheFlagAndTheEnding) {
  const LineCase& c = GetParam();
  ExitInfoRecord first = Stored();
  ExitInfoRecord last = first;
  RunLogEntry entry;
  entry.when = {2026, 1, 5, 7, 4, 9, 0};
  entry.node_dir = "/bbs/node1";
  entry.caller = "CAROL CALLER";
  entry.first_read = &first;
  if (c.write) {
    c.write(last);
    entry.last_written = &last;
  }
  entry.end.exit_code = c.exit_code;
  entry.completed = c.completed;
  entry.stop_signal = c.stop_signal;
  entry.skipped = c.skipped;
  char buffer[512];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length), std::string(kPrefix) + c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunLogLineTest,
    ::testing::Values(
        LineCase{"NothingWritten", nullptr, 0, true, false,
                 " changed=none cleared=none exit=0 normal end\n"},
        LineCase{"DataPhoneReplaced",
                 [](ExitInfoRecord& r) { SetField(r, kDataPhone, "212-555-0143"); }, 0, true, false,
                 " changed=data-phone cleared=none exit=0 normal end\n"},
        LineCase{"EveryStepAndTheFlag",
                 [](ExitInfoRecord& r) {
                   SetField(r, kVoicePhone, "612-555-0100");
                   SetField(r, kDataPhone, "212-555-0143");
                   SetField(r, kHandle, "Darkstar");
                   SetField(r, kBirthDate, "05-17-62");
                   r.bytes[kAccessFlagsOffset] = 0x04;  // A1 cleared
                 },
                 0, true, false,
                 " changed=voice-phone,data-phone,handle:\"Darkstar\",birth-date cleared=A1 exit=0 "
                 "normal end\n"},
        // A write-back of the same value, or of bytes behind a field's
        // length, changes no field.
        LineCase{"SameValuesWrittenBack",
                 [](ExitInfoRecord& r) { r.bytes[kHandle.offset + 5] = 'x'; }, 0, true, false,
                 " changed=none cleared=none exit=0 normal end\n"},
        LineCase{"FlagAlreadyClearIsNoneCleared",
                 [](ExitInfoRecord& r) { r.bytes[kAccessFlagsOffset + 1] &= 0xFE; }, 0, true, false,
                 " changed=none cleared=none exit=0 normal end\n"},
        LineCase{"HighestFlag", [](ExitInfoRecord& r) { r.bytes[kAccessFlagsOffset + 3] = 0; }, 0,
                 true, false, " changed=none cleared=D8 exit=0 normal end\n"},
        LineCase{"EarlyEndWithZero", nullptr, 0, false, false,
                 " changed=none cleared=none exit=0 ended early: no driver on COM1, no GRDV.CFG "
                 "or no PHONENUM.CTL reason=\"ended early: no driver on COM1, no GRDV.CFG "
                 "or no PHONENUM.CTL\"\n"},
        // An end that the local screen did not explain has its meaning as
        // its reason.
        LineCase{"CarrierLost", nullptr, 1, false, false,
                 " changed=none cleared=none exit=1 carrier lost or link not opened "
                 "reason=\"carrier lost or link not opened\"\n"},
        LineCase{"StopSignal", nullptr, 1, false, true,
                 " changed=none cleared=none exit=1 stop signal reason=\"stop signal\"\n"},
        LineCase{"TimeUsedUp", nullptr, 2, false, false,
                 " changed=none cleared=none exit=2 minutes left used up "
                 "reason=\"minutes left used up\"\n"},
        LineCase{"Idle", nullptr, 3, false, false,
                 " changed=none cleared=none exit=3 caller typed nothing for too long "
                 "reason=\"caller typed nothing for too long\"\n"},
        LineCase{"NoDropFile", nullptr, 5, false, false,
                 " changed=none cleared=none exit=5 no drop file "
                 "reason=\"no drop file\"\n"},
        LineCase{"NoExitInfo", nullptr, 7, false, false,
                 " changed=none cleared=none exit=7 EXITINFO.BBS missing "
                 "reason=\"EXITINFO.BBS missing\"\n"},
        LineCase{"FlagStepFoundNoRecord", nullptr, 4, false, false,
                 " changed=none cleared=none exit=4 exitinfo.bbs missing at the flag step "
                 "reason=\"exitinfo.bbs missing at the flag step\"\n"},
        LineCase{"DirectoryNotEntered", nullptr, 6, false, false,
                 " changed=none cleared=none exit=6 a directory cannot be entered "
                 "reason=\"a directory cannot be entered\"\n"},
        // A code no end of the door gives still has words after it.
        LineCase{"CodeOfNoKnownEnd", nullptr, 8, false, false,
                 " changed=none cleared=none exit=8 unknown reason=\"unknown\"\n"},
        LineCase{"StopSignalAfterTheClosingLines", nullptr, 1, true, true,
                 " changed=none cleared=none exit=1 stop signal reason=\"stop signal\"\n"},
        // A 903-byte record has no handle and no birth date: the steps left
        // out are named after the flag, and only on such a line.
        LineCase{"StepsLeftOut", [](ExitInfoRecord& r) { r.bytes[kAccessFlagsOffset] = 0x04; }, 0,
                 true, false,
                 " changed=none cleared=A1 skipped=handle,birth-date exit=0 normal end\n",
                 kSkippedHandle | kSkippedBirthDate},
        LineCase{"BirthDateLeftOutOfAnEarlyEnd", nullptr, 1, false, false,
                 " changed=none cleared=none skipped=birth-date exit=1 carrier lost or link not "
                 "opened reason=\"carrier lost or link not opened\"\n",
                 kSkippedBirthDate}));

TEST(RunLogLineEdgeTest, ARunTimeFailureTellsWhereItHappened) {
  RunLogEntry entry;
  entry.when = {2026, 12, 31, 23, 59, 58, 0};
  entry.node_dir = "/n";
  entry.end.exit_code = 102;
  entry.end.failed = true;
  entry.end.where = {1, 1};
  char buffer[256];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length),
            "2026-12-31 23:59:58 node=\"/n\" caller=\"\" changed=none cleared=none exit=102 "
            "run-time failure, segment 1 offset 1 reason=\"Run-time error occurred, Exitcode = "
            "102, Segment: 1, Offset: 1\"\n");
}

// A failure reported at the end of a run that had completed is still a
// failure, with its reason; a local line noted before it gives way.
TEST(RunLogLineEdgeTest, AFailureAfterTheLastLineIsNoNormalEnd) {
  RunLogEntry entry;
  entry.node_dir = "/n";
  entry.completed = true;
  entry.reason = "Error opening EXITINFO.BBS";
  entry.end.exit_code = 101;
  entry.end.failed = true;
  entry.end.where = {7, 1};
  char buffer[256];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  EXPECT_TRUE(std::string(buffer, length)
                  .ends_with(" exit=101 run-time failure, segment 7 offset 1 reason=\"Run-time "
                             "error occurred, Exitcode = 101, Segment: 7, Offset: 1\"\n"))
      << std::string(buffer, length);
}

// Every quoted value is escaped, whoever wrote it: the node directory, the
// caller's name from the drop file, the handle the caller typed and the
// local screen's reason. A run is one line, and a script splitting it at
// its spaces outside quotes finds the fields the door wrote and no others.
TEST(RunLogLineEdgeTest, QuotedValuesCannotForgeALineOrAField) {
  ExitInfoRecord first = Stored();
  ExitInfoRecord last = first;
  SetField(last, kHandle,
           std::string_view("X\n2026-01-01 00:00:00 exit=0\x00\a\v\f\x7F\xFE\"", 35));
  RunLogEntry entry;
  entry.when = {2026, 1, 5, 7, 4, 9, 0};
  entry.node_dir = "/bbs/node \"1\"\\x";
  entry.caller = "JO\" cleared=D8 \\\r\n";
  entry.first_read = &first;
  entry.last_written = &last;
  entry.reason = "Cannot open COM1 (/dev/tty\x1B[2J\t): No such file or directory\r\n";
  entry.end.exit_code = 1;
  char buffer[1024];
  std::string line(buffer, FormatRunLogLine(entry, buffer, sizeof buffer));
  EXPECT_EQ(line,
            "2026-01-05 07:04:09 node=\"/bbs/node \\\"1\\\"\\\\x\" "
            "caller=\"JO\\\" cleared=D8 \\\\\\x0D\\x0A\" "
            "changed=handle:\"X\\x0A2026-01-01 00:00:00 exit=0\\x00\\x07\\x0B\\x0C\\x7F\\xFE\\\"\" "
            "cleared=none exit=1 carrier lost or link not opened "
            "reason=\"Cannot open COM1 (/dev/tty\\x1B[2J\\x09): No such file or directory"
            "\\x0D\\x0A\"\n");
}

TEST(RunLogLineEdgeTest, AScreenGivenUpIsNotedBeforeTheEnding) {
  RunLogEntry entry;
  entry.when = {2026, 12, 31, 23, 59, 58, 0};
  entry.node_dir = "/n";
  entry.end.exit_code = 0;
  entry.completed = true;
  entry.screen_given_up = true;
  char buffer[256];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length),
            "2026-12-31 23:59:58 node=\"/n\" caller=\"\" changed=none cleared=none "
            "screen=given-up exit=0 normal end\n");
}

TEST(RunLogLineEdgeTest, StepsLeftOutComeBeforeAScreenGivenUp) {
  RunLogEntry entry;
  entry.when = {2026, 12, 31, 23, 59, 58, 0};
  entry.node_dir = "/n";
  entry.end.exit_code = 0;
  entry.completed = true;
  entry.screen_given_up = true;
  entry.skipped = kSkippedHandle;
  char buffer[256];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length),
            "2026-12-31 23:59:58 node=\"/n\" caller=\"\" changed=none cleared=none "
            "skipped=handle screen=given-up exit=0 normal end\n");
}

TEST(RunLogLineEdgeTest, ALineCutToTheBufferStillEndsTheLine) {
  RunLogEntry entry;
  std::string long_dir(600, 'd');
  entry.node_dir = long_dir;
  char buffer[64];
  std::size_t length = FormatRunLogLine(entry, buffer, sizeof buffer);
  ASSERT_EQ(length, sizeof buffer);
  EXPECT_EQ(buffer[length - 1], '\n');
  EXPECT_EQ(std::string(buffer, 26), "1980-01-01 00:00:00 node=\"");
}

// A value cut to the buffer keeps whole escapes and its closing quote, and
// nothing comes after it but the line end.
TEST(RunLogLineEdgeTest, ACutValueKeepsWholeEscapesAndItsQuote) {
  RunLogEntry entry;
  std::string long_dir(600, '\n');
  entry.node_dir = long_dir;
  for (std::size_t size : {60u, 61u, 62u, 63u, 64u}) {
    SCOPED_TRACE(size);
    char buffer[64];
    std::string line(buffer, FormatRunLogLine(entry, buffer, size));
    ASSERT_LE(line.size(), size);
    ASSERT_TRUE(line.ends_with("\"\n")) << line;
    std::string value = line.substr(26, line.size() - 28);
    EXPECT_EQ(value.size() % 4, 0u) << value;
    for (std::size_t i = 0; i < value.size(); i += 4) EXPECT_EQ(value.substr(i, 4), "\\x0A");
  }
}

// The line has room for every quoted value at its longest, each byte
// escaped: nothing of such a run is cut.
TEST(RunLogLineEdgeTest, TheLongestValuesAllEscapedAreNotCut) {
  ExitInfoRecord first = Stored();
  ExitInfoRecord last = first;
  SetField(last, kHandle, std::string(kHandle.capacity, '\x01'));
  std::string node(kRunLogNodeDirRoom - 1, '\xFF');
  std::string caller(kRunLogCallerRoom, '\x02');
  std::string reason(platform::kEndReasonRoom, '\x03');
  RunLogEntry entry;
  entry.node_dir = node;
  entry.caller = caller;
  entry.first_read = &first;
  entry.last_written = &last;
  entry.reason = reason;
  entry.end.exit_code = 5;
  static char buffer[kRunLogLineRoom];
  std::string line(buffer, FormatRunLogLine(entry, buffer, sizeof buffer));
  EXPECT_TRUE(line.ends_with(" exit=5 no drop file reason=\"" + [&] {
    std::string escaped;
    for (std::size_t i = 0; i < reason.size(); ++i) escaped += "\\x03";
    return escaped;
  }() + "\"\n"));
}

// ---- Whole runs ----------------------------------------------------------------

using platform::FileError;
using platform::SimFileOp;

class RunLogRunTest : public simtest::SimFixture {
 protected:
  void WriteNode() {
    ExitInfoRecord r = Stored();
    WriteFile("EXITINFO.BBS", std::string(reinterpret_cast<const char*>(r.bytes), kExitInfoSize));
    WriteFile("GRDV.CFG", ".\r\n.\r\n");
    WriteFile("PHONENUM.CTL", "976-\r\n");
    WriteFile("dorinfo1.def",
              "The Grendel BBS\r\nAda\r\nLovelace\r\nCOM0\r\n38400\r\n0\r\nJoe\r\nUser\r\n"
              "Anytown\r\n0\r\n50\r\n45\r\n");
  }
  int RunDoor() {
    return Run([] { RunMainSequence(); });
  }
  // The start of every line of this node's runs, at the clock's time now.
  std::string Prefix(std::string_view caller) {
    platform::LocalTime t = Sim().Now();
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return std::string(when) + " node=\"" + Sim().CurrentDir() + "\" caller=\"" +
           std::string(caller) + "\"";
  }
};

TEST_F(RunLogRunTest, AWholeRunTellsEveryStepsChangeAndTheFlagCleared) {
  WriteNode();
  Sim().SetRunLog(true);
  Sim().SetParams({"a3", "/H", "/B"});
  Sim().ScriptKeys(
      "5559876543\r"
      "night owl\r\r"
      "070476\r");
  EXPECT_EQ(RunDoor(), 0);
  ASSERT_EQ(Sim().RunLogLines().size(), 1u);
  EXPECT_EQ(Sim().RunLogLines()[0],
            Prefix("Joe User") +
                " changed=data-phone,handle:\"Night Owl\",birth-date cleared=A3 exit=0 normal "
                "end\n");
}

// A file system that keeps no locks: every change still goes in, and the
// line says that nothing guarded it, whichever write-back met it first.
class RunLogNoLocksTest : public RunLogRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunLogNoLocksTest, AChangeWithoutItsLockIsNotedOnTheLine) {
  WriteNode();
  Sim().SetRunLog(true);
  Sim().SetParams({"a3", "/H", "/B"});
  Sim().ScriptKeys(
      "5559876543\r"
      "night owl\r\r"
      "070476\r");
  Sim().FailFile(SimFileOp::kLock, FileError::kNoLocks, GetParam());
  EXPECT_EQ(RunDoor(), 0);
  ASSERT_EQ(Sim().RunLogLines().size(), 1u);
  EXPECT_EQ(Sim().RunLogLines()[0],
            Prefix("Joe User") +
                " changed=data-phone,handle:\"Night Owl\",birth-date cleared=A3 locks=none "
                "exit=0 normal end\n");
}

// The phones', the handle's and the birth date's write-backs.
INSTANTIATE_TEST_SUITE_P(EachWriteBack, RunLogNoLocksTest, ::testing::Values(1, 2, 3));

TEST_F(RunLogRunTest, EveryEndingHasItsLine) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    int code;
    std::string caller;
    std::string tail;
  };
  const Case cases[] = {
      {"no driver", [this] { Sim().SetDriver(0, false); }, 0, "",
       " changed=none cleared=none exit=0 ended early: no driver on COM1, no GRDV.CFG or no "
       "PHONENUM.CTL reason=\"Fossil not detected!\"\n"},
      {"no EXITINFO.BBS", [this] { std::filesystem::remove(HostPath("EXITINFO.BBS")); }, 7, "",
       " changed=none cleared=none exit=7 EXITINFO.BBS missing "
       "reason=\"Error opening EXITINFO.BBS\"\n"},
      {"no GRDV.CFG", [this] { std::filesystem::remove(HostPath("GRDV.CFG")); }, 0, "",
       " changed=none cleared=none exit=0 ended early: no driver on COM1, no GRDV.CFG or no "
       "PHONENUM.CTL reason=\"Error opening configuration file: GRDV.CFG\"\n"},
      {"no PHONENUM.CTL", [this] { std::filesystem::remove(HostPath("PHONENUM.CTL")); }, 0,
       "Joe User",
       " changed=none cleared=none exit=0 ended early: no driver on COM1, no GRDV.CFG or no "
       "PHONENUM.CTL reason=\"Error opening .\\\\PHONENUM.CTL\"\n"},
      {"no dorinfo1.def", [this] { std::filesystem::remove(HostPath("dorinfo1.def")); }, 5, "",
       " changed=none cleared=none exit=5 no drop file reason=\"No drop file: no dorinfo1.def, "
       "DORINFO<x>.DEF or door32.sys in the node directory\"\n"},
      {"read failure", [this] { Sim().FailFile(SimFileOp::kRead, FileError::kIo, 3); }, 100,
       "Joe User",
       " changed=none cleared=none exit=100 run-time failure, segment 1 offset 2 "
       "reason=\"Run-time error occurred, Exitcode = 100, Segment: 1, Offset: 2\"\n"},
      {"stop signal", [this] { Sim().ScriptSignal(); }, 1, "Joe User",
       " changed=none cleared=none exit=1 stop signal reason=\"stop signal\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteNode();
    InitDoorState();
    Sim().ClearCaptures();
    Sim().SetRunLog(true);
    int appends = Sim().RunLogAppends();
    std::size_t lines = Sim().RunLogLines().size();
    Sim().SetDriver(0, true);
    c.set_up();
    EXPECT_EQ(RunDoor(), c.code);
    EXPECT_EQ(Sim().RunLogAppends(), appends + 1);
    ASSERT_EQ(Sim().RunLogLines().size(), lines + 1);
    EXPECT_EQ(Sim().RunLogLines().back(), Prefix(c.caller) + c.tail);
  }
}

// A reason is whole up to its room; a longer one is cut there with a mark
// that says so, never silently in the middle of a name.
TEST_F(RunLogRunTest, AReasonIsWholeOrCutAtItsRoomWithAMark) {
  const std::string mark(platform::kEndReasonCutMark);
  for (std::size_t size : {std::size_t{1}, platform::kEndReasonRoom - 1, platform::kEndReasonRoom,
                           platform::kEndReasonRoom + 1, std::size_t{600}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::string words;
    while (words.size() < size) words += "DORINFO" + std::to_string(words.size() % 10) + ".DEF ";
    words.resize(size);
    InitDoorState();
    Sim().ClearCaptures();
    Sim().SetRunLog(true);
    const std::size_t lines = Sim().RunLogLines().size();
    EXPECT_EQ(Run([&] {
                platform::SetExitProc(ExitHandler);
                platform::Halt(platform::kExitNoDropFile, "\xFE " + words + "\r\n");
              }),
              5);
    const std::string kept = size <= platform::kEndReasonRoom
                                 ? words
                                 : words.substr(0, platform::kEndReasonRoom - mark.size()) + mark;
    EXPECT_EQ(platform::EndReason(), kept);
    EXPECT_LE(platform::EndReason().size(), platform::kEndReasonRoom);
    ASSERT_EQ(Sim().RunLogLines().size(), lines + 1);
    EXPECT_TRUE(
        Sim().RunLogLines().back().ends_with(" exit=5 no drop file reason=\"" + kept + "\"\n"))
        << Sim().RunLogLines().back();
  }
}

TEST_F(RunLogRunTest, ALogThatCannotBeWrittenIsSaidOnceAndChangesNothingElse) {
  const std::string problem = screenmodel::RunLogUnwritable("sim.log", "Permission denied");
  // A normal end stays one, with exit code 0.
  WriteNode();
  Sim().SetRunLog(true, /*fails=*/true);
  Sim().ScriptKeys("5559876543\r");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_TRUE(Sim().Screen().ends_with(kClosingEnd + problem)) << Sim().Screen();
  EXPECT_EQ(Sim().LinkOutput(0), "");

  // A run-time failure keeps its code and its report, the message after it.
  WriteNode();
  Sim().ClearCaptures();
  Sim().FailFile(SimFileOp::kRead, FileError::kIo, 3);
  EXPECT_EQ(RunDoor(), 100);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_TRUE(Sim().Screen().ends_with(screenmodel::RunTimeFailure(100, 1, 2) + problem))
      << Sim().Screen();
  EXPECT_EQ(Sim().FinishedCode(), 100);
}

TEST_F(RunLogRunTest, WithoutALogTheRunWritesNothingMore) {
  WriteNode();
  Sim().ScriptKeys("5559876543\r");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().RunLogAppends(), 0);
  EXPECT_TRUE(Sim().RunLogLines().empty());
  EXPECT_TRUE(Sim().Screen().ends_with(kClosingEnd));
}

}  // namespace

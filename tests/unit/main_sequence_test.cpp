// One whole run of the door on the simulated machine: the start-up order
// with its local messages, the closing lines, the exit codes and the
// failure report, byte for byte.
#include "screening/main_sequence.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hostfiles/exitinfo_record.h"
#include "platform/run_end.h"
#include "screening/run_log.h"
#include "screening/screening_state.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using screenmodel::HandleEnd;
using screenmodel::RunTimeFailure;
using screenmodel::Transcript;

// The start-up's local lines, GRDV.CFG naming the node directory for both
// paths; with colour, the first colour sequence follows them.
Transcript Started(bool local_mode, bool ansi) {
  Transcript t(local_mode, ansi);
  Startup(t, ".\\", ".\\");
  return t;
}

// The start-up and what a caller with two good numbers sees, to the end.
Transcript WholeRun(bool local_mode, bool ansi) {
  Transcript t = Started(local_mode, ansi);
  PhoneCheckHeader(t);
  VoiceLine(t, "555-123-4567");
  DataLine(t, "555-765-4321");
  PhonesVerified(t);
  Closing(t, "The Grendel BBS");
  return t;
}

// The start-up of a local run without colour, up to GRDV.CFG and after it.
Transcript UpToTheBanner() {
  Transcript t(true, false);
  DriverAndBanner(t);
  return t;
}
const std::string kStartup = Started(true, false).screen();

std::string Record(std::string_view voice, std::string_view data) {
  std::mt19937 rng(1493);
  std::string bytes(kExitInfoSize, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  auto put = [&](ExitInfoField f, std::string_view v) {
    bytes[f.offset] = static_cast<char>(v.size());
    bytes.replace(f.offset + 1, v.size(), v);
  };
  put(kVoicePhone, voice);
  put(kDataPhone, data);
  return bytes;
}

std::string DropFile(std::string_view port, std::string_view ansi) {
  return "The Grendel BBS\r\nAda\r\nLovelace\r\n" + std::string(port) +
         "\r\n38400\r\n0\r\nJoe\r\nUser\r\nAnytown\r\n" + std::string(ansi) + "\r\n50\r\n45\r\n";
}

int g_previous_calls = 0;
platform::FailureLocation g_previous_saw{};
std::string g_previous_screen;

void PreviousExitProc() {
  ++g_previous_calls;
  g_previous_saw = platform::EndingRun().where;
  g_previous_screen = static_cast<platform::SimPlatform&>(platform::Sys()).Screen();
}

class MainSequenceTest : public simtest::SimFixture {
 protected:
  void WriteNode(std::string_view port = "COM0", std::string_view ansi = "0") {
    WriteFile("EXITINFO.BBS", Record("555-123-4567", "555-765-4321"));
    WriteFile("GRDV.CFG", ".\r\n.\r\n");
    WriteFile("PHONENUM.CTL", "976-\r\n");
    WriteFile("dorinfo1.def", DropFile(port, ansi));
  }
  int RunDoor() {
    return Run([] { RunMainSequence(); });
  }
};

TEST_F(MainSequenceTest, LocalRunWithoutColour) {
  WriteNode("COM0", "0");
  std::string record = ReadFile("EXITINFO.BBS");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), WholeRun(true, false).screen());
  EXPECT_EQ(Sim().FinishedCode(), 0);
  // Read, never written: two good numbers change nothing.
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
  EXPECT_EQ(Sim().OpenFiles(), 0);
  EXPECT_EQ(Sim().LinkOutput(0), "");
}

TEST_F(MainSequenceTest, LocalRunWithColour) {
  WriteNode("COM0", "1");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen(), WholeRun(true, true).screen());
}

TEST_F(MainSequenceTest, RemoteRunSendsTheColourFirstAndKeepsStartupLocal) {
  WriteNode("COM1", "1");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().LinkOutput(0), WholeRun(false, true).caller());
  EXPECT_EQ(Sim().Screen(), WholeRun(false, true).screen());
  for (int port = 1; port < 4; ++port) EXPECT_EQ(Sim().LinkOutput(port), "");
}

TEST_F(MainSequenceTest, RemoteRunWithoutColourSendsNoSequence) {
  WriteNode("COM3", "0");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().LinkOutput(2), WholeRun(false, false).caller());
  EXPECT_EQ(Sim().Screen(), WholeRun(false, false).screen());
}

TEST_F(MainSequenceTest, NodeFilesAreFoundWhateverTheirCase) {
  WriteFile("exitinfo.bbs", Record("555-123-4567", "555-765-4321"));
  WriteFile("grdv.cfg", ".\r\n.\r\n");
  WriteFile("phonenum.ctl", "976-\r\n");
  WriteFile("DORINFO1.DEF", DropFile("COM0", "0"));
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen(), WholeRun(true, false).screen());
}

TEST_F(MainSequenceTest, NoDriverStopsBeforeAnythingElse) {
  WriteNode();
  Sim().SetDriver(0, false);
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen(), screenmodel::kFossilNotDetected);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
}

TEST_F(MainSequenceTest, DriverIsAskedOnComOneWhateverTheDropFileSays) {
  for (const char* port : {"COM2", "COM0"}) {
    SCOPED_TRACE(port);
    WriteNode(port, "1");
    Sim().ClearCaptures();
    Sim().SetDriver(0, false);
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(Sim().Screen(), screenmodel::kFossilNotDetected);
  }
  // A driver on COM1 alone passes the check.
  Sim().SetDriver(0, true);
  for (int port = 1; port < 4; ++port) Sim().SetDriver(port, false);
  Sim().ClearCaptures();
  WriteNode("COM0", "0");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen(), WholeRun(true, false).screen());
}

TEST_F(MainSequenceTest, MissingExitInfoStopsWithSevenBeforeTheConfiguration) {
  // GRDV.CFG is missing too, and never looked at.
  WriteFile("dorinfo1.def", DropFile("COM0", "0"));
  EXPECT_EQ(RunDoor(), 7);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), UpToTheBanner().LocalRaw(screenmodel::kExitInfoMissing).screen());
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
}

TEST_F(MainSequenceTest, MissingConfigurationAndDropFileStopWithZero) {
  WriteFile("EXITINFO.BBS", Record("555-123-4567", "555-765-4321"));
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen(), UpToTheBanner().LocalRaw(screenmodel::kConfigMissing).screen());
}

TEST_F(MainSequenceTest, MissingDropFileStopsWithFiveAfterTheEcho) {
  WriteNode();
  std::filesystem::remove(HostPath("dorinfo1.def"));
  EXPECT_EQ(RunDoor(), 5);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), kStartup);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(MainSequenceTest, StartupFileFailuresEndThroughTheReport) {
  // How many reads GRDV.CFG takes, so a failure can be aimed at the drop
  // file's first read.
  WriteNode();
  std::filesystem::remove(HostPath("dorinfo1.def"));
  ASSERT_EQ(RunDoor(), 5);
  int config_reads = Sim().FileCalls(SimFileOp::kRead);
  WriteNode();

  const std::string banner = UpToTheBanner().screen();
  const struct {
    const char* name;
    SimFileOp op;
    int nth;
    std::string before;
    int code, segment, offset;
  } cases[] = {
      {"GRDV.CFG open", SimFileOp::kOpen, 1, banner, 102, 2, 1},
      {"GRDV.CFG read", SimFileOp::kRead, 1, banner, 100, 2, 2},
      {"dorinfo1.def open", SimFileOp::kOpen, 2, kStartup, 102, 3, 1},
      {"dorinfo1.def read", SimFileOp::kRead, config_reads + 1, kStartup, 100, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearCaptures();
    Sim().FailFile(c.op, FileError::kIo, c.nth);
    EXPECT_EQ(RunDoor(), c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(Sim().Screen(), c.before + RunTimeFailure(c.code, c.segment, c.offset));
    EXPECT_EQ(Sim().FinishedCode(), c.code);
  }
}

TEST_F(MainSequenceTest, ShortExitInfoEndsThroughTheReportWithNothingWritten) {
  WriteNode("COM0", "0");
  std::string short_record = Record("555-123-4567", "555-765-4321").substr(0, 1000);
  WriteFile("EXITINFO.BBS", short_record);
  EXPECT_EQ(RunDoor(), 100);
  Transcript want = Started(true, false);
  PhoneCheckHeader(want);
  EXPECT_EQ(Sim().Screen(), want.screen() + RunTimeFailure(100, 1, 2));
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), short_record);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
}

TEST_F(MainSequenceTest, ReplacedNumberIsWrittenBackAndItsFailuresEndTheRun) {
  // The data number is malformed: the caller types ten digits and confirms.
  const std::string record = Record("555-123-4567", "555-12");
  struct Case {
    const char* name;
    SimFileOp op;
    int nth;  // counted over the whole run
    int code, offset;
    bool written;  // the record reached the file before the failure
  };
  // The write-back is the run's only seek, write and flush to disk.
  const Case cases[] = {
      {"no failure", SimFileOp::kWrite, 0, 0, 0, true},
      {"seek", SimFileOp::kSeek, 1, 105, 4, false},
      {"write", SimFileOp::kWrite, 1, 101, 3, false},
      {"flush to disk", SimFileOp::kSync, 1, 101, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteNode("COM0", "0");
    WriteFile("EXITINFO.BBS", record);
    Sim().ClearCaptures();
    Sim().ScriptKeys("5559876543\r\r");
    if (c.nth > 0) Sim().FailFile(c.op, FileError::kIo, c.nth);
    int code = RunDoor();
    EXPECT_EQ(code, c.code);
    // Only the data number's length byte and characters may change.
    std::string expected = record;
    if (c.written) {
      expected[kDataPhone.offset] = 12;
      expected.replace(kDataPhone.offset + 1, 12, "555-987-6543");
    }
    EXPECT_TRUE(ReadFile("EXITINFO.BBS") == expected);
    if (c.code == 0) {
      Transcript end(true, false);
      PhonesVerified(end);
      Closing(end, "The Grendel BBS");
      EXPECT_TRUE(Sim().Screen().ends_with(end.screen()));
    } else {
      EXPECT_TRUE(Sim().Screen().ends_with("Y\r\n" + RunTimeFailure(c.code, 1, c.offset)))
          << Sim().Screen();
    }
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

// A run starts from the screening state's defaults, whatever a run before
// it in the same process left there: no notice for a listed number before
// the first search, no step noted as left out, no end taken for a normal
// one before the last line.
TEST_F(MainSequenceTest, ARunStartsFromTheScreeningDefaultsWhateverAnEarlierOneLeft) {
  Sim().SetRunLog(true);
  WriteNode("COM0", "0");
  WriteFile("EXITINFO.BBS", Record("555-123-4567", "555-12"));
  Screening.PhoneNotListed = false;
  Screening.SkippedSteps = kSkippedHandle | kSkippedBirthDate;
  Screening.KeptRecordWanted = true;
  Sim().ScriptKeys("5559876543\r\r");
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(Sim().Screen().find(screenmodel::kListedMessage), std::string::npos) << Sim().Screen();
  ASSERT_EQ(Sim().RunLogLines().size(), 1u);
  EXPECT_EQ(Sim().RunLogLines()[0].find("skipped="), std::string::npos) << Sim().RunLogLines()[0];
  EXPECT_NE(Sim().RunLogLines()[0].find("exit=0 normal end"), std::string::npos);

  // The run above reached its last line; this one ends early with 0.
  ASSERT_TRUE(Screening.RunCompleted);
  std::filesystem::remove(HostPath("GRDV.CFG"));
  Sim().ClearCaptures();
  ASSERT_EQ(RunDoor(), 0);
  ASSERT_EQ(Sim().RunLogLines().size(), 2u);
  EXPECT_EQ(Sim().RunLogLines()[1].find("normal end"), std::string::npos) << Sim().RunLogLines()[1];
}

TEST_F(MainSequenceTest, StepsRunInOrderEachOnTheRecordTheOneBeforeLeft) {
  // A replaced data number, a handle, a birth date and a flag code: each
  // step reads the record afresh, so the file ends with all four changes.
  WriteNode("COM0", "0");
  std::string record = Record("555-123-4567", "555-12");
  record[kHandle.offset] = 0;
  record[kBirthDate.offset] = 0;
  record[kAccessFlagsOffset + 2] = static_cast<char>(0xFF);
  WriteFile("EXITINFO.BBS", record);
  std::string other_user(253, ' ');
  other_user.replace(0, 9,
                     "\x08"
                     "Darkstar");
  WriteFile("USERSXI.BBS", other_user);
  Sim().SetParams({"c5", "/b", "/h"});
  Sim().ScriptKeys(
      "5559876543\r"
      "night owl\r\r"
      "070476\r");
  EXPECT_EQ(RunDoor(), 0);

  Transcript want = Started(true, false);
  PhoneCheckHeader(want);
  VoiceLine(want, "555-123-4567");
  DataLine(want, "555-12");
  InvalidData(want);
  Attempt(want, "5559876543", 'Y');
  PhonesVerified(want);
  HandleCheckHeader(want);
  HandleAttempt(want, "NIGHT OWL", HandleEnd::kAccepted);
  BirthDateHeader(want);
  DateAttempt(want, "070476", 'Y');
  Closing(want, "The Grendel BBS");
  EXPECT_EQ(Sim().Screen(), want.screen());

  std::string expected = record;
  expected[kDataPhone.offset] = 12;
  expected.replace(kDataPhone.offset + 1, 12, "555-987-6543");
  expected[kHandle.offset] = 9;
  expected.replace(kHandle.offset + 1, 9, "Night Owl");
  expected[kBirthDate.offset] = 8;
  expected.replace(kBirthDate.offset + 1, 8, "07-04-76");
  expected[kAccessFlagsOffset + 2] = static_cast<char>(0xEF);
  EXPECT_TRUE(ReadFile("EXITINFO.BBS") == expected);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 4);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(MainSequenceTest, ExitHandlerHandsOnToTheProcedureBeforeIt) {
  WriteNode();
  g_previous_calls = 0;
  EXPECT_EQ(Run([] {
              platform::SetExitProc(PreviousExitProc);
              RunMainSequence();
            }),
            0);
  EXPECT_EQ(g_previous_calls, 1);

  // After a failure the report is out and the location is cleared before
  // the earlier procedure runs.
  Sim().ClearCaptures();
  Sim().FailFile(SimFileOp::kOpen, FileError::kIo);
  EXPECT_EQ(Run([] {
              platform::SetExitProc(PreviousExitProc);
              RunMainSequence();
            }),
            102);
  EXPECT_EQ(g_previous_calls, 2);
  EXPECT_EQ(g_previous_saw.segment, 0);
  EXPECT_EQ(g_previous_saw.offset, 0);
  EXPECT_TRUE(g_previous_screen.ends_with(RunTimeFailure(102, 2, 1)));
}

TEST_F(MainSequenceTest, ReportShowsTheLocationUnsigned) {
  EXPECT_EQ(Run([] {
              platform::SetExitProc(ExitHandler);
              platform::RunFailure(217, {65535, 40000});
            }),
            217);
  EXPECT_EQ(Sim().Screen(), RunTimeFailure(217, 65535, 40000));
}

TEST_F(MainSequenceTest, FailingScreenKeepsTheFirstFailuresCode) {
  WriteNode("COM0", "0");
  // Every screen write fails: the start-up messages are not checked, the
  // first door output is, and the report that follows cannot be written.
  Sim().FailScreen(1);
  EXPECT_EQ(RunDoor(), 101);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(Sim().FinishedCode(), 101);
  EXPECT_EQ(Sim().Screen(), "");
}

}  // namespace

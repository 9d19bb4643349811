// The record's write-backs in whole runs on the simulated machine: each
// reads the record afresh, under the lock, in the open it writes in, and
// changes only its own field, so what another program changed while the
// caller sat at a prompt stays; a write-back that a file-size limit would
// cut short is not begun; and the run log tells what the file holds, not
// what was meant and not what others did.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "hostfiles/exitinfo_record.h"
#include "platform/exit_codes.h"
#include "screening/main_sequence.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using simtest::At;
using simtest::PutField;

constexpr const char* kNode = "EXITINFO.BBS";
constexpr std::int64_t kSecond = simtest::kSecondMs;

// The whole run's keys, each answer a few seconds after the one before, so
// that a change can come while the caller sits at a question.
struct Moment {
  std::int64_t at;
  const char* keys;
};
const std::int64_t kStart = At(10, 0, 0);
const Moment kAnswers[] = {
    {kStart, "5559876543"},         // the data number's replacement
    {kStart + 10 * kSecond, "\r"},  // "Is this correct?"
    {kStart + 20 * kSecond, "night owl\r"},
    {kStart + 30 * kSecond, "\r"},  // "Correct?" for the handle
    {kStart + 40 * kSecond, "070476"},
    {kStart + 50 * kSecond, "\r"},  // "Correct?" for the date
};
// While the caller sits at each question.
const std::int64_t kAtPhoneQuestion = kStart + 5 * kSecond;
const std::int64_t kAtHandleQuestion = kStart + 25 * kSecond;
const std::int64_t kAtDateQuestion = kStart + 45 * kSecond;

class RecordWriteBackTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // A malformed data number, no handle, no date, A1 set; every other
    // byte arbitrary.
    host_ = simtest::ArbitraryBytes(kExitInfoSize, 1493);
    PutField(host_, kVoicePhone, "218-555-0142");
    PutField(host_, kDataPhone, "218-555-017");
    PutField(host_, kHandle, "");
    PutField(host_, kBirthDate, "");
    host_[kAccessFlagsOffset] = 0x05;      // A1, A3
    host_[kAccessFlagsOffset + 3] = 0x00;  // D8 clear
    WriteFile(kNode, host_);
    WriteFile("GRDV.CFG", ".\r\n.\r\n");
    WriteFile("PHONENUM.CTL", "976-\r\n");
    WriteFile("dorinfo1.def",
              "The Grendel BBS\r\nAda\r\nLovelace\r\nCOM0\r\n38400\r\n0\r\nJoe\r\nUser\r\n"
              "Anytown\r\n0\r\n50\r\n45\r\n");
    Sim().SetParams({"a1", "/H", "/B"});
    Sim().SetRunLog(true);
    for (const Moment& m : kAnswers) Sim().ScriptKeys(m.keys, m.at);
  }

  int RunDoor() {
    return Run([] { RunMainSequence(); });
  }

  // What another program (the sysop's grdv-record set) does to the record
  // on the disk: a voice number, the flag D8 and a byte no field of the
  // door's holds.
  static void OthersChange(std::string& record) {
    PutField(record, kVoicePhone, "612-555-0199");
    record[kAccessFlagsOffset + 3] = static_cast<char>(0x80);
    record[10] = 'Z';
  }
  void ChangeOnDisk() {
    std::string record = ReadFile(kNode);
    OthersChange(record);
    WriteFile(kNode, record);
  }

  // The record after every step of the run, from `before`.
 public:
  static std::string AfterEveryStep(std::string before) {
    PutField(before, kDataPhone, "555-987-6543");
    PutField(before, kHandle, "Night Owl");
    PutField(before, kBirthDate, "07-04-76");
    before[kAccessFlagsOffset] = static_cast<char>(before[kAccessFlagsOffset] & ~1);
    return before;
  }

 protected:
  // The run log's one line from its changed= on.
  std::string LogTail() {
    if (Sim().RunLogLines().size() != 1)
      return "<" + std::to_string(Sim().RunLogLines().size()) + " lines>";
    const std::string& line = Sim().RunLogLines()[0];
    std::size_t at = line.find(" changed=");
    return at == std::string::npos ? line : line.substr(at);
  }

  std::string host_;
};

struct ChangeCase {
  const char* name;
  std::int64_t at;
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class ChangeMeanwhileTest : public RecordWriteBackTest,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeMeanwhileTest, AChangeMadeWhileTheCallerSitsAtAQuestionStays) {
  Sim().ScriptAction([this] { ChangeOnDisk(); }, GetParam().at);
  EXPECT_EQ(RunDoor(), 0) << Sim().Screen();
  std::string expected = host_;
  OthersChange(expected);
  EXPECT_EQ(ReadFile(kNode), AfterEveryStep(expected));
  // The log tells the run's own changes, not the other program's voice
  // number; A1 is the run's, D8 is no flag it cleared.
  EXPECT_EQ(LogTail(),
            " changed=data-phone,handle:\"Night Owl\",birth-date cleared=A1 exit=0 normal end\n");
}

INSTANTIATE_TEST_SUITE_P(Questions, ChangeMeanwhileTest,
                         ::testing::Values(ChangeCase{"AtThePhoneQuestion", kAtPhoneQuestion},
                                           ChangeCase{"AtTheHandleQuestion", kAtHandleQuestion},
                                           ChangeCase{"AtTheDateQuestion", kAtDateQuestion}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordWriteBackTest, EveryWriteBackReadsWritesAndFlushesUnderTheLock) {
  EXPECT_EQ(RunDoor(), 0) << Sim().Screen();
  EXPECT_EQ(ReadFile(kNode), AfterEveryStep(host_));
  // Four write-backs: phone, handle, birth date, flag. Each takes the lock
  // once and holds it over its fresh read, its write and its flush; the
  // steps' first reads need none.
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kLock), 4);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 4);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kWrite), 4);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kSync), 4);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kRead), 4);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kClose), 4);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

// The ways a write-back can fail, at the first one (the phone step's), and
// what the file and the log's changed= hold after each.
struct FailCase {
  const char* name;
  std::function<void(platform::SimPlatform&)> fault;
  int code, offset;
  std::string (*file)(const std::string& host);
  const char* changed;
};
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Untouched(const std::string& host) {
  return host;
}
std::string PhoneWritten(const std::string& host) {
  std::string record = host;
  PutField(record, kDataPhone, "555-987-6543");
  return record;
}
// The first 325 bytes of the phone step's write-back, the rest as it was:
// the data number cut in two.
std::string StoppedAt325(const std::string& host) {
  return PhoneWritten(host).substr(0, 325) + host.substr(325);
}
std::string Finished(const std::string& host) {
  return RecordWriteBackTest::AfterEveryStep(host);
}

class FailedWriteBackTest : public RecordWriteBackTest,
                            public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedWriteBackTest, TheFileIsWholeOrUntouchedAndTheLogTellsWhatItHolds) {
  const FailCase& c = GetParam();
  c.fault(Sim());
  ASSERT_EQ(RunDoor(), c.code) << Sim().Screen();
  EXPECT_EQ(ReadFile(kNode), c.file(host_));
  EXPECT_EQ(Sim().OpenFiles(), 0);
  std::string ending =
      c.code == 0 ? "cleared=A1 exit=0 normal end"
                  : "cleared=none exit=" + std::to_string(c.code) +
                        " run-time failure, segment 1 offset " + std::to_string(c.offset) +
                        " reason=\"Run-time error occurred, Exitcode = " + std::to_string(c.code) +
                        ", Segment: 1, Offset: " + std::to_string(c.offset) + "\"";
  EXPECT_EQ(LogTail(), std::string(" changed=") + c.changed + " " + ending + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedWriteBackTest,
    ::testing::Values(
        // A limit inside the record: refused before the first byte.
        FailCase{"FileSizeLimitInsideTheRecord",
                 [](platform::SimPlatform& sim) { sim.SetFileSizeLimit(940); }, 101, 3, Untouched,
                 "none"},
        FailCase{"FileSizeLimitAtTheRecordsEnd",
                 [](platform::SimPlatform& sim) { sim.SetFileSizeLimit(kExitInfoSize); }, 0, 0,
                 Finished, "data-phone,handle:\"Night Owl\",birth-date"},
        // A disk that fails in the middle of the write: the record as read
        // goes back; when that fails too, what landed is told.
        FailCase{"WriteStopsPartway", [](platform::SimPlatform& sim) { sim.FailWritePartway(325); },
                 101, 3, Untouched, "none"},
        FailCase{"WriteStopsPartwayAndCannotBeUndone",
                 [](platform::SimPlatform& sim) {
                   sim.FailWritePartway(325);
                   sim.FailFile(SimFileOp::kWrite, FileError::kIo, 2);
                 },
                 101, 3, StoppedAt325, "data-phone"},
        FailCase{
            "WriteFails",
            [](platform::SimPlatform& sim) { sim.FailFile(SimFileOp::kWrite, FileError::kIo); },
            101, 3, Untouched, "none"},
        // The record is in the file; only the flush to disk failed.
        FailCase{"FlushToDiskFails",
                 [](platform::SimPlatform& sim) { sim.FailFile(SimFileOp::kSync, FileError::kIo); },
                 101, 5, PhoneWritten, "data-phone"},
        FailCase{"LockRefused",
                 [](platform::SimPlatform& sim) { sim.FailFile(SimFileOp::kLock, FileError::kIo); },
                 102, 8, Untouched, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holds the record's lock from before the phone step's
// write-back (a sysop's tool that was stopped, a door that hangs): the
// door waits for it as for a key, on a remote run, so what ends a key wait
// ends this wait too, with nothing written and the file closed; a lock let
// go meanwhile is taken and the run goes on.
struct HeldCase {
  const char* name;
  // What happens while the door waits (it reaches the write-back at 10:00:10).
  std::function<void(platform::SimPlatform&, const std::function<void()>& let_go)> meanwhile;
  int code;
  const char* ending;  // the run log's line from exit= on
};
void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldLockTest : public RecordWriteBackTest, public ::testing::WithParamInterface<HeldCase> {
 protected:
  void SetUp() override {
    RecordWriteBackTest::SetUp();
    // COM1, two minutes left: the first check counts one, the next minute
    // the other.
    WriteFile("dorinfo1.def",
              "The Grendel BBS\r\nAda\r\nLovelace\r\nCOM1\r\n38400\r\n0\r\nJoe\r\nUser\r\n"
              "Anytown\r\n0\r\n50\r\n2\r\n");
    Sim().ScriptAction([this] { Hold(); }, kAtPhoneQuestion);
  }
  void TearDown() override {
    LetGo();
    RecordWriteBackTest::TearDown();
  }
  void Hold() {
    holder_ = open(HostPath(kNode).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(flock(holder_, LOCK_EX), 0);
  }
  void LetGo() {
    if (holder_ >= 0) close(holder_);
    holder_ = -1;
  }

  int holder_ = -1;
};

TEST_P(HeldLockTest, TheWaitForTheLockEndsAsAKeyWaitDoes) {
  const HeldCase& c = GetParam();
  c.meanwhile(Sim(), [this] { LetGo(); });
  ASSERT_EQ(RunDoor(), c.code) << Sim().Screen();
  EXPECT_GE(Sim().LockWaits(), 1) << "the lock was never waited for";
  EXPECT_EQ(Sim().OpenFiles(), 0);
  if (c.code == platform::kExitNormal) {
    EXPECT_EQ(ReadFile(kNode), AfterEveryStep(host_));
  } else {
    EXPECT_EQ(ReadFile(kNode), host_) << "written after the lock wait ended the run";
    EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
  }
  const std::string tail = LogTail();
  const std::size_t exit_at = tail.find("exit=");
  EXPECT_EQ(exit_at == std::string::npos ? tail : tail.substr(exit_at), c.ending);
  // Whatever woke the door's last sleep is what ended it: the wait slept
  // on its ends alone, never on input it would not take.
  for (const auto& wait : Sim().Waits()) {
    if (wait.what != platform::WaitFor::kNothing) continue;
    EXPECT_NE(wait.reason, platform::WakeReason::kLinkInput);
    EXPECT_NE(wait.reason, platform::WakeReason::kLocalKey);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HeldLockTest,
    ::testing::Values(
        HeldCase{"StopSignal",
                 [](platform::SimPlatform& sim, const auto&) {
                   sim.ScriptSignal(kStart + 14 * kSecond);
                 },
                 platform::kExitCarrierLost, "exit=1 stop signal reason=\"stop signal\"\n"},
        HeldCase{
            "CarrierLost",
            [](platform::SimPlatform& sim, const auto&) {
              sim.ScriptCarrierDrop(0, kStart + 14 * kSecond);
            },
            platform::kExitCarrierLost,
            "exit=1 carrier lost or link not opened reason=\"carrier lost or link not opened\"\n"},
        HeldCase{"TimeRunsOut", [](platform::SimPlatform&, const auto&) {},
                 platform::kExitTimeUsedUp,
                 "exit=2 minutes left used up reason=\"minutes left used up\"\n"},
        HeldCase{"ClockSetForward",
                 [](platform::SimPlatform& sim, const auto&) {
                   sim.ScriptClockSet(kStart + 14 * kSecond, At(11, 30, 30));
                 },
                 platform::kExitTimeUsedUp,
                 "exit=2 minutes left used up reason=\"minutes left used up\"\n"},
        HeldCase{"LetGoMeanwhile",
                 [](platform::SimPlatform& sim, const std::function<void()>& let_go) {
                   sim.ScriptAction(let_go, kStart + 14 * kSecond);
                 },
                 platform::kExitNormal, "exit=0 normal end\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

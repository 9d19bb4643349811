// Every file call of a whole run, failed in turn. A run of `A1 /H /B` on
// each kind of record (the host's 1493-byte EXITINFO.BBS, its 903-byte
// QuickBBS one, a record GRDV_USERS keeps beside its USERSXI.BBS, and one
// it makes on the caller's first run) is made again and again on a fresh
// node, its nth file call failing, for n = 1, 2, 3 ... until a run makes
// fewer calls than n; once for each kind of failure the simulated machine
// offers. Whatever call fails and however:
//   - the run ends with a code of the exit-code table (a run-time
//     failure's with its report) and appends one run-log line, which tells
//     that code;
//   - no file is left open;
//   - the record is whole, in one of the states the steps leave: as it was,
//     or with the phone step, the handle step, the birth-date step and the
//     flag step applied in that order, each whole; the log tells that state;
//   - every other file is as it was, and none is left behind;
//   - the door's USERSXI.BBS has whole records only, the other callers' as
//     they were, and the caller's handle there is the one in their record;
//   - the run in which no call fails is the whole run, to its normal end.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/usersxi_file.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/io_check.h"
#include "screening/main_sequence.h"
#include "tests/support/sim_platform.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::SimFault;
using platform::SimFileOp;
using simtest::ArbitraryBytes;
using simtest::HostEntry;
using simtest::KeptEntry;
using simtest::PutField;

namespace fs = std::filesystem;

// A record file that is not there.
const std::string kAbsent = "<no file>";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A string field of a raw record, as the door reads it.
std::string FieldOf(const std::string& record, ExitInfoField field) {
  if (record.size() < field.offset + 1 + field.capacity) return "";
  std::size_t length = static_cast<unsigned char>(record[field.offset]);
  if (length > field.capacity) length = field.capacity;
  return record.substr(field.offset + 1, length);
}

// ---- The kinds of record ---------------------------------------------------------

// What a run works on and what it may leave.
struct Scenario {
  const char* name = "";
  std::map<std::string, std::string> files;  // the node before the run
  std::vector<std::string> params;
  std::string record;  // the record's path
  std::string keys;    // the caller's, on `port`
  int port = 1;
  bool kept = false;  // GRDV_USERS is "users"
  // The record after each step, from none on, and what the run log's
  // changed= and cleared= say of each.
  std::vector<std::string> states;
  std::vector<std::string> logged;
};

const std::string kKeptUsers = "users/USERSXI.BBS";
const std::string kOwner = "user-17.bbs";
const std::string kOtherCaller = KeptEntry("Red Baron", "user-18.bbs");

// What every node holds besides the record and the drop file: the control
// files, the host's list of handles and the text screens, so that their
// calls are swept too.
std::map<std::string, std::string> CommonFiles() {
  return {
      {"GRDV.CFG", "CTL\r\nHOST\r\n"},
      {"CTL/PHONENUM.CTL", "976-\r\n"},
      {"CTL/TRASHCAN.CTL", "admin\r\n"},
      {"HOST/USERSXI.BBS", HostEntry("Darkstar", 1) + HostEntry("Jo", 2)},
      {"VPHONE.TXT", "Your voice number, please.\r\n"},
      {"DPHONE.TXT", "Your data number, please.\r\n"},
      {"handle.txt", "Choose a handle.\r\n"},
      {"bday.txt", "Your birth date.\r\n"},
  };
}

std::string DorInfo() {
  return Lines({"The Grendel BBS", "Ada", "Lovelace", "COM2", "38400", "0", "CAROL", "CALLER",
                "Anytown", "0", "50", "45"});
}

// door32.sys of caller 17 on the door's standard input and output.
std::string Door32() {
  return Lines(
      {"2", "0", "38400", "Mystic BBS", "17", "Carol Caller", "Caz", "20", "60", "0", "1"});
}

// The record with a malformed data number, no handle, no birth date and A1
// set, from `bytes`.
std::string Unscreened(std::string bytes) {
  PutField(bytes, kVoicePhone, "218-555-0142");
  PutField(bytes, kDataPhone, "218-555-017");
  if (bytes.size() == kExitInfoSize) {
    PutField(bytes, kHandle, "");
    PutField(bytes, kBirthDate, "");
  }
  bytes[kAccessFlagsOffset] = 0x05;  // A1, A3
  return bytes;
}

const char* const kFullKeys = "5559876543\rnight owl\r\r070476\r";
const std::vector<std::string> kFullLog = {
    " changed=none cleared=none",
    " changed=data-phone cleared=none",
    " changed=data-phone,handle:\"Night Owl\" cleared=none",
    " changed=data-phone,handle:\"Night Owl\",birth-date cleared=none",
    " changed=data-phone,handle:\"Night Owl\",birth-date cleared=A1",
};

// The states of a record on which every step runs: the data number, the
// handle, the birth date, A1.
std::vector<std::string> FullStates(const std::string& before) {
  std::vector<std::string> states = {before};
  std::string r = before;
  PutField(r, kDataPhone, "555-987-6543");
  states.push_back(r);
  PutField(r, kHandle, "Night Owl");
  states.push_back(r);
  PutField(r, kBirthDate, "07-04-76");
  states.push_back(r);
  r[kAccessFlagsOffset] = static_cast<char>(r[kAccessFlagsOffset] & ~1);
  states.push_back(r);
  return states;
}

// A run of A1 /H /B on `record` with the caller's `keys` on `port`.
Scenario Base(const char* name, std::string record, std::string keys, int port, bool kept) {
  Scenario s;
  s.name = name;
  s.files = CommonFiles();
  s.params = {"A1", "/H", "/B"};
  s.record = std::move(record);
  s.keys = std::move(keys);
  s.port = port;
  s.kept = kept;
  return s;
}

Scenario HostRecord() {
  Scenario s = Base("HostRecord", "EXITINFO.BBS", kFullKeys, 1, false);
  const std::string record = Unscreened(ArbitraryBytes(kExitInfoSize, 1493));
  s.files["EXITINFO.BBS"] = record;
  s.files["dorinfo1.def"] = DorInfo();
  s.states = FullStates(record);
  s.logged = kFullLog;
  return s;
}

// The 903-byte record: the handle and birth-date steps are left out.
Scenario QuickBbsRecord() {
  Scenario s = Base("QuickBbsRecord", "EXITINFO.BBS", "5559876543\r", 1, false);
  const std::string record = Unscreened(ArbitraryBytes(kQuickBbsExitInfoSize, 903));
  s.files["EXITINFO.BBS"] = record;
  s.files["dorinfo1.def"] = DorInfo();
  std::string r = record;
  s.states.push_back(r);
  PutField(r, kDataPhone, "555-987-6543");
  s.states.push_back(r);
  r[kAccessFlagsOffset] = static_cast<char>(r[kAccessFlagsOffset] & ~1);
  s.states.push_back(r);
  s.logged = {" changed=none cleared=none", " changed=data-phone cleared=none",
              " changed=data-phone cleared=A1"};
  return s;
}

// A record GRDV_USERS keeps from an earlier run, beside a USERSXI.BBS with
// another caller's handle in it.
Scenario KeptRecord() {
  Scenario s = Base("KeptRecord", "users/" + kOwner, kFullKeys, 0, true);
  const std::string record = Unscreened(std::string(kExitInfoSize, '\0'));
  s.files["users/" + kOwner] = record;
  s.files[kKeptUsers] = kOtherCaller;
  s.files["door32.sys"] = Door32();
  s.states = FullStates(record);
  s.logged = kFullLog;
  return s;
}

// The caller's first run where GRDV_USERS keeps the records: neither their
// record nor the door's USERSXI.BBS is there yet. Both numbers are asked.
Scenario KeptFirstRun() {
  Scenario s = Base("KeptFirstRun", "users/" + kOwner,
                    "2185550142\r2185550177\rnight owl\r\r070476\r", 0, true);
  s.files["users/"] = "";  // the directory alone
  s.files["door32.sys"] = Door32();
  std::string r(kExitInfoSize, '\0');
  s.states = {kAbsent, r};
  PutField(r, kVoicePhone, "218-555-0142");
  PutField(r, kDataPhone, "218-555-0177");
  s.states.push_back(r);
  PutField(r, kHandle, "Night Owl");
  s.states.push_back(r);
  PutField(r, kBirthDate, "07-04-76");
  s.states.push_back(r);
  s.states.push_back(r);  // A1 was clear: the flag step writes the same bytes
  const std::string phones = " changed=voice-phone,data-phone";
  s.logged = {" changed=none cleared=none",
              " changed=none cleared=none",
              phones + " cleared=none",
              phones + ",handle:\"Night Owl\" cleared=none",
              phones + ",handle:\"Night Owl\",birth-date cleared=none",
              phones + ",handle:\"Night Owl\",birth-date cleared=none"};
  return s;
}

// ---- One run -----------------------------------------------------------------------

const char* FaultName(SimFault fault) {
  switch (fault) {
    case SimFault::kNotFound:
      return "NotFound";
    case SimFault::kNotAFile:
      return "NotAFile";
    case SimFault::kAccessDenied:
      return "AccessDenied";
    case SimFault::kIo:
      return "Io";
    case SimFault::kTooLarge:
      return "TooLarge";
    case SimFault::kExists:
      return "Exists";
    case SimFault::kWritePartway:
      return "WritePartway";
  }
  return "?";
}

const char* OpName(SimFileOp op) {
  static const char* const kNames[platform::kSimFileOps] = {
      "Open",     "Read",          "Write",     "Seek",         "Sync",
      "Close",    "WriteRoom",     "Lock",      "CreateWhole",  "FindFirst",
      "FindNext", "GetCurrentDir", "ChangeDir", "AppendRunLog", "Truncate"};
  return kNames[static_cast<int>(op)];
}

bool TableCode(int code, bool failed) {
  if (!failed) return code >= 0 && code <= 7;
  for (FailureCode c :
       {FailureCode::kReadError, FailureCode::kWriteError, FailureCode::kOpenError,
        FailureCode::kAccessDenied, FailureCode::kCloseError, FailureCode::kSeekError}) {
    if (code == static_cast<int>(c)) return true;
  }
  return false;
}

// The failure report, up to the location, which the run log tells.
std::string ReportHead(int code) {
  return "Run-time error occurred\r\nExitcode = " + std::to_string(code) +
         "\r\nAddress of error:\r\n  Segment: ";
}

// The report's location as the log line has it: "run-time failure,
// segment S offset O" shown as "S\r\n  Offset:  O".
std::string ReportTail(const std::string& line) {
  const std::string mark = "run-time failure, segment ";
  std::size_t at = line.find(mark);
  if (at == std::string::npos) return "<no failure in the log>";
  at += mark.size();
  std::size_t space = line.find(' ', at);
  std::size_t number = line.find(' ', space + 1) + 1;
  return line.substr(at, space - at) +
         "\r\n  Offset:  " + line.substr(number, line.find(' ', number) - number) + "\r\n";
}

// The log line's changed= and cleared=, without the steps it left out.
std::string LoggedState(const std::string& line) {
  std::size_t from = line.find(" changed=");
  std::size_t to = line.find(" exit=");
  if (from == std::string::npos || to == std::string::npos) return line;
  std::string state = line.substr(from, to - from);
  std::size_t skipped = state.find(" skipped=");
  if (skipped != std::string::npos) state.erase(skipped);
  return state;
}

// What one run with its nth file call failing came to.
struct Outcome {
  bool struck = false;  // the nth call was made, and failed
  SimFileOp op = SimFileOp::kOpen;
  int code = -1;
  int calls = 0;
};

class FileFaultSweepTest : public ::testing::TestWithParam<std::tuple<Scenario (*)(), SimFault>> {
 protected:
  void SetUp() override { scenario_ = std::get<0>(GetParam())(); }

  // A fresh node, a fresh machine, one run with call `nth` failing (0:
  // none); every expectation checked.
  Outcome RunWithFailure(int nth) {
    std::string pattern = (fs::temp_directory_path() / "grendavo-sweep-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    for (const auto& [path, bytes] : scenario_.files) Put(path, bytes);
    const std::map<std::string, std::string> before = Snapshot();

    Outcome out;
    {
      platform::SimPlatform sim(scratch_);
      platform::Platform* previous = platform::Install(&sim);
      platform::SetExitProc(nullptr);
      InitDoorState();
      UseHostRecord();
      sim.SetParams(scenario_.params);
      sim.SetRunLog(true);
      if (scenario_.kept) sim.SetSetting(platform::HostSetting::kUsers, "users");
      sim.ScriptLinkInput(scenario_.port, scenario_.keys);
      if (nth > 0) sim.FailFileCall(std::get<1>(GetParam()), nth);
      out.code = platform::RunDoor(RunMainSequence);
      const platform::RunEnd end = platform::EndingRun();
      out.struck = sim.FileCallFailed(&out.op);
      out.calls = sim.AllFileCalls();
      SCOPED_TRACE(Describe(nth, out));
      CheckEnd(sim, end, out);
      CheckFiles(sim, before, out);
      platform::SetExitProc(nullptr);
      platform::Install(previous);
    }
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
    return out;
  }

  const Scenario& Sc() const { return scenario_; }

 private:
  std::string Describe(int nth, const Outcome& out) const {
    std::string text = std::string(Sc().name) + ", call " + std::to_string(nth);
    if (out.struck) text += std::string(" (") + OpName(out.op) + ")";
    return text + " fails: " + FaultName(std::get<1>(GetParam()));
  }

  void Put(const std::string& relative, const std::string& bytes) {
    fs::path path = fs::path(scratch_) / relative;
    if (relative.ends_with('/')) {
      fs::create_directories(path);
      return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
  }

  // Every file of the node, by its path.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[fs::relative(entry.path(), scratch_).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  // The exit code, the report and the one run-log line.
  void CheckEnd(const platform::SimPlatform& sim, const platform::RunEnd& end, const Outcome& out) {
    EXPECT_TRUE(TableCode(out.code, end.failed)) << "exit code " << out.code;
    EXPECT_TRUE(sim.Finished());
    EXPECT_EQ(sim.FinishedCode(), out.code);
    EXPECT_EQ(sim.OpenFiles(), 0);
    if (end.failed) {
      EXPECT_NE(sim.Screen().find(ReportHead(out.code)), std::string::npos) << sim.Screen();
    }
    EXPECT_EQ(sim.RunLogAppends(), 1);
    const bool log_failed = out.struck && out.op == SimFileOp::kRunLog;
    ASSERT_EQ(sim.RunLogLines().size(), log_failed ? 0u : 1u);
    if (log_failed) {
      EXPECT_NE(sim.Screen().find("\xFE Cannot write the run log "), std::string::npos);
      return;
    }
    const std::string& line = sim.RunLogLines()[0];
    EXPECT_NE(line.find(" exit=" + std::to_string(out.code) + " "), std::string::npos) << line;
    if (end.failed) {
      EXPECT_NE(sim.Screen().find(ReportHead(out.code) + ReportTail(line)), std::string::npos)
          << sim.Screen() << line;
    }
    if (!out.struck) {
      EXPECT_EQ(out.code, 0);
      EXPECT_NE(line.find(" exit=0 normal end"), std::string::npos) << line;
    }
  }

  // The record, the door's USERSXI.BBS and every other file.
  void CheckFiles(const platform::SimPlatform& sim,
                  const std::map<std::string, std::string>& before, const Outcome& out) {
    std::map<std::string, std::string> after = Snapshot();
    const auto found = after.find(Sc().record);
    const std::string record = found == after.end() ? kAbsent : found->second;
    std::size_t state = 0;
    while (state < Sc().states.size() && Sc().states[state] != record) ++state;
    ASSERT_LT(state, Sc().states.size()) << "the record is in no state a step leaves";
    if (!out.struck) {
      EXPECT_EQ(record, Sc().states.back()) << "the whole run left the record unfinished";
    }
    if (sim.RunLogLines().size() == 1) {
      // Where two states hold the same bytes, the later one's words count.
      std::string logged = LoggedState(sim.RunLogLines()[0]);
      bool told = false;
      for (std::size_t s = state; s < Sc().states.size() && Sc().states[s] == record; ++s) {
        told = told || logged == Sc().logged[s];
      }
      EXPECT_TRUE(told) << "the log says" << logged << "; the file holds" << Sc().logged[state];
    }
    if (Sc().kept) CheckKeptUsers(after, record);
    // Nothing else was changed, and nothing was left behind.
    for (const auto& [path, bytes] : before) {
      if (path == Sc().record || path == kKeptUsers) continue;
      EXPECT_TRUE(after.count(path) == 1 && after[path] == bytes) << path << " changed";
    }
    for (const auto& [path, bytes] : after) {
      EXPECT_TRUE(before.count(path) == 1 || path == Sc().record || path == kKeptUsers)
          << path << " left behind";
    }
  }

  // Whole records only; the other caller's as it was; the caller's handle
  // there the one in their record.
  void CheckKeptUsers(const std::map<std::string, std::string>& after, const std::string& record) {
    const auto found = after.find(kKeptUsers);
    const std::string list = found == after.end() ? "" : found->second;
    EXPECT_EQ(list.size() % kUsersXiRecordSize, 0u) << "a piece of a record is left at the end";
    const bool other_there = Sc().files.count(kKeptUsers) == 1;
    if (other_there) {
      EXPECT_TRUE(list.starts_with(kOtherCaller)) << "the other caller's entry changed";
    }
    std::string claimed;
    int entries = 0;
    for (std::size_t at = 0; at + kUsersXiRecordSize <= list.size(); at += kUsersXiRecordSize) {
      const std::string entry = list.substr(at, kUsersXiRecordSize);
      std::size_t owner_length = static_cast<unsigned char>(entry[kKeptOwnerOffset]);
      if (entry.substr(kKeptOwnerOffset + 1, owner_length) != kOwner) continue;
      ++entries;
      claimed = entry.substr(1, static_cast<unsigned char>(entry[0]));
    }
    EXPECT_LE(entries, 1) << "the caller has two entries";
    const std::string in_record = record == kAbsent ? "" : FieldOf(record, kHandle);
    EXPECT_EQ(claimed, in_record) << "USERSXI.BBS and the caller's record disagree";
  }

  Scenario scenario_;
  std::string scratch_;
};

TEST_P(FileFaultSweepTest, EveryFileCallOfTheRunFailsInTurn) {
  int calls_of_whole_run = RunWithFailure(0).calls;
  ASSERT_GT(calls_of_whole_run, 0);
  int n = 1;
  for (;; ++n) {
    Outcome out = RunWithFailure(n);
    if (!out.struck) break;
    // A run that fails ends early: it never makes more calls than the
    // whole run.
    ASSERT_LE(n, calls_of_whole_run + 50) << "the runs do not come to an end";
  }
  // Every call of the whole run was failed once.
  EXPECT_GT(n, calls_of_whole_run);
}

Scenario (*const kScenarios[])() = {HostRecord, QuickBbsRecord, KeptRecord, KeptFirstRun};

INSTANTIATE_TEST_SUITE_P(Runs, FileFaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::ValuesIn(platform::kSimFaults)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)().name) + "_" +
                                  FaultName(std::get<1>(info.param));
                         });

}  // namespace

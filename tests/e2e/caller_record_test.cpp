// The caller's record on every host, with the real binary: a Synchronet
// node whose EXITINFO.BBS is the 903-byte QuickBBS record, a door32.sys
// node whose host writes no record and whose caller's record the door
// keeps in GRDV_USERS over two runs, two doors at once choosing one handle
// there, and grdv-record on both kinds of record.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/lock_waiters.h"

namespace e2e {
namespace {

constexpr std::size_t kQuickBbsSize = 903;
constexpr std::size_t kUsersXiRecord = 253;
constexpr std::string_view kMystic = "Mystic BBS v1.12";

std::string UnixLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// door32.sys of a telnet caller on the descriptor the door is passed, with
// ANSI colour, whose record number at the host is `number`.
std::string Door32(int number, std::string_view name = "Carol Caller") {
  return DosLines({"2", std::to_string(kDoorLinkFd), "38400", std::string(kMystic),
                   std::to_string(number), std::string(name), "Caz", "20", "60", "1", "1"});
}

// A record the door keeps: zeros but for the fields given.
std::string KeptRecord(std::string_view voice, std::string_view data, std::string_view handle = "",
                       std::string_view birth_date = "") {
  std::string bytes(kExitInfoSize, '\0');
  auto put = [&](std::size_t offset, std::string_view value) {
    bytes[offset] = static_cast<char>(value.size());
    bytes.replace(offset + 1, value.size(), value);
  };
  put(kVoicePhoneOffset, voice);
  put(kDataPhoneOffset, data);
  put(kHandleOffset, handle);
  put(kBirthDateOffset, birth_date);
  return bytes;
}

// A record of the USERSXI.BBS the door keeps: the handle, then at 36 the
// file name of the caller's record.
std::string KeptEntry(std::string_view handle, std::string_view owner) {
  std::string record(kUsersXiRecord, '\0');
  record[0] = static_cast<char>(handle.size());
  record.replace(1, handle.size(), handle);
  record[36] = static_cast<char>(owner.size());
  record.replace(37, owner.size(), owner);
  return record;
}

struct ToolResult {
  int status = -1;
  std::string out;
};

// grdv-record with `args`, its standard output.
ToolResult RecordTool(const std::vector<std::string>& args) {
  std::string command = GRDV_RECORD_BINARY;
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  ToolResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char block[4096];
  std::size_t n;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) r.out.append(block, n);
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class CallerRecordTest : public NodeTest {
 protected:
  // What the log line says after the caller's name.
  std::string LogTail(const NodeDir& node, std::string_view log) {
    std::string text = node.Read(log);
    std::size_t at = text.find(" changed=");
    return at == std::string::npos ? text : text.substr(at);
  }
};

// ---- Synchronet: the 903-byte QuickBBS record ---------------------------------------

// As Synchronet writes a native door's node: DORINFO1.DEF in upper case,
// its text upper-cased, LF line ends, and EXITINFO.BBS of 903 bytes; with
// "modify user data" it reads the flags back from 361..364.
TEST_F(CallerRecordTest, ASynchronetNodeWithItsQuickBbsRecord) {
  RunOptions o = Remote();
  node_.Remove("dorinfo1.def");
  node_.Write("DORINFO1.DEF", UnixLines({"LAKESIDE RELAY BBS", "SAM", "SYSOP", "COM1", "38400", "0",
                                         "CAROL", "CALLER", "DULUTH, MN", "1", "20", "60"}));
  ExitInfo full("218-555-01", kData);
  full.SetByte(kAccessFlagsOffset, 0x05);  // A1 A3, and no flag of B, C, D
  for (std::size_t group = 1; group < 4; ++group) full.SetByte(kAccessFlagsOffset + group, 0);
  const std::string quick = full.bytes().substr(0, kQuickBbsSize);
  node_.Write("EXITINFO.BBS", quick);
  o.args = {"A1", "/H", "/B"};
  o.extra_env.push_back("GRDV_LOG=grdv.log");
  Door door(node_, o);
  door.Send("2185550142Y");
  int code = door.Finish();

  Transcript t = Started(false);
  PhoneCheckHeader(t);
  VoiceLine(t, "218-555-01");
  InvalidVoice(t);
  Attempt(t, "2185550142", 'Y');
  DataLine(t, kData);
  PhonesVerified(t);
  t.LocalLine("\xFE EXITINFO.BBS of 903 bytes has no handle: /H skipped");
  t.LocalLine("\xFE EXITINFO.BBS of 903 bytes has no birth date: /B skipped");
  Closing(t, "LAKESIDE RELAY BBS");
  EXPECT_EQ(code, 0) << door.Describe();
  EXPECT_EQ(door.caller(), t.caller());
  EXPECT_EQ(door.screen(), t.screen());

  // The new voice number at 332 and A1 cleared at 361, the size as it was.
  std::string want = quick;
  want[kVoicePhoneOffset] = 12;
  want.replace(kVoicePhoneOffset + 1, 12, "218-555-0142");
  want[kAccessFlagsOffset] = 0x04;
  EXPECT_EQ(Record(), want);
  EXPECT_EQ(LogTail(node_, "grdv.log"),
            " changed=voice-phone cleared=A1 skipped=handle,birth-date exit=0 normal end\n");

  // grdv-record reads the record as the door does.
  ToolResult shown = RecordTool({"show", node_.Path("EXITINFO.BBS")});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("voice phone    332  \"218-555-0142\"\n"
                           "access flags   361  A3  (bytes 04 00 00 00)\n"),
            std::string::npos)
      << shown.out;
  ToolResult set = RecordTool({"set", node_.Path("EXITINFO.BBS"), "--handle", "Darkstar"});
  EXPECT_EQ(set.status, 1) << set.out;
  EXPECT_EQ(Record(), want);
}

// ---- door32.sys alone: the record GRDV_USERS keeps ----------------------------------

class KeptRecordTest : public CallerRecordTest {
 protected:
  KeptRecordTest() {
    node_.Remove("dorinfo1.def");
    node_.Remove("EXITINFO.BBS");
  }
  // A caller on the node `node` whose host writes door32.sys alone, with
  // the record number `number`; the records are kept in `kept_`.
  RunOptions Door32Node(const NodeDir& node, int number, std::vector<std::string> args) {
    return Door32Node(node, Door32(number), std::move(args));
  }
  RunOptions Door32Node(const NodeDir& node, const std::string& door32,
                        std::vector<std::string> args) {
    node.Write("door32.sys", door32);
    RunOptions o;
    o.link = Link::kSocketPair;
    o.link_by_drop_file = true;
    o.com[0] = "";
    o.args = std::move(args);
    o.extra_env.push_back("GRDV_USERS=" + kept_.path());
    return o;
  }
  // The start-up up to the first colour, with the kept record's line.
  Transcript StartedKept(const std::string& ctl, const std::string& users, int number, bool made) {
    return StartedKept(ctl, users, KeptPath(number), made);
  }
  Transcript StartedKept(const std::string& ctl, const std::string& users, const std::string& path,
                         bool made) {
    Transcript t(false, true);
    t.LocalRaw(kFossilDetected);
    Banner(t);
    ConfigEcho(t, ctl, users);
    t.LocalLine("\xFE Caller's record     = " + path + (made ? " (new)" : ""));
    t.SetColor(15);
    return t;
  }
  // A first run's blank record: both numbers typed ("2185550142",
  // "2185550177"), each confirmed, and the handle NIGHT OWL chosen.
  static void FirstRunToTheHandle(Transcript& t) {
    PhoneCheckHeader(t);
    VoiceLine(t, "");
    InvalidVoice(t);
    Attempt(t, "2185550142", 'Y');
    DataLine(t, "");
    InvalidData(t);
    Attempt(t, "2185550177", 'Y');
    PhonesVerified(t);
    HandleCheckHeader(t);
    HandlePrompt(t);
    HandleTyped(t, "NIGHT OWL");
    CorrectQuestion(t, "NIGHT OWL", 'Y');
    HandleScan(t);
    HandleStepEnd(t);
  }
  std::string KeptPath(int number) const {
    return kept_.Path("user-" + std::to_string(number) + ".bbs");
  }

  NodeDir kept_;
};

TEST_F(KeptRecordTest, TheFirstRunAsksAndTheSecondShowsWhatTheCallerGave) {
  const std::vector<std::string> args = {"X", "/H", "/B"};
  {
    Door door(node_, Door32Node(node_, 17, args));
    door.Send("2185550142Y2185550177Ynight owl\rY070476Y");
    int code = door.Finish();
    Transcript t = StartedKept(ctl_echo_, users_echo_, 17, true);
    FirstRunToTheHandle(t);
    BirthDateHeader(t);
    BirthDatePrompt(t);
    CorrectQuestion(t, DateEditor(t, "070476"), 'Y');
    Closing(t, kMystic);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
  }
  const std::string record = KeptRecord(kVoice, kData, "Night Owl", "07-04-76");
  EXPECT_EQ(kept_.Read("user-17.bbs"), record);
  EXPECT_EQ(kept_.Read("USERSXI.BBS"), KeptEntry("Night Owl", "user-17.bbs"));
  EXPECT_FALSE(node_.Exists("EXITINFO.BBS"));

  // The same caller again: everything is shown, nothing asked or written.
  kept_.AgeFile("user-17.bbs");
  const struct timespec aged = kept_.ModTime("user-17.bbs");
  {
    Door door(node_, Door32Node(node_, 17, args));
    int code = door.Finish();
    Transcript t = StartedKept(ctl_echo_, users_echo_, 17, false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    HandleCheckHeader(t);
    StoredHandle(t, "Night Owl");
    HandleStepEnd(t);
    BirthDateHeader(t);
    StoredBirthDate(t, "07-04-76");
    Closing(t, kMystic);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
  }
  EXPECT_EQ(kept_.Read("user-17.bbs"), record);
  EXPECT_TRUE(SameTime(kept_.ModTime("user-17.bbs"), aged));

  // grdv-record shows and changes the kept record as EXITINFO.BBS.
  ToolResult shown = RecordTool({"show", KeptPath(17)});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(shown.out, KeptPath(17) +
                           ": EXITINFO.BBS record, 1493 bytes\n"
                           "data phone     319  \"218-555-0177\"\n"
                           "voice phone    332  \"218-555-0142\"\n"
                           "access flags   361  none  (bytes 00 00 00 00)\n"
                           "handle         929  \"Night Owl\"\n"
                           "birth date    1080  \"07-04-76\"\n");
  ToolResult set = RecordTool({"set", KeptPath(17), "--birth-date", "05-17-62"});
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(kept_.Read("user-17.bbs"), KeptRecord(kVoice, kData, "Night Owl", "05-17-62"));
  ToolResult users = RecordTool({"users", kept_.Path("USERSXI.BBS")});
  EXPECT_EQ(users.out, kept_.Path("USERSXI.BBS") + ": USERSXI.BBS, 1 record\n  1  \"Night Owl\"\n");
}

// Two callers whose names are alike for their first 35 characters, on a
// host whose door32.sys gives no record number: over two runs each makes
// and keeps a record of their own, the second asked for their own numbers
// and never shown the first one's.
TEST_F(KeptRecordTest, CallersWhoseNamesDifferAfterThe35thCharacterKeepApart) {
  const std::string alike = "Bartholomew Montgomery-Fitzgerald I";  // 35 characters
  const struct {
    std::string name, file, voice, data;
  } callers[] = {
      {alike + "saac", "name-BARTHOLOMEW_MONTGOMERY-2DFITZGERALD_ISAAC.bbs", "2185550142",
       "2185550177"},
      {alike + "gnatius", "name-BARTHOLOMEW_MONTGOMERY-2DFITZGERALD_IGNATIUS.bbs", "6125550100",
       "6125550111"},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.name);
    Door door(node_, Door32Node(node_, Door32(0, c.name), {"X"}));
    door.Send(c.voice + "Y" + c.data + "Y");
    int code = door.Finish();
    Transcript t = StartedKept(ctl_echo_, users_echo_, kept_.Path(c.file), true);
    PhoneCheckHeader(t);
    VoiceLine(t, "");
    InvalidVoice(t);
    Attempt(t, c.voice, 'Y');
    DataLine(t, "");
    InvalidData(t);
    Attempt(t, c.data, 'Y');
    PhonesVerified(t);
    Closing(t, kMystic);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
  }
  EXPECT_EQ(kept_.Read(callers[0].file), KeptRecord(kVoice, kData));
  EXPECT_EQ(kept_.Read(callers[1].file), KeptRecord("612-555-0100", "612-555-0111"));
}

// GRDV_USERS is a Unix path taken as written: beside a sibling that
// differs only in letter case (and comes first in byte order), and with a
// backslash in its name, the caller's record and the door's USERSXI.BBS go
// into the directory it names, and nowhere else.
TEST_F(KeptRecordTest, GrdvUsersIsTakenAsWritten) {
  for (const char* dir : {"USERS", "users", "a", "a/b", "a\\b"}) kept_.MakeDir(dir);
  for (const std::string dir : {"users", "a\\b"}) {
    SCOPED_TRACE(dir);
    RunOptions o = Door32Node(node_, 17, {"X", "/H"});
    o.extra_env.back() = "GRDV_USERS=" + kept_.Path(dir);
    Door door(node_, o);
    door.Send("2185550142Y2185550177Ynight owl\rY");
    int code = door.Finish();
    Transcript t = StartedKept(ctl_echo_, users_echo_, kept_.Path(dir + "/user-17.bbs"), true);
    FirstRunToTheHandle(t);
    Closing(t, kMystic);
    EXPECT_EQ(code, 0) << door.Describe();
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
    EXPECT_EQ(kept_.Read(dir + "/user-17.bbs"), KeptRecord(kVoice, kData, "Night Owl"));
    EXPECT_EQ(kept_.Read(dir + "/USERSXI.BBS"), KeptEntry("Night Owl", "user-17.bbs"));
  }
  for (const char* other : {"USERS", "a/b"}) {
    EXPECT_TRUE(std::filesystem::is_empty(kept_.Path(other))) << other;
  }
}

// Two callers on two nodes confirm one handle at the same moment: while
// both doors wait for the kept USERSXI.BBS's lock, which the test holds,
// neither can have scanned ahead of the other's write. Exactly one gets
// the handle; the other is told it is taken and chooses again.
TEST_F(KeptRecordTest, TwoDoorsAtOnceChoosingOneHandleGiveItToOne) {
  NodeDir other;
  other.MakeDir("ctl");
  other.MakeDir("users");
  other.Write("ctl/PHONENUM.CTL", "");
  other.Write("GRDV.CFG", ConfigFile(other.path() + "/ctl", other.path() + "/users"));
  kept_.Write("user-17.bbs", KeptRecord(kVoice, kData));
  kept_.Write("user-18.bbs", KeptRecord(kVoice, kData));
  kept_.Write("USERSXI.BBS", "");

  const NodeDir* nodes[2] = {&node_, &other};
  const int numbers[2] = {17, 18};
  std::unique_ptr<Door> doors[2];
  Transcript asked[2] = {Transcript(false, true), Transcript(false, true)};
  for (int i = 0; i < 2; ++i) {
    const NodeDir& node = *nodes[i];
    doors[i] = std::make_unique<Door>(node, Door32Node(node, numbers[i], {"X", "/H"}));
    doors[i]->Send("night owl\r");
    Transcript& t = asked[i];
    t = StartedKept(node.path() + "/ctl\\", node.path() + "/users\\", numbers[i], false);
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    HandleCheckHeader(t);
    HandlePrompt(t);
    HandleTyped(t, "NIGHT OWL");
    t.NewLine().Line(12, "NIGHT OWL").Text(15, "Correct? [Y,n]:");
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(doors[i]->WaitForCaller(asked[i].caller())) << doors[i]->Describe();
  }

  int held = open(kept_.Path("USERSXI.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (auto& door : doors) door->Send("Y");
  for (auto& door : doors) {
    EXPECT_TRUE(e2etest::UntilWaitingForTheLock(door->pid(), kept_.Path("USERSXI.BBS")))
        << "a door never waited for the lock";
  }
  close(held);

  // The one who is told the handle is taken chooses another.
  Transcript won[2] = {asked[0], asked[1]};
  Transcript lost[2] = {asked[0], asked[1]};
  for (int i = 0; i < 2; ++i) {
    won[i].Line(15, "Y");
    HandleScan(won[i]);
    HandleStepEnd(won[i]);
    Closing(won[i], kMystic);
    lost[i].Line(15, "Y");
    HandleScan(lost[i]);
    HandleInUse(lost[i]);
    HandlePrompt(lost[i]);
  }
  int loser = -1;
  for (int i = 0; i < 2 && loser < 0; ++i) {
    if (doors[i]->WaitForCaller(lost[i].caller())) loser = i;
  }
  ASSERT_GE(loser, 0) << doors[0]->Describe() << doors[1]->Describe();
  const int winner = 1 - loser;
  doors[loser]->Send("red baron\rY");
  HandleTyped(lost[loser], "RED BARON");
  CorrectQuestion(lost[loser], "RED BARON", 'Y');
  HandleScan(lost[loser]);
  HandleStepEnd(lost[loser]);
  Closing(lost[loser], kMystic);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(doors[i]->Finish(), 0) << doors[i]->Describe();
    EXPECT_EQ(doors[i]->caller(), (i == winner ? won[i] : lost[i]).caller()) << "door " << i;
  }
  const std::string win_file = "user-" + std::to_string(numbers[winner]) + ".bbs";
  const std::string lose_file = "user-" + std::to_string(numbers[loser]) + ".bbs";
  EXPECT_EQ(kept_.Read(win_file), KeptRecord(kVoice, kData, "Night Owl"));
  EXPECT_EQ(kept_.Read(lose_file), KeptRecord(kVoice, kData, "Red Baron"));
  EXPECT_EQ(kept_.Read("USERSXI.BBS"),
            KeptEntry("Night Owl", win_file) + KeptEntry("Red Baron", lose_file));
}

// Another program holds the lock of the door's USERSXI.BBS (a sysop's
// lister in a pager, a tool stopped with Ctrl-Z) when the caller confirms a
// handle: the host's stop signal and the caller hanging up end the door as
// they end a key wait, with exit code 1 and the run log's line, nothing
// written and the lock never taken.
struct HeldUsersXiCase {
  const char* name;
  void (*end)(Door& door);
  const char* ending;
};
void PrintTo(const HeldUsersXiCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldUsersXiTest : public KeptRecordTest,
                        public ::testing::WithParamInterface<HeldUsersXiCase> {};

TEST_P(HeldUsersXiTest, TheWaitForTheLockEndsAsAKeyWaitDoes) {
  const HeldUsersXiCase& c = GetParam();
  kept_.Write("user-17.bbs", KeptRecord(kVoice, kData));
  kept_.Write("USERSXI.BBS", "");
  const std::string usersxi = kept_.Path("USERSXI.BBS");
  const int held = open(usersxi.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct Holder {
    int fd;
    ~Holder() { close(fd); }
  } holder{held};

  RunOptions o = Door32Node(node_, 17, {"X", "/H"});
  o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
  Door door(node_, o);
  door.Send("night owl\rY");
  ASSERT_TRUE(door.WaitForCaller("Scanning for duplicate handles...")) << door.Describe();
  ASSERT_TRUE(e2etest::UntilWaitingForTheLock(door.pid(), usersxi))
      << "the door never waited for the lock";
  c.end(door);
  EXPECT_EQ(door.Finish(), 1) << door.Describe();
  EXPECT_EQ(kept_.Read("USERSXI.BBS"), "");
  EXPECT_EQ(kept_.Read("user-17.bbs"), KeptRecord(kVoice, kData));
  EXPECT_FALSE(door.caller().find("done.") != std::string::npos) << door.Describe();
  EXPECT_EQ(LogTail(node_, "grdv.log"), std::string(" changed=none cleared=none ") + c.ending);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HeldUsersXiTest,
    ::testing::Values(HeldUsersXiCase{"Sigterm", [](Door& door) { kill(door.pid(), SIGTERM); },
                                      "exit=1 stop signal reason=\"stop signal\"\n"},
                      HeldUsersXiCase{"CallerHangsUp", [](Door& door) { door.HangUp(); },
                                      "exit=1 carrier lost or link not opened "
                                      "reason=\"carrier lost or link not opened\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without GRDV_USERS a node whose host writes no record ends as ever.
TEST_F(KeptRecordTest, WithoutGrdvUsersTheRunEndsWithSeven) {
  RunOptions o = Door32Node(node_, 17, {"A1"});
  o.extra_env.clear();
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 7);
  Transcript t = UpToTheBanner(false);
  t.LocalRaw(kExitInfoMissing);
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, "");
}

}  // namespace
}  // namespace e2e

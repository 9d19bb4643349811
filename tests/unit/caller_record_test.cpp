// The caller's record on every host, on the simulated machine: the 903-byte
// QuickBBS EXITINFO.BBS worked at its own size with its handle and
// birth-date steps left out; and, where the host writes no record, the one
// the door keeps per caller in GRDV_USERS, its file name made safe, and the
// handles chosen there entered under one lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/kept_record.h"
#include "hostfiles/usersxi_file.h"
#include "platform/run_end.h"
#include "runtime/letter_case.h"
#include "screening/configuration.h"
#include "screening/handle_selection.h"
#include "screening/main_sequence.h"
#include "screening/screening_state.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::HostSetting;
using platform::SimFileOp;
using simtest::ArbitraryBytes;
using simtest::HostEntry;
using simtest::KeptEntry;
using simtest::PutField;

const std::string kStartup =
    "Fossil detected\r\n"
    "\xFE Grendavo 1.00c\r\n"
    "\xFE Path to CTL files   = .\\\r\n"
    "\xFE Path to USERSXI.BBS = .\\\r\n";

const std::string kNoHandleLine = "\xFE EXITINFO.BBS of 903 bytes has no handle: /H skipped\r\n";
const std::string kNoBirthDateLine =
    "\xFE EXITINFO.BBS of 903 bytes has no birth date: /B skipped\r\n";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// door32.sys of a telnet caller on the door's standard input and output,
// without colour, whose record number at the host is `number`.
std::string Door32(std::string_view number, std::string_view name = "Carol Caller") {
  return Lines({"2", "0", "38400", "Mystic BBS", std::string(number), std::string(name), "Caz",
                "20", "60", "0", "1"});
}

// dorinfo1.def of a caller on `port`, without colour.
std::string DorInfo(std::string_view port, std::string_view first, std::string_view last) {
  return Lines({"The Grendel BBS", "Ada", "Lovelace", std::string(port), "38400", "0",
                std::string(first), std::string(last), "Anytown", "0", "50", "45"});
}

// A 1493-byte record of zeros with the caller's fields, as the door's own
// record holds them.
std::string KeptRecord(std::string_view voice, std::string_view data, std::string_view handle = "",
                       std::string_view birth_date = "") {
  std::string bytes(kExitInfoSize, '\0');
  PutField(bytes, kVoicePhone, voice);
  PutField(bytes, kDataPhone, data);
  PutField(bytes, kHandle, handle);
  PutField(bytes, kBirthDate, birth_date);
  return bytes;
}

std::string Report(int code, int segment, int offset) {
  return "Run-time error occurred\r\nExitcode = " + std::to_string(code) +
         "\r\nAddress of error:\r\n  Segment: " + std::to_string(segment) +
         "\r\n  Offset:  " + std::to_string(offset) + "\r\n";
}

std::size_t Count(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

class CallerRecordTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    WriteFile("GRDV.CFG", ".\r\n.\r\n");
    WriteFile("PHONENUM.CTL", "976-\r\n");
  }
  int RunDoor() {
    return Run([] { RunMainSequence(); });
  }
  std::string LogTail() {
    if (Sim().RunLogLines().size() != 1)
      return "lines: " + std::to_string(Sim().RunLogLines().size());
    const std::string& line = Sim().RunLogLines()[0];
    return line.substr(line.find(" changed="));
  }
};

// ---- The 903-byte QuickBBS record -------------------------------------------------

// As Synchronet writes it: the phones and the access flags where the
// 1493-byte record has them, nothing after 903 bytes.
std::string QuickBbsRecord(std::string_view voice, std::string_view data) {
  std::string bytes = ArbitraryBytes(kQuickBbsExitInfoSize, 903);
  PutField(bytes, kVoicePhone, voice);
  PutField(bytes, kDataPhone, data);
  bytes[kAccessFlagsOffset] = static_cast<char>(0xFF);
  return bytes;
}

TEST_F(CallerRecordTest, AQuickBbsRecordIsWorkedAtItsSizeWithoutTheStepsItHasNoFieldFor) {
  const std::string before = QuickBbsRecord("555-12", "218-555-0177");
  WriteFile("EXITINFO.BBS", before);
  WriteFile("dorinfo1.def", DorInfo("COM2", "CAROL", "CALLER"));
  Sim().SetParams({"A1", "/H", "/B"});
  Sim().SetRunLog(true);
  Sim().ScriptLinkInput(1, "2185550142\r");
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();

  // The new voice number at 332, A1 cleared at 361, and not a byte more.
  std::string want = before;
  PutField(want, kVoicePhone, "218-555-0142");
  want[kAccessFlagsOffset] = static_cast<char>(0xFE);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), want);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 2);

  // The two steps are left out before the caller sees any of them; the
  // local screen says so, each in one line.
  const std::string ending =
      "Phone numbers verified\r\n\r\nThank you!\r\n\r\nReturning to The Grendel BBS\r\n\r\n";
  EXPECT_TRUE(Sim().LinkOutput(1).ends_with(ending)) << Sim().LinkOutput(1);
  EXPECT_EQ(Sim().LinkOutput(1).find("Checking for"), std::string::npos);
  EXPECT_NE(Sim().Screen().find("Phone numbers verified\r\n\r\n" + kNoHandleLine +
                                kNoBirthDateLine + "Thank you!"),
            std::string::npos)
      << Sim().Screen();
  EXPECT_EQ(LogTail(),
            " changed=voice-phone cleared=A1 skipped=handle,birth-date exit=0 normal end\n");
}

TEST_F(CallerRecordTest, OnlyTheStepsAskedForAreLeftOut) {
  WriteFile("EXITINFO.BBS", QuickBbsRecord("218-555-0142", "218-555-0177"));
  WriteFile("dorinfo1.def", DorInfo("COM0", "CAROL", "CALLER"));
  Sim().SetParams({"X", "/B"});
  Sim().SetRunLog(true);
  ASSERT_EQ(RunDoor(), 0);
  EXPECT_EQ(Count(Sim().Screen(), "skipped"), 1u) << Sim().Screen();
  EXPECT_NE(Sim().Screen().find(kNoBirthDateLine), std::string::npos);
  EXPECT_EQ(LogTail(), " changed=none cleared=none skipped=birth-date exit=0 normal end\n");
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
}

// Only a file that ends right at 903 bytes is the QuickBBS record; any
// other record cut short is still a read failure, with nothing written.
TEST_F(CallerRecordTest, ARecordOfAnyOtherShortSizeIsStillAReadFailure) {
  for (std::size_t size : {902u, 904u, 1492u}) {
    SCOPED_TRACE(size);
    std::string bytes = ArbitraryBytes(size, static_cast<unsigned>(size));
    PutField(bytes, kVoicePhone, "218-555-0142");
    PutField(bytes, kDataPhone, "218-555-0177");
    WriteFile("EXITINFO.BBS", bytes);
    WriteFile("dorinfo1.def", DorInfo("COM0", "CAROL", "CALLER"));
    Sim().SetParams({"A1"});
    Sim().ClearCaptures();
    EXPECT_EQ(RunDoor(), 100);
    EXPECT_TRUE(Sim().Screen().ends_with(Report(100, 1, 2))) << Sim().Screen();
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), bytes);
  }
}

// A record that shows itself a QuickBBS one only at the handle step's own
// read: the step ends there, asking nothing and writing nothing.
TEST_F(CallerRecordTest, TheHandleStepLooksAgainAfterItsOwnRead) {
  WriteFile("EXITINFO.BBS", QuickBbsRecord("218-555-0142", "218-555-0177"));
  Screening.UserRecord = ExitInfoRecord{};
  GoRemote(1, /*ansi=*/false);
  ASSERT_EQ(Run([] { SelectHandle(); }), 0);
  EXPECT_EQ(Sim().LinkOutput(1), "Checking for handle/alias...\r\n\r\n\r\n");
  EXPECT_EQ(Sim().Screen(), "Checking for handle/alias...\r\n\r\n" + kNoHandleLine + "\r\n");
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
}

// ---- The record the door keeps: its name ------------------------------------------

WholeName Name(std::string_view first, std::string_view last = "") {
  WholeName name;
  name.First = first;
  name.Last = last;
  return name;
}

std::string Repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(CallerRecordNameTest, FromTheUserNumberElseTheNameMadeSafe) {
  const struct {
    int number;
    WholeName name;
    std::string file;  // empty: no record can be named
  } cases[] = {
      {17, Name("Carol Caller"), "user-17.bbs"},
      {1, Name(""), "user-1.bbs"},
      {2147483647, Name(""), "user-2147483647.bbs"},
      {0, Name("CAROL CALLER"), "name-CAROL_CALLER.bbs"},
      {0, Name("Carol Caller"), "name-CAROL_CALLER.bbs"},
      {-4, Name("Joe"), "name-JOE.bbs"},
      {0, Name("MARY-ANN O'NEIL"), "name-MARY-2DANN_O-27NEIL.bbs"},
      {0, Name("../../etc/x"), "name--2E-2E-2F-2E-2E-2FETC-2FX.bbs"},
      {0, Name("C:\\BBS\\X"), "name-C-3A-5CBBS-5CX.bbs"},
      {0, Name("J\x99RG_2"), "name-J-99RG-5F2.bbs"},
      {0, Name("", ""), ""},
      // DORINFO's two name lines, joined by one blank unless the second is
      // empty.
      {0, Name("Carol", "Caller"), "name-CAROL_CALLER.bbs"},
      {0, Name("", "Caller"), "name-_CALLER.bbs"},
      // A name longer than 35 characters is made safe whole while that fits
      // the room 35 characters take ...
      {0, Name(std::string(36, 'a')), "name-" + std::string(36, 'A') + ".bbs"},
      {0, Name(std::string(35, 'a'), "Smith"), "name-" + std::string(35, 'A') + "_SMITH.bbs"},
      {0, Name(std::string(105, 'Z')), "name-" + std::string(105, 'Z') + ".bbs"},
      // ... and past it keeps its first 72 characters made safe, an escape
      // never cut, then "~" and 32 digits of the digest of all of it.
      {0, Name(std::string(106, 'Z')),
       "name-" + std::string(72, 'Z') + "~9D4E49DF3301007FC32BA647D2831253.bbs"},
      {0, Name("X" + std::string(40, '.')),
       "name-X" + Repeated("-2E", 23) + "~97DF832985F5C932F128C70B4F6B0A72.bbs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.First.View());
    String name = "unchanged";
    EXPECT_EQ(CallerRecordName(c.number, c.name, &name), !c.file.empty());
    EXPECT_EQ(name.View(), !c.file.empty() ? c.file : "unchanged");
  }
}

// Names that differ in more than letter case never share a record, even
// where the file names are matched without regard to case.
TEST(CallerRecordNameTest, DifferentNamesNeverMeet) {
  const char* names[] = {"JO BLOGGS",   "JO_BLOGGS",    "JO-BLOGGS",    "JO.BLOGGS",  "JO-5FBLOGGS",
                         "JO-2DBLOGGS", "J\x8E BLOGGS", "J\x84 BLOGGS", "JO  BLOGGS", "JO BLOGGS "};
  const std::string long_start(35, 'J');
  const std::string long_names[] = {long_start + " SMITH", long_start + " JONES",
                                    long_start + std::string(219, '.') + "A",
                                    long_start + std::string(219, '.') + "B"};
  std::vector<std::string> files, all(std::begin(names), std::end(names));
  all.insert(all.end(), std::begin(long_names), std::end(long_names));
  for (const std::string& n : all) {
    String file;
    ASSERT_TRUE(CallerRecordName(0, Name(n), &file));
    files.push_back(std::string(UpperStr(file).View()));
  }
  // DORINFO's last name of 255 characters after a first one of 255: a
  // difference in the last character still tells them apart.
  for (char last : {'A', 'B'}) {
    String file;
    ASSERT_TRUE(
        CallerRecordName(0, Name(std::string(255, 'F'), std::string(254, 'L') + last), &file));
    files.push_back(std::string(UpperStr(file).View()));
    all.push_back(std::string("255 + 255 ending ") + last);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      EXPECT_NE(files[i], files[j]) << all[i] << " / " << all[j];
    }
  }
}

// ---- The record the door keeps: whole runs ----------------------------------------

class KeptRecordRunTest : public CallerRecordTest {
 protected:
  void SetUp() override {
    CallerRecordTest::SetUp();
    MakeDir("users");
    Sim().SetSetting(HostSetting::kUsers, "users");
    Sim().SetRunLog(true);
  }
  // What the caller on COM1 sees of a run whose record holds all it asks.
  static std::string ShownRun() {
    return "\r\nVerifying your phone numbers...\r\n\r\n"
           "\r\nVoice phone number: 218-555-0142\r\n"
           "\r\nData phone number: 218-555-0177\r\n"
           "\r\nPhone numbers verified\r\n\r\n"
           "Checking for handle/alias...\r\n\r\n"
           "Handle/Alias: Night Owl\r\n\r\n\r\n"
           "Checking for birth date...\r\n\r\n"
           "Birthdate: 07-04-76\r\n\r\n"
           "Thank you!\r\n\r\n"
           "Returning to Mystic BBS\r\n\r\n";
  }
};

TEST_F(KeptRecordRunTest, TheFirstRunCreatesTheRecordAndAsksTheNextShowsWhatWasGiven) {
  WriteFile("door32.sys", Door32("17"));
  Sim().SetParams({"X", "/H", "/B"});
  Sim().ScriptLinkInput(0, "2185550142\r2185550177\rnight owl\r\r070476\r");
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();

  EXPECT_EQ(ReadFile("users/user-17.bbs"),
            KeptRecord("218-555-0142", "218-555-0177", "Night Owl", "07-04-76"));
  EXPECT_EQ(ReadFile("users/USERSXI.BBS"), KeptEntry("Night Owl", "user-17.bbs"));
  EXPECT_EQ(
      Sim().Screen().rfind(kStartup + "\xFE Caller's record     = users/user-17.bbs (new)\r\n", 0),
      0u)
      << Sim().Screen();
  for (const char* asked :
       {"Invalid voice phone number detected!", "Invalid data phone number detected!",
        "Enter the handle you wish to use", "Scanning for duplicate handles...done.",
        "Please enter your birthdate (MM-DD-YY)"}) {
    EXPECT_NE(Sim().LinkOutput(0).find(asked), std::string::npos) << asked;
  }
  EXPECT_EQ(LogTail(),
            " changed=voice-phone,data-phone,handle:\"Night Owl\",birth-date cleared=none exit=0 "
            "normal end\n");

  // The next run of the same caller: what they gave is shown, nothing is
  // asked, made or written.
  Sim().ClearCaptures();
  Sim().SetRunLog(false);
  const int creates = Sim().FileCalls(SimFileOp::kCreate);
  const int writes = Sim().FileCalls(SimFileOp::kWrite);
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();
  EXPECT_EQ(Sim().LinkOutput(0), ShownRun());
  EXPECT_EQ(Sim().Screen(),
            kStartup + "\xFE Caller's record     = users/user-17.bbs\r\n" + ShownRun());
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kCreate), creates);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), writes);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

// Another door of the same caller, on another node, that confirms "Red
// Baron" while this one claims "Night Owl": it claims as a door does, its
// entry in USERSXI.BBS and then the handle of the record, holding the
// lock of USERSXI.BBS until the record is written. One Step() is one look
// at the locks; it goes on where it stopped.
class OtherDoorOfTheCaller {
 public:
  OtherDoorOfTheCaller(std::string usersxi, std::string record)
      : usersxi_(std::move(usersxi)), record_(std::move(record)) {}
  ~OtherDoorOfTheCaller() {
    if (usersxi_fd_ >= 0) close(usersxi_fd_);
  }
  bool Done() const { return done_; }

  void Step() {
    if (done_) return;
    if (usersxi_fd_ < 0 && !Claim()) return;
    const int fd = open(record_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return;
    }
    std::string bytes(kExitInfoSize, '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
      PutField(bytes, kHandle, kHandleB);
      done_ = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }
    close(fd);
    close(usersxi_fd_);
    usersxi_fd_ = -1;
  }

 private:
  static constexpr std::string_view kHandleB = "Red Baron";
  static constexpr std::string_view kOwner = "user-17.bbs";

  // The entry, under the lock it keeps; false when another holds it.
  bool Claim() {
    const int fd = open(usersxi_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    std::string bytes;
    char block[4096];
    for (ssize_t n; (n = pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()))) > 0;) {
      bytes.append(block, static_cast<std::size_t>(n));
    }
    std::size_t at = bytes.size();
    for (std::size_t r = 0; r + kUsersXiRecordSize <= bytes.size(); r += kUsersXiRecordSize) {
      const std::string_view record(bytes.data() + r, kUsersXiRecordSize);
      const auto length = static_cast<unsigned char>(record[kKeptOwnerOffset]);
      if (record.substr(kKeptOwnerOffset + 1, length) == kOwner) at = r;
    }
    const std::string entry = KeptEntry(kHandleB, kOwner);
    if (pwrite(fd, entry.data(), entry.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(entry.size())) {
      close(fd);
      return false;
    }
    usersxi_fd_ = fd;
    return true;
  }

  std::string usersxi_, record_;
  int usersxi_fd_ = -1;
  bool done_ = false;
};

// One caller on two nodes confirms two handles at once: this door "Night
// Owl", the other "Red Baron", while a tool holds the record's lock over
// this door's write-back, so the other door's claim comes between this
// one's claim and its write-back. Whichever wins, the record's handle is
// the one the caller's entry in USERSXI.BBS holds, so no other caller can
// be given it.
TEST_F(KeptRecordRunTest, TwoDoorsOfOneCallerLeaveTheRecordAndTheEntryAgreeing) {
  WriteFile("door32.sys", Door32("17"));
  Sim().SetParams({"X", "/H", "/B"});
  const std::int64_t confirm = simtest::At(10, 0, 20);
  Sim().ScriptLinkInput(0, "2185550142\r2185550177\rnight owl\r");
  Sim().ScriptLinkInput(0, "Y", confirm);
  Sim().ScriptLinkInput(0, "070476\r", confirm + 10 * simtest::kSecondMs);

  int tool = -1;
  Sim().ScriptAction(
      [&] {
        tool = open(HostPath("users/user-17.bbs").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(tool, 0);
        ASSERT_EQ(flock(tool, LOCK_EX), 0);
      },
      confirm - simtest::kSecondMs);
  Sim().ScriptAction([&] { close(tool); }, confirm + simtest::kSecondMs);
  OtherDoorOfTheCaller other(HostPath("users/USERSXI.BBS"), HostPath("users/user-17.bbs"));
  for (int k = 0; k < 200; ++k) {
    Sim().ScriptAction([&] { other.Step(); }, confirm + 500 + k * 100);
  }
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();
  other.Step();  // the other door goes on once this one is done
  ASSERT_TRUE(other.Done());

  const std::string record = ReadFile("users/user-17.bbs");
  const std::string usersxi = ReadFile("users/USERSXI.BBS");
  ASSERT_EQ(usersxi.size(), kUsersXiRecordSize) << "one entry for the caller";
  const std::string handle =
      usersxi.substr(1, static_cast<unsigned char>(usersxi[kKeptHandleOffset]));
  EXPECT_EQ(record, KeptRecord("218-555-0142", "218-555-0177", handle, "07-04-76"));
  EXPECT_EQ(usersxi, KeptEntry(handle, "user-17.bbs"));
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(KeptRecordRunTest, TheFlagStepClearsTheFlagInTheKeptRecord) {
  std::string record = KeptRecord("218-555-0142", "218-555-0177");
  record[kAccessFlagsOffset + 2] = 0x10;  // C5
  WriteFile("users/user-17.bbs", record);
  WriteFile("door32.sys", Door32("17"));
  Sim().SetParams({"c5"});
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();
  record[kAccessFlagsOffset + 2] = 0;
  EXPECT_EQ(ReadFile("users/user-17.bbs"), record);
  EXPECT_EQ(LogTail(), " changed=none cleared=C5 exit=0 normal end\n");
}

// Without a user number the caller's name names the record, made safe: a
// name that reads as a path stays one file inside the directory.
TEST_F(KeptRecordRunTest, ANameThatReadsAsAPathStaysInsideTheDirectory) {
  MakeDir("users/sub");
  WriteFile("dorinfo1.def", DorInfo("COM0", "../../etc/x", ""));
  Sim().ScriptKeys("2185550142\r2185550177\r");
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();
  const std::string file = "name--2E-2E-2F-2E-2E-2FETC-2FX.bbs";
  EXPECT_EQ(ReadFile("users/" + file), KeptRecord("218-555-0142", "218-555-0177"));
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Scratch())) {
    entries.push_back(std::filesystem::relative(e.path(), Scratch()).string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"GRDV.CFG", "PHONENUM.CTL", "dorinfo1.def", "users",
                                               "users/" + file, "users/sub"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Scratch()) / ".." / "etc" / "x"));
}

// Two callers whose names are alike for their first 35 characters and
// differ after them keep two records: the second is asked for their own
// numbers, never shown the first one's, and what they type stays theirs.
TEST_F(KeptRecordRunTest, NamesAlikeForTheirFirst35CharactersKeepTwoRecords) {
  const std::string alike = "Bartholomew Montgomery-Fitzgerald I";  // 35 characters
  const struct {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"door32.sys", Door32("0", alike + "saac"), Door32("0", alike + "gnatius")},
      {"dorinfo1.def", DorInfo("COM0", "Bartholomew", "Montgomery-Fitzgerald Isaac"),
       DorInfo("COM0", "Bartholomew", "Montgomery-Fitzgerald Ignatius")},
  };
  const auto records = [this] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(HostPath("users"))) {
      found.push_back(ReadFile("users/" + e.path().filename().string()));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HostPath("users"));
    MakeDir("users");
    const bool door32 = std::string_view(c.name) == "door32.sys";
    const auto run = [&](const std::string& drop, const char* keys) {
      WriteFile(c.name, drop);
      Sim().ClearCaptures();
      if (door32) {
        Sim().ScriptLinkInput(0, keys);
      } else {
        Sim().ScriptKeys(keys);
      }
      return RunDoor();
    };
    ASSERT_EQ(run(c.first, "2185550142\r2185550177\r"), 0) << Sim().Screen();
    ASSERT_EQ(run(c.second, "6125550100\r6125550111\r"), 0) << Sim().Screen();
    EXPECT_NE(Sim().Screen().find(" (new)\r\n"), std::string::npos) << Sim().Screen();
    EXPECT_EQ(Sim().Screen().find("218-555"), std::string::npos) << Sim().Screen();
    EXPECT_EQ(records(), (std::vector<std::string>{KeptRecord("218-555-0142", "218-555-0177"),
                                                   KeptRecord("612-555-0100", "612-555-0111")}));
    std::filesystem::remove(HostPath(c.name));
  }
}

// The host's record wins: GRDV_USERS is then not used at all.
TEST_F(KeptRecordRunTest, TheHostsRecordWins) {
  const std::string host = KeptRecord("218-555-0142", "218-555-0177", "Darkstar");
  WriteFile("EXITINFO.BBS", host);
  WriteFile("door32.sys", Door32("17"));
  Sim().SetParams({"X", "/H"});
  ASSERT_EQ(RunDoor(), 0) << Sim().Screen();
  EXPECT_NE(Sim().LinkOutput(0).find("Handle/Alias: Darkstar"), std::string::npos);
  EXPECT_EQ(Sim().Screen().find("Caller's record"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(HostPath("users")));
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kCreate), 0);
}

TEST_F(KeptRecordRunTest, WithoutARecordToKeepTheRunEndsWithSeven) {
  const struct {
    const char* name;
    const char* users;
    std::string drop;
    std::string line;
  } cases[] = {
      {"NoDirectory", "missing", Door32("17"),
       "\a\xFE Error opening the GRDV_USERS directory missing"},
      {"NoCaller", "users", Door32("0", ""),
       "\a\xFE No caller's record: the drop file gives no user number or name"},
      {"TooLong", "", Door32("17"), "\a\xFE No caller's record: GRDV_USERS is too long: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string users = c.users;
    std::string line = c.line;
    if (users.empty()) {
      users = std::string(250, 'u');
      line += users;
    }
    Sim().SetSetting(HostSetting::kUsers, users);
    WriteFile("door32.sys", c.drop);
    Sim().ClearCaptures();
    EXPECT_EQ(RunDoor(), 7);
    EXPECT_TRUE(Sim().Screen().ends_with(line + "\r\n")) << Sim().Screen();
    EXPECT_EQ(Sim().LinkOutput(0), "");
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("users")));
  }
}

// The record that cannot be made is a run-time failure of the record, the
// file being made new (offset 9).
TEST_F(KeptRecordRunTest, ARecordThatCannotBeMadeIsARunTimeFailure) {
  WriteFile("door32.sys", Door32("17"));
  Sim().FailFile(SimFileOp::kCreate, FileError::kAccessDenied);
  EXPECT_EQ(RunDoor(), 103);
  EXPECT_TRUE(Sim().Screen().ends_with(Report(103, 1, 9))) << Sim().Screen();
  EXPECT_TRUE(std::filesystem::is_empty(HostPath("users")));
}

// The record goes before each stored number is checked: the kept one is
// looked for by its whole path, and its absence named by it.
TEST_F(KeptRecordRunTest, AKeptRecordThatGoesMidRunEndsWithSeven) {
  WriteFile("users/user-17.bbs", KeptRecord("555", "218-555-0177"));
  WriteFile("door32.sys", Door32("17"));
  Sim().ScriptAction([this] { std::filesystem::remove(HostPath("users/user-17.bbs")); },
                     simtest::At(10, 0, 1));
  Sim().ScriptLinkInput(0, "2185550142\r", simtest::At(10, 0, 2));
  EXPECT_EQ(RunDoor(), 7);
  EXPECT_TRUE(Sim().Screen().ends_with("\a\xFE Error opening users/user-17.bbs\r\n"))
      << Sim().Screen();
}

// ---- The handles chosen in GRDV_USERS ---------------------------------------------

class KeptHandleTest : public simtest::DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    Screening.CtlPath.Assign("CTL\\");
    Screening.UsersXiPath.Assign("HOST\\");
    MakeDir("users");
    WriteFile("users/user-17.bbs", KeptRecord("218-555-0142", "218-555-0177"));
    host_list_ = HostEntry("Darkstar", 1) + HostEntry("Jo", 2);
    WriteFile("HOST/USERSXI.BBS", host_list_);
  }
  int Select() {
    return Run([] {
      StartKeptRecord("users", 17, Name("Carol Caller"));
      SelectHandle();
    });
  }
  std::string host_list_;
};

TEST_F(KeptHandleTest, TheHostsListAndTheKeptOneAreBothScannedAndOnlyTheKeptOneWritten) {
  WriteFile("users/USERSXI.BBS", KeptEntry("Red Baron", "user-18.bbs"));
  CallerTypes("darkstar\ryred baron\rynight owl\ry");
  ASSERT_EQ(Select(), 0) << Sim().Screen();
  EXPECT_EQ(Count(Caller(), "The handle you have selected is already in use."), 2u);
  EXPECT_EQ(Count(Caller(), "Scanning for duplicate handles..."), 3u);
  EXPECT_EQ(ReadFile("HOST/USERSXI.BBS"), host_list_);
  EXPECT_EQ(ReadFile("users/USERSXI.BBS"),
            KeptEntry("Red Baron", "user-18.bbs") + KeptEntry("Night Owl", "user-17.bbs"));
  EXPECT_EQ(ReadFile("users/user-17.bbs"), KeptRecord("218-555-0142", "218-555-0177", "Night Owl"));
}

// A caller who chooses again (their record's handle emptied by the sysop)
// is not stopped by the handle they had, and their new one replaces it.
TEST_F(KeptHandleTest, AChangedHandleReplacesTheCallersOldOne) {
  std::string old_entry = KeptEntry("Old Owl Of The Woods", "user-17.bbs");
  WriteFile("users/USERSXI.BBS", KeptEntry("Red Baron", "user-18.bbs") + old_entry);
  CallerTypes(
      "old owl of the woods\rn"
      "night owl\ry");
  ASSERT_EQ(Select(), 0) << Sim().Screen();
  EXPECT_EQ(Caller().find("already in use"), std::string::npos);
  std::string new_entry = old_entry;
  new_entry[0] = 9;
  new_entry.replace(1, 9, "Night Owl");
  EXPECT_EQ(ReadFile("users/USERSXI.BBS"), KeptEntry("Red Baron", "user-18.bbs") + new_entry);
}

// The check asks and writes nothing, also where the door keeps the
// caller's record: only the claim enters a handle. A check that claimed
// would hand the caller a handle their record never gets.
TEST_F(KeptHandleTest, TheCheckAloneEntersNothing) {
  const std::string list = KeptEntry("Red Baron", "user-18.bbs");
  WriteFile("users/USERSXI.BBS", list);
  const std::string record = ReadFile("users/user-17.bbs");
  const struct {
    const char* answer;
    bool in_use;
  } cases[] = {{"darkstar", true}, {"night owl", false}, {"red baron", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    bool in_use = !c.in_use;
    ASSERT_EQ(Run([&] {
                StartKeptRecord("users", 17, Name(""));
                in_use = HandleInUse(ChosenHandleOf(c.answer));
              }),
              0);
    EXPECT_EQ(in_use, c.in_use);
    EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
    EXPECT_EQ(ReadFile("users/USERSXI.BBS"), list);
    EXPECT_EQ(ReadFile("users/user-17.bbs"), record);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

// Every read of the scan and the write of the handle are made on the
// locked file, so a door on another node cannot come between them; the
// caller's record gets the handle in the same claim, under its own lock.
TEST_F(KeptHandleTest, TheScanAndTheWriteHoldTheLock) {
  WriteFile("users/USERSXI.BBS", KeptEntry("Red Baron", "user-18.bbs"));
  bool in_use = true;
  ASSERT_EQ(Run([&] {
              StartKeptRecord("users", 17, Name(""));
              in_use = !ClaimHandle(ChosenHandleOf("NIGHT OWL"));
            }),
            0);
  EXPECT_FALSE(in_use);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 2);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kWrite), 2);
  EXPECT_EQ(Sim().LockedFileCalls(SimFileOp::kSync), 2);
  EXPECT_EQ(ReadFile("users/user-17.bbs"), KeptRecord("218-555-0142", "218-555-0177", "Night Owl"));
  // The host's list is read unlocked; every read of the kept one is locked.
  EXPECT_GE(Sim().LockedFileCalls(SimFileOp::kRead), 1);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kRead) - Sim().LockedFileCalls(SimFileOp::kRead), 1);

  ASSERT_EQ(Run([&] {
              StartKeptRecord("users", 19, Name(""));
              in_use = !ClaimHandle(ChosenHandleOf("NIGHT OWL"));
            }),
            0);
  EXPECT_TRUE(in_use);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 2);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(KeptHandleTest, AKeptListThatFailsEndsTheRunWithNothingHalfWritten) {
  const struct {
    const char* name;
    bool list_there;
    SimFileOp op;
    FileError error;
    int code, offset;
  } cases[] = {
      {"Create", false, SimFileOp::kCreate, FileError::kAccessDenied, 103, 9},
      {"Open", true, SimFileOp::kOpen, FileError::kIo, 102, 1},
      {"Lock", true, SimFileOp::kLock, FileError::kIo, 102, 8},
      {"Read", true, SimFileOp::kRead, FileError::kIo, 100, 2},
      {"Room", true, SimFileOp::kRoom, FileError::kTooLarge, 101, 3},
      {"Write", true, SimFileOp::kWrite, FileError::kIo, 101, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = KeptEntry("Red Baron", "user-18.bbs");
    std::filesystem::remove(HostPath("users/USERSXI.BBS"));
    if (c.list_there) WriteFile("users/USERSXI.BBS", list);
    // The host's list is read first: the failure is injected past it.
    bool host_read = c.op == SimFileOp::kOpen || c.op == SimFileOp::kRead;
    int code = Run([&] {
      StartKeptRecord("users", 17, Name(""));
      Sim().FailFile(c.op, c.error, host_read ? 2 : 1);
      ClaimHandle(ChosenHandleOf("NIGHT OWL"));
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(LastEnd().where.segment, 9);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(Sim().OpenFiles(), 0);
    EXPECT_EQ(HostExists("users/USERSXI.BBS") ? ReadFile("users/USERSXI.BBS") : "-",
              c.list_there ? list : "-");
  }
}

// A write of the caller's entry that fails partway is taken back: their
// old entry goes back in its place, a new one's piece is cut off the end,
// so the list holds whole records, as before.
TEST_F(KeptHandleTest, AClaimThatFailsPartwayLeavesTheListAsItWas) {
  const std::string other = KeptEntry("Red Baron", "user-18.bbs");
  for (const std::string& list : {other, other + KeptEntry("Old Owl", "user-17.bbs")}) {
    SCOPED_TRACE(list.size());
    WriteFile("users/USERSXI.BBS", list);
    int code = Run([&] {
      StartKeptRecord("users", 17, Name(""));
      Sim().FailWritePartway(100);
      ClaimHandle(ChosenHandleOf("NIGHT OWL"));
    });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(LastEnd().where.segment, 9);
    EXPECT_EQ(LastEnd().where.offset, 3);
    EXPECT_EQ(ReadFile("users/USERSXI.BBS"), list);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

// The kept list is read as the host's is, whole pages at a time, so reads
// cut its records: the caller's own entry or another caller's is found
// across a read's end, the own one taken whole (the bytes behind its owner
// stay) and rewritten in its place.
TEST_F(KeptHandleTest, EntriesAreFoundWhereverAReadEndsTheBlock) {
  constexpr std::size_t kPerRead = kUsersXiScanRead / kUsersXiRecordSize;
  constexpr std::size_t kCutFirst = kPerRead;  // the first read's end cuts it
  constexpr std::size_t kCutSecond = 2 * kUsersXiScanRead / kUsersXiRecordSize;
  constexpr std::size_t kEntries = 2100;
  constexpr std::size_t kNone = kEntries;
  std::string own = KeptEntry("Old Owl Of The Woods", "user-17.bbs");
  const std::string behind = ArbitraryBytes(kUsersXiRecordSize, 31);
  own.replace(kKeptOwnerOffset + 1 + 11, kUsersXiRecordSize - kKeptOwnerOffset - 12,
              behind.substr(kKeptOwnerOffset + 12));
  const struct {
    const char* name;
    std::size_t own_at;    // the caller's old entry
    std::size_t other_at;  // another caller's entry of "Night Owl"
  } cases[] = {
      {"own entry cut by the first read's end", kCutFirst, kNone},
      {"own entry last of the file", kEntries - 1, kNone},
      {"other's entry cut by the second read's end", kNone, kCutSecond},
      {"other's entry last whole one of the first read", kNone, kPerRead - 1},
      {"other's entry last of the file", kNone, kEntries - 1},
      {"neither: a new entry after the last", kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (std::size_t i = 0; i < kEntries; ++i) list += KeptEntry("Someone", "user-18.bbs");
    auto put = [&list](std::size_t at, const std::string& entry) {
      if (at != kNone) list.replace(at * kUsersXiRecordSize, kUsersXiRecordSize, entry);
    };
    put(c.own_at, own);
    put(c.other_at, KeptEntry("Night Owl", "user-19.bbs"));
    WriteFile("users/USERSXI.BBS", list);
    WriteFile("users/user-17.bbs", KeptRecord("218-555-0142", "218-555-0177"));

    bool claimed = false;
    ASSERT_EQ(Run([&] {
                StartKeptRecord("users", 17, Name(""));
                claimed = ClaimHandle(ChosenHandleOf("NIGHT OWL"));
              }),
              0);
    EXPECT_EQ(claimed, c.other_at == kNone);
    std::string expected = list;
    if (c.own_at != kNone) {
      std::string changed = own;
      changed[kKeptHandleOffset] = 9;
      changed.replace(kKeptHandleOffset + 1, 9, "Night Owl");
      expected.replace(c.own_at * kUsersXiRecordSize, kUsersXiRecordSize, changed);
    } else if (claimed) {
      expected += KeptEntry("Night Owl", "user-17.bbs");
    }
    EXPECT_EQ(ReadFile("users/USERSXI.BBS"), expected);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

}  // namespace

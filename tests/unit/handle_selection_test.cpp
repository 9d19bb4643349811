// The handle step on the simulated machine: what the caller sees, the
// "SYSOP" rule, TRASHCAN.CTL, the USERSXI.BBS scan and the one write-back.
#include "screening/handle_selection.h"

#include <random>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/usersxi_file.h"
#include "screening/configuration.h"
#include "screening/screening_state.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using screenmodel::HandleEnd;
using screenmodel::Transcript;
using simtest::ArbitraryBytes;
using simtest::PutField;

// ---- The host's files -------------------------------------------------------------

// One USERSXI.BBS record: the handle's length byte and characters, the rest
// of the 253 bytes arbitrary.
std::string UserRecordFor(std::string_view handle, unsigned seed) {
  std::string record = ArbitraryBytes(kUsersXiRecordSize, seed);
  record[0] = static_cast<char>(handle.size());
  record.replace(1, handle.size(), handle);
  return record;
}

std::string UsersXi(const std::vector<std::string>& handles) {
  std::string file;
  unsigned seed = 1;
  for (const std::string& h : handles) file += UserRecordFor(h, seed++);
  return file;
}

class HandleSelectionTest : public simtest::DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    Screening.CtlPath.Assign("CTL\\");
    Screening.UsersXiPath.Assign("USERS\\");
  }

  // EXITINFO.BBS of arbitrary bytes whose handle field holds `handle`; the
  // characters behind its length stay arbitrary. Returns the bytes.
  std::string GiveRecord(std::string_view handle) {
    std::string record = ArbitraryBytes(kExitInfoSize, 929);
    PutField(record, kHandle, handle);
    WriteFile("EXITINFO.BBS", record);
    return record;
  }
  void GiveTrashCan(std::string_view text) { WriteFile("CTL/TRASHCAN.CTL", text); }
  void GiveUsers(const std::vector<std::string>& handles) { GiveUsersIn("USERS", handles); }
  void GiveUsersIn(const std::string& dir, const std::vector<std::string>& handles) {
    WriteFile(dir + "/USERSXI.BBS", UsersXi(handles));
  }
  int Select() {
    return Run([] { SelectHandle(); });
  }
};

TEST_F(HandleSelectionTest, StoredHandleIsShownAndNotWritten) {
  const std::string record = GiveRecord("Darkstar");
  WriteFile("handle.txt", "Never shown\r\n");
  GiveUsers({"Darkstar"});
  ASSERT_EQ(Select(), 0);

  Transcript want;
  HandleCheckHeader(want);
  StoredHandle(want, "Darkstar");
  HandleStepEnd(want);
  EXPECT_EQ(Caller(), want.caller());
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  EXPECT_EQ(GetField(Screening.UserRecord, kHandle).View(), "Darkstar");
}

TEST_F(HandleSelectionTest, RefusedAnswersThenOneWriteBackOfTheAcceptedHandle) {
  // The old characters behind the empty field stay behind the new handle.
  const std::string record = GiveRecord("");
  const std::vector<std::string> screen = {"Choose a name for this board.", "No impostors."};
  WriteFile("HANDLE.TXT", "Choose a name for this board.\r\nNo impostors.\r\n");
  GiveTrashCan("admin\r\n");
  GiveUsers({"Darkstar", "Red Baron", "Mary"});
  CallerTypes(
      "\r"             // nothing typed: the prompt again, no question
      "sysop\rx\r"     // Enter at the question counts as Y; x is dropped
      "the admin\rY"   // an entry of the list inside it
      "red baron\ry"   // another user's
      "red baron2\rn"  // no: the prompt again, nothing checked
      "red baron2\r\r");
  ASSERT_EQ(Select(), 0);

  Transcript want;
  HandleCheckHeader(want);
  HandlePrompt(want, &screen);
  HandleTyped(want, "");
  HandleAttempt(want, "SYSOP", HandleEnd::kNotAllowed, &screen);
  HandleAttempt(want, "THE ADMIN", HandleEnd::kNotAllowed, &screen);
  HandleAttempt(want, "RED BARON", HandleEnd::kInUse, &screen);
  HandleAttempt(want, "RED BARON2", HandleEnd::kAnsweredNo, &screen);
  HandleAttempt(want, "RED BARON2", HandleEnd::kAccepted, &screen);
  EXPECT_EQ(Caller(), want.caller());

  EXPECT_EQ(Writes(), 1);
  std::string expected = record;
  PutField(expected, kHandle, "Red Baron2");
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
  EXPECT_EQ(GetField(Screening.UserRecord, kHandle).View(), "Red Baron2");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(HandleSelectionTest, InvisibleBytesHideNoHandleFromTheChecks) {
  // A NUL, bell or line feed shows as nothing on a terminal. The editor
  // takes none of them, so every rule meets the handle the caller sees.
  const std::string record = GiveRecord("");
  GiveTrashCan("admin\r\n");
  GiveUsers({"Darkstar", "Red Baron"});
  using namespace std::string_literals;
  CallerTypes(
      "sys\0op\rY"s      // the SYSOP rule
      "adm\0in\rY"s      // the list's entry
      "red\0 baron\rY"s  // another user's
      "dark\astar\rY"s   // another user's
      "night\n\v\fowl\rY"s);
  ASSERT_EQ(Select(), 0);

  Transcript want;
  HandleCheckHeader(want);
  HandleAttempt(want, "SYSOP", HandleEnd::kNotAllowed);
  HandleAttempt(want, "ADMIN", HandleEnd::kNotAllowed);
  for (const char* taken : {"RED BARON", "DARKSTAR"}) {
    HandleAttempt(want, taken, HandleEnd::kInUse);
  }
  HandleAttempt(want, "NIGHTOWL", HandleEnd::kAccepted);
  EXPECT_EQ(Caller(), want.caller());
  std::string expected = record;
  PutField(expected, kHandle, "Nightowl");
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
}

TEST_F(HandleSelectionTest, AcceptedHandleIsStoredCapitalised) {
  // Neither list exists: only "SYSOP" could be refused, and no scan shows.
  const struct {
    const char* typed;
    const char* shown;
    const char* stored;
  } cases[] = {
      {"mary-ann o'neil", "MARY-ANN O'NEIL", "Mary-Ann O'neil"},
      {"dARK knight", "DARK KNIGHT", "Dark Knight"},
      {"r2d2", "R2D2", "R2d2"},
      {"sysop2", "SYSOP2", "Sysop2"},
      {"sysop ", "SYSOP ", "Sysop "},
  };
  for (const auto& [typed, shown, stored] : cases) {
    SCOPED_TRACE(typed);
    NextRun();
    std::string record = GiveRecord("");
    CallerTypes(std::string(typed) + "\rY");
    ASSERT_EQ(Select(), 0);

    Transcript want;
    HandleCheckHeader(want);
    HandleAttempt(want, shown, HandleEnd::kAcceptedWithoutScan);
    EXPECT_EQ(Caller(), want.caller());
    PutField(record, kHandle, stored);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  }
}

TEST_F(HandleSelectionTest, TheEditorKeepsThirtyFiveCharacters) {
  std::string record = GiveRecord("");
  const std::string typed(40, 'q');
  CallerTypes(typed + "\rY");
  ASSERT_EQ(Select(), 0);

  const std::string kept(35, 'Q');
  Transcript want;
  HandleCheckHeader(want);
  HandlePrompt(want);
  HandleTyped(want, kept + "\a\a\a\a\a");
  CorrectQuestion(want, kept, 'Y');
  HandleStepEnd(want);
  EXPECT_EQ(Caller(), want.caller());
  PutField(record, kHandle, "Q" + std::string(34, 'q'));
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
}

TEST_F(HandleSelectionTest, EmptyListLineRefusesEveryHandle) {
  // Two line ends in a row make an empty entry: the prompt comes back until
  // the caller gives up and the idle limit ends the run, nothing written.
  GiveRecord("");
  GiveTrashCan("admin\r\n\r\nlord\r\n");
  CallerTypes(
      "zed\rY"
      "quiet one\rY");
  EXPECT_EQ(Select(), 3);
  EXPECT_EQ(Writes(), 0);

  Transcript want;
  HandleCheckHeader(want);
  for (const char* answer : {"ZED", "QUIET ONE"}) {
    HandleAttempt(want, answer, HandleEnd::kNotAllowed);
  }
  HandlePrompt(want);
  ASSERT_GE(Caller().size(), want.caller().size());
  EXPECT_EQ(Caller().substr(0, want.caller().size()), want.caller());
}

TEST_F(HandleSelectionTest, TrashCanEntriesOccurInsideTheHandle) {
  const std::string long_entry = std::string(255, 'A') + "B\r\n";
  const struct {
    const char* name;
    bool has_list;
    std::string list;
    std::string handle;
    bool forbidden;
  } cases[] = {
      {"no list: SYSOP", false, "", "SYSOP", true},
      {"no list: SYSOP2", false, "", "SYSOP2", false},
      {"no list: SYSOP and a blank", false, "", "SYSOP ", false},
      {"no list: THE SYSOP", false, "", "THE SYSOP", false},
      {"entry inside", true, "admin\r\n", "THE ADMIN", true},
      {"entry at the start", true, "admin\r\n", "ADMINS", true},
      {"entry longer than the handle", true, "admin\r\n", "ADM", false},
      {"entry upper-cased", true, "SysOp\r\n", "SYSOPS", true},
      {"blank inside an entry", true, "bad word\r\n", "A BAD WORDS", true},
      {"leading blank kept", true, " admin\r\n", "ADMIN", false},
      {"trailing blank kept", true, "admin \r\n", "THE ADMIN", false},
      {"later line", true, "lord\r\nking\r\n", "THE KING", true},
      {"empty line", true, "lord\r\n\r\n", "ANYONE", true},
      {"no empty line after the last line end", true, "lord\r\n", "ANYONE", false},
      {"LF alone ends no line after a CR line end", true, "lord\r\nqueen\nking\n", "KING", false},
      {"each LF ends a line after an LF line end", true, "lord\nking\n", "THE KING", true},
      {"CR alone ends a line", true, "lord\rking", "KING", true},
      {"text ends at Ctrl-Z", true, "lord\r\n\x1aking\r\n", "KING", false},
      // Only the first 255 characters of a line count.
      {"line cut at 255", true, long_entry, std::string(255, 'A'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(HostPath("CTL/TRASHCAN.CTL"));
    if (c.has_list) GiveTrashCan(c.list);
    bool forbidden = !c.forbidden;
    ASSERT_EQ(Run([&] { forbidden = HandleForbidden(String(c.handle)); }), 0);
    EXPECT_EQ(forbidden, c.forbidden);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(HandleSelectionTest, SysopIsRefusedWithoutOpeningTheList) {
  GiveTrashCan("lord\r\n");
  bool forbidden = false;
  ASSERT_EQ(Run([&] {
              Sim().FailFile(SimFileOp::kOpen, FileError::kIo);
              forbidden = HandleForbidden("SYSOP");
            }),
            0);
  EXPECT_TRUE(forbidden);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
}

TEST_F(HandleSelectionTest, UsersAreComparedWithoutRegardToCase) {
  // The last piece is shorter than a record: it is not compared.
  std::string users =
      UsersXi({"Red Baron", "dark-star", "Bob"}) + UserRecordFor("Zed", 9).substr(0, 100);
  WriteFile("USERS/USERSXI.BBS", users);
  const std::pair<const char*, bool> cases[] = {
      {"RED BARON", true},   {"red baron", true}, {"DARK-STAR", true}, {"BOB", true},
      {"RED BARON2", false}, {"RED", false},      {"ZED", false},      {"", false},
  };
  for (const auto& c : cases) {
    const char* handle = c.first;
    const bool in_use = c.second;
    SCOPED_TRACE(handle);
    Sim().ClearCaptures();
    Door.CurrentColor = ColorTriple{0, 15, 0};
    bool found = !in_use;
    ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf(handle)); }), 0);
    EXPECT_EQ(found, in_use);
    Transcript want;
    HandleScan(want);
    EXPECT_EQ(Caller(), want.caller());
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(HandleSelectionTest, LengthByteNeverReachesPastTheRecord) {
  // A length byte of 255 leaves room for 252 characters in the record.
  std::string record(kUsersXiRecordSize, 'X');
  record[0] = static_cast<char>(255);
  WriteFile("USERS/USERSXI.BBS", record + UserRecordFor("Bob", 3));
  bool at_252 = false, at_253 = true;
  ASSERT_EQ(Run([&] {
              at_252 = HandleInUse(ChosenHandleOf(String(std::string(252, 'x'))));
              at_253 = HandleInUse(ChosenHandleOf(String(std::string(253, 'X'))));
            }),
            0);
  EXPECT_TRUE(at_252);
  EXPECT_FALSE(at_253);
}

TEST_F(HandleSelectionTest, NoUsersFileMeansNoScanAndNoWord) {
  bool found = true;
  ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf("RED BARON")); }), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(Caller(), "");
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
}

// The two lists that protect callers are looked for by their whole name,
// however long their directory: the existence test's 79 characters would
// see "...\usersxi.b" (and miss the file) behind a directory of 69, and the
// directory itself (and fail to open it) behind one of 79.
TEST_F(HandleSelectionTest, ListsAreFoundByTheirWholeNameBehindALongPath) {
  const struct {
    const char* name;
    bool trash_can;  // else USERSXI.BBS
    std::size_t dir_length;
    bool backslash;  // the path ends with one (a line cut to 79 has none)
    bool file_there;
    bool refused;
  } cases[] = {
      {"TRASHCAN.CTL behind 68 characters", true, 68, true, true, true},
      {"no TRASHCAN.CTL behind 79", true, 79, false, false, false},
      {"USERSXI.BBS behind 69 characters", false, 69, true, true, true},
      {"USERSXI.BBS behind 200 characters", false, 200, true, true, true},
      {"no USERSXI.BBS behind 79", false, 79, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir(c.dir_length, c.trash_can ? 'c' : 'u');
    MakeDir(dir);
    std::string path = dir + (c.backslash ? "\\" : "");
    if (c.trash_can) {
      Screening.CtlPath.Assign(path);
      ASSERT_EQ(Screening.CtlPath.Length(), path.size());
      if (c.file_there) WriteFile(dir + "/TRASHCAN.CTL", "lord\r\n");
    } else {
      Screening.UsersXiPath.Assign(path);
      if (c.file_there) GiveUsersIn(dir, {"Darkstar"});
    }
    bool refused = !c.refused;
    ASSERT_EQ(Run([&] {
                refused = c.trash_can ? HandleForbidden("THE LORD")
                                      : HandleInUse(ChosenHandleOf("DARKSTAR"));
              }),
              0);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(HandleSelectionTest, ScanStreamsTheFileAndStopsAtTheFirstMatch) {
  // Far more users than one read takes (a read takes 256 KiB, about 1036
  // records; 4200 records are five reads): a match near the start needs one
  // read, a match at the end all of them.
  static_assert(kUsersXiScanRead == 256 * 1024);
  std::vector<std::string> handles(4200, "Someone");
  handles[10] = "Red Baron";
  handles[4199] = "Darkstar";
  GiveUsers(handles);
  const struct {
    const char* handle;
    bool found;
    int reads;
  } cases[] = {
      {"RED BARON", true, 1},
      {"SOMEONE", true, 1},
      {"DARKSTAR", true, 5},
      {"NOBODY", false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    int reads_before = Sim().FileCalls(SimFileOp::kRead);
    bool found = !c.found;
    ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf(c.handle)); }), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(Sim().FileCalls(SimFileOp::kRead) - reads_before, c.reads);
  }
}

// Reads take whole pages of the file, so their ends cut records: the piece
// of a record before a read's end joins its rest from the next read. The
// first read's end falls right behind the handle, the second's further
// behind it, the eighth's inside it (its last character); the bytes around
// the handles are arbitrary.
TEST_F(HandleSelectionTest, ScanFindsTheHandleWhereverAReadEndsTheBlock) {
  static_assert(kUsersXiScanRead == 256 * 1024);
  constexpr std::size_t kPerRead = kUsersXiScanRead / kUsersXiRecordSize;  // 1036
  constexpr std::size_t kStraddlesFirst = kPerRead;  // the first read's end cuts it
  constexpr std::size_t kStraddlesSecond = 2 * kUsersXiScanRead / kUsersXiRecordSize;
  constexpr std::size_t kStraddlesEighth = 8 * kUsersXiScanRead / kUsersXiRecordSize;
  static_assert(kStraddlesFirst * kUsersXiRecordSize < kUsersXiScanRead);
  static_assert(kStraddlesSecond * kUsersXiRecordSize < 2 * kUsersXiScanRead);
  static_assert(8 * kUsersXiScanRead - kStraddlesEighth * kUsersXiRecordSize == 35);
  constexpr std::size_t kUsers = 8400;                               // nine reads
  const std::string handle = "The Caller Across The End Of A Read";  // 35
  const struct {
    const char* name;
    std::size_t at;    // the record that carries the handle
    std::size_t size;  // bytes of the file
    int reads;
  } cases[] = {
      {"last whole record of the first read", kPerRead - 1, kUsers * kUsersXiRecordSize, 1},
      {"record cut by the first read's end", kStraddlesFirst, kUsers * kUsersXiRecordSize, 2},
      {"record cut by the second read's end", kStraddlesSecond, kUsers * kUsersXiRecordSize, 3},
      {"record cut inside its handle", kStraddlesEighth, kUsers * kUsersXiRecordSize, 9},
      {"last record of the file", kUsers - 1, kUsers * kUsersXiRecordSize, 9},
      {"last whole record of a file one read long", kPerRead - 1, kUsersXiScanRead, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string users = UsersXi(std::vector<std::string>(kUsers, "Someone"));
    users.replace(c.at * kUsersXiRecordSize, kUsersXiRecordSize, UserRecordFor(handle, 77));
    users.resize(c.size);
    WriteFile("USERS/USERSXI.BBS", users);
    for (const bool carried : {true, false}) {
      const char* typed =
          carried ? "THE CALLER ACROSS THE END OF A READ" : "THE CALLER ACROSS THE END OF A REAL";
      SCOPED_TRACE(typed);
      const int reads_before = Sim().FileCalls(SimFileOp::kRead);
      bool found = !carried;
      ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf(typed)); }), 0);
      EXPECT_EQ(found, carried);
      const int reads = Sim().FileCalls(SimFileOp::kRead) - reads_before;
      // A miss reads every full block and the short read behind them, which
      // brings nothing where the file ends on a read's end.
      const int all = static_cast<int>(c.size / kUsersXiScanRead) + 1;
      EXPECT_EQ(reads, carried ? c.reads : all);
    }
  }
}

// A piece at the end shorter than a record is not read as one, even where
// a read's end leaves it to be joined to a rest that never comes.
TEST_F(HandleSelectionTest, APieceAtTheEndAfterAWholeReadIsNoRecord) {
  constexpr std::size_t kPerRead = kUsersXiScanRead / kUsersXiRecordSize;
  std::string users = UsersXi(std::vector<std::string>(kPerRead + 1, "Someone"));
  users.replace(kPerRead * kUsersXiRecordSize, kUsersXiRecordSize, UserRecordFor("Zed", 5));
  users.resize(kUsersXiScanRead);  // the record of "Zed" cut by the file's end
  WriteFile("USERS/USERSXI.BBS", users);
  bool found = true;
  ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf("ZED")); }), 0);
  EXPECT_FALSE(found);
  ASSERT_EQ(Run([&] { found = HandleInUse(ChosenHandleOf("SOMEONE")); }), 0);
  EXPECT_TRUE(found);
}

TEST_F(HandleSelectionTest, ListFailuresEndTheRunAtTheirOwnSite) {
  GiveTrashCan("lord\r\n");
  GiveUsers({"Darkstar"});
  const struct {
    const char* name;
    bool trash_can;  // else USERSXI.BBS
    SimFileOp op;
    FileError error;
    int code, segment, offset;
  } cases[] = {
      {"TRASHCAN.CTL open refused", true, SimFileOp::kOpen, FileError::kAccessDenied, 103, 8, 1},
      {"TRASHCAN.CTL open fails", true, SimFileOp::kOpen, FileError::kIo, 102, 8, 1},
      {"TRASHCAN.CTL read fails", true, SimFileOp::kRead, FileError::kIo, 100, 8, 2},
      {"TRASHCAN.CTL close fails", true, SimFileOp::kClose, FileError::kIo, 104, 8, 6},
      {"USERSXI.BBS open refused", false, SimFileOp::kOpen, FileError::kAccessDenied, 103, 9, 1},
      {"USERSXI.BBS open fails", false, SimFileOp::kOpen, FileError::kNotAFile, 102, 9, 1},
      {"USERSXI.BBS read fails", false, SimFileOp::kRead, FileError::kIo, 100, 9, 2},
      {"USERSXI.BBS close fails", false, SimFileOp::kClose, FileError::kIo, 104, 9, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearCaptures();
    EXPECT_EQ(Run([&] {
                Sim().FailFile(c.op, c.error);
                if (c.trash_can) {
                  HandleForbidden("THE LORD");
                } else {
                  HandleInUse(ChosenHandleOf("DARKSTAR"));
                }
              }),
              c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(LastEnd().where.segment, c.segment);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(HandleSelectionTest, AnEndDuringTheScanningLineLeavesTheHostListClosed) {
  // USERSXI.BBS is opened before the scan's line goes out; a carrier lost
  // there ends the run before the first read, with the list closed, once.
  GiveUsers({"Darkstar"});
  Sim().ClearCaptures();
  Sim().ScriptCarrierDrop(kDialoguePort);
  const int opens = Sim().FileCalls(SimFileOp::kOpen);
  const int reads = Sim().FileCalls(SimFileOp::kRead);
  const int closes = Sim().FileCalls(SimFileOp::kClose);
  EXPECT_EQ(Run([] { HandleInUse(ChosenHandleOf("DARKSTAR")); }), 1);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen) - opens, 1);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kRead) - reads, 0);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kClose) - closes, 1);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(HandleSelectionTest, FailuresInTheStepWriteNothing) {
  // Counted over the step: read 1 is EXITINFO.BBS, read 2 TRASHCAN.CTL,
  // read 3 USERSXI.BBS; the one write is the write-back.
  const struct {
    const char* name;
    SimFileOp op;
    int nth;
    int code, segment, offset;
  } cases[] = {
      {"EXITINFO.BBS read", SimFileOp::kRead, 1, 100, 1, 2},
      {"TRASHCAN.CTL read", SimFileOp::kRead, 2, 100, 8, 2},
      {"USERSXI.BBS read", SimFileOp::kRead, 3, 100, 9, 2},
      {"EXITINFO.BBS write", SimFileOp::kWrite, 1, 101, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRun();
    const std::string record = GiveRecord("");
    GiveTrashCan("lord\r\n");
    GiveUsers({"Darkstar"});
    CallerTypes("night owl\rY");
    int writes_before = Writes();
    EXPECT_EQ(Run([&] {
                Sim().FailFile(c.op, FileError::kIo, c.nth);
                SelectHandle();
              }),
              c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(LastEnd().where.segment, c.segment);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
    // A failed write-back is followed by the record as read, put back.
    EXPECT_LE(Writes() - writes_before, c.op == SimFileOp::kWrite ? 2 : 0);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

}  // namespace

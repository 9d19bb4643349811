// The birth-date step on the simulated machine: the calendar check under a
// system date in different years, what the caller sees, and the one
// write-back of the accepted date.
#include "screening/birth_date_entry.h"

#include <random>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using screenmodel::Transcript;
using simtest::ArbitraryBytes;
using simtest::PutField;

// ---- The calendar check -----------------------------------------------------------

struct DateCase {
  const char* date;
  bool invalid;
};

class DateInvalidTest : public simtest::SimFixture {
 protected:
  void Check(int year, const std::vector<DateCase>& cases) {
    Sim().SetDate(year, 6, 15);
    for (const DateCase& c : cases) {
      SCOPED_TRACE(testing::Message() << year << ": \"" << c.date << "\"");
      bool invalid = !c.invalid;
      ASSERT_EQ(Run([&] { invalid = DateInvalid(c.date); }), 0);
      EXPECT_EQ(invalid, c.invalid);
    }
  }
};

TEST_F(DateInvalidTest, YearsUpToTheOneBeforeTheSystemsPass) {
  Check(1990, {{"12-31-89", false},
               {"01-01-90", true},
               {"06-15-90", true},
               {"01-01-91", true},
               {"01-01-30", false},
               {"12-31-29", true},
               {"01-01-00", true}});
  // After 1999 every year from 30 to 99 passes and 00..29 never do.
  Check(2024, {{"01-01-99", false},
               {"12-31-30", false},
               {"01-01-05", true},
               {"01-01-00", true},
               {"12-31-29", true}});
  Check(2000, {{"12-31-99", false}, {"01-01-30", false}, {"01-01-00", true}});
  // The first year the door can take anything: 30 alone.
  Check(1931, {{"01-01-30", false}, {"01-01-31", true}});
  Check(1930, {{"01-01-30", true}});
}

TEST_F(DateInvalidTest, MonthsAndDays) {
  const std::vector<DateCase> cases = {
      {"02-29-64", false}, {"02-29-63", true},  {"02-28-63", false}, {"02-30-64", true},
      {"02-29-32", false}, {"02-29-88", false}, {"02-29-86", true},  {"04-31-70", true},
      {"06-31-70", true},  {"09-31-70", true},  {"11-31-70", true},  {"04-30-70", false},
      {"01-31-70", false}, {"03-31-70", false}, {"12-31-70", false}, {"00-10-70", true},
      {"13-10-70", true},  {"10-00-70", true},  {"10-32-70", true},  {"99-99-99", true},
  };
  Check(1990, cases);
  Check(2024, cases);
}

TEST_F(DateInvalidTest, PartsAreCutByPositionAndReadAsNumbers) {
  Check(2024, {
                  {"01/02/70", false},       // the separators are not looked at
                  {"01020370", false},       // read as 01, 20 and 70
                  {"07-04-76extra", false},  // the first eight characters count
                  {" 1- 2-70", false},       // leading blanks are skipped
                  {"1 -02-70", true},        // a trailing blank makes it no number
                  {"ab-02-70", true},        // not a number: 0
                  {"01-02-7x", true},
                  {"01-02-7", true},  // a short year: 7
                  {"01-02-", true},   // no year at all: 0
                  {"01-02", true},
                  {"", true},
                  {"  -  -  ", true},
              });
}

// ---- The dialogue -------------------------------------------------------------------

class BirthDateTest : public simtest::DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    Sim().SetDate(1990, 6, 15);
  }
  std::string GiveRecord(std::string_view birth_date) {
    std::string record = ArbitraryBytes(kExitInfoSize, 1080);
    PutField(record, kBirthDate, birth_date);
    WriteFile("EXITINFO.BBS", record);
    return record;
  }
  int Enter() {
    return Run([] { EnterBirthDate(); });
  }
};

TEST_F(BirthDateTest, StoredDateIsShownUncheckedAndNotWritten) {
  WriteFile("bday.txt", "Never shown\r\n");
  for (const char* stored : {"05-17-62", "13-45-99", "unknown", " -  -  "}) {
    SCOPED_TRACE(stored);
    NextRun();
    const std::string record = GiveRecord(stored);
    int writes_before = Writes();
    ASSERT_EQ(Enter(), 0);
    Transcript want;
    BirthDateHeader(want);
    StoredBirthDate(want, stored);
    EXPECT_EQ(Caller(), want.caller());
    EXPECT_EQ(Writes(), writes_before);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  }
}

TEST_F(BirthDateTest, NoDateThenAskedUntilAValidOneIsConfirmed) {
  // An empty field and the host's blank form both count as no date; the
  // bytes of the field behind its length keep what they held.
  const std::vector<std::string> screen = {"Your birth date, please.", "We check it."};
  WriteFile("BDAY.TXT", "Your birth date, please.\r\nWe check it.\r\n");
  for (const char* stored : {"", "  -  -  "}) {
    SCOPED_TRACE(stored);
    NextRun();
    const std::string record = GiveRecord(stored);
    int writes_before = Writes();
    CallerTypes(
        "131070Y"        // month 13
        "070476n"        // no: the prompt again, nothing checked
        "0\b07a04/76\r"  // a rub-out, keys outside the field; Enter is yes
    );
    ASSERT_EQ(Enter(), 0);

    Transcript want;
    BirthDateHeader(want);
    DateAttempt(want, "131070", 'Y', &screen);
    InvalidDate(want);
    DateAttempt(want, "070476", 'N', &screen);
    DateAttempt(want, "0\b07a04/76", 'Y', &screen);
    EXPECT_EQ(Caller(), want.caller());

    EXPECT_EQ(Writes() - writes_before, 1);
    std::string expected = record;
    PutField(expected, kBirthDate, "07-04-76");
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(BirthDateTest, TheSystemYearDecides) {
  for (int year : {1990, 2024}) {
    SCOPED_TRACE(year);
    NextRun();
    Sim().SetDate(year, 1, 2);
    std::string record = GiveRecord("");
    // 01-01-90 is too late in 1990 and fine in 2024; 01-01-05 fails in both.
    CallerTypes(year == 1990 ? "010190Y123189Y" : "010105Y010190Y");
    ASSERT_EQ(Enter(), 0);
    Transcript want;
    BirthDateHeader(want);
    const char* refused = year == 1990 ? "01-01-90" : "01-01-05";
    const char* taken = year == 1990 ? "12-31-89" : "01-01-90";
    DateAttempt(want, refused, 'Y');
    InvalidDate(want);
    DateAttempt(want, taken, 'Y');
    EXPECT_EQ(Caller(), want.caller());
    PutField(record, kBirthDate, taken);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  }
}

TEST_F(BirthDateTest, RecordFailuresWriteNothing) {
  const struct {
    const char* name;
    SimFileOp op;
    FileError error;
    int code, offset;
    bool written;
  } cases[] = {
      {"read fails", SimFileOp::kRead, FileError::kIo, 100, 2, false},
      {"write-back refused", SimFileOp::kOpen, FileError::kAccessDenied, 103, 1, false},
      {"write fails", SimFileOp::kWrite, FileError::kIo, 101, 3, false},
      {"flush to disk fails", SimFileOp::kSync, FileError::kIo, 101, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRun();
    std::string record = GiveRecord("");
    CallerTypes("070476Y");
    // The read at the start opens the file once; the write-back's open is
    // the second.
    int nth = c.op == SimFileOp::kOpen ? 2 : 1;
    EXPECT_EQ(Run([&] {
                Sim().FailFile(c.op, c.error, nth);
                EnterBirthDate();
              }),
              c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(LastEnd().where.segment, 1);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(Sim().OpenFiles(), 0);
    if (c.written) PutField(record, kBirthDate, "07-04-76");
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  }
}

TEST_F(BirthDateTest, DroppedCarrierWhileAskingWritesNothing) {
  const std::string record = GiveRecord("");
  CallerTypes("0704");
  Sim().ScriptCarrierDrop(kDialoguePort, simtest::At(10, 0, 5));
  EXPECT_EQ(Enter(), 1);
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
}

}  // namespace

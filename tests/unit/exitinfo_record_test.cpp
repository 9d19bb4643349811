// The caller's record: every byte the door does not change goes back as the
// host wrote it, and every failed file operation ends the run through the
// failure report without a half-written record.
#include "hostfiles/exitinfo_record.h"

#include <random>
#include <string>

#include "platform/run_end.h"
#include "screening/main_sequence.h"
#include "screening/screening_state.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

class ExitInfoRecordTest : public simtest::SimFixture {
 protected:
  // One read, change and write-back of the main sequence's record, with the
  // exit handler in place as in a real run.
  int ReadChangeWrite(ExitInfoField field, std::string_view value) {
    return Run([&] {
      platform::SetExitProc(ExitHandler);
      ReadExitInfo(kExitInfoName, Screening.UserRecord);
      SetField(Screening.UserRecord, field, value);
      WriteExitInfo(kExitInfoName, Screening.UserRecord);
    });
  }
};

struct FieldCase {
  const char* name;
  ExitInfoField field;
  const char* value;
};

TEST_F(ExitInfoRecordTest, WriteBackChangesOnlyTheFieldWithArbitraryBytesAround) {
  const FieldCase cases[] = {
      {"DataPhone", kDataPhone, "555-123-4567"},
      {"VoicePhone", kVoicePhone, "555-765-4321"},
      {"Handle", kHandle, "Night Owl"},
      {"BirthDate", kBirthDate, "07-04-76"},
  };
  unsigned seed = 1;
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A second record and more behind the first must stay as they are.
    std::string before = RandomBytes(kExitInfoSize + 700, seed++);
    WriteFile("EXITINFO.BBS", before);
    ASSERT_EQ(ReadChangeWrite(c.field, c.value), 0);

    std::string after = ReadFile("EXITINFO.BBS");
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    std::string_view value = c.value;
    expected[c.field.offset] = static_cast<char>(value.size());
    expected.replace(c.field.offset + 1, value.size(), value);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
  // Every write-back is flushed to disk before its close.
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kSync), 4);
}

TEST_F(ExitInfoRecordTest, RecordOfExactlyOneRecordKeepsItsSize) {
  std::string before = RandomBytes(kExitInfoSize, 42);
  WriteFile("EXITINFO.BBS", before);
  ASSERT_EQ(ReadChangeWrite(kHandle, before.substr(kHandle.offset + 1, 3)), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS").size(), kExitInfoSize);
}

TEST_F(ExitInfoRecordTest, LengthByteAboveCapacityReadsAsCapacity) {
  ExitInfoRecord record;
  std::string phone = "555-123-4567XXXXXXXX";
  record.bytes[kVoicePhone.offset] = 20;
  std::copy(phone.begin(), phone.begin() + 12, record.bytes + kVoicePhone.offset + 1);
  // The byte right after the field belongs to the next field.
  record.bytes[kVoicePhone.offset + 13] = 'Z';
  EXPECT_EQ(GetField(record, kVoicePhone).View(), "555-123-4567");

  record.bytes[kHandle.offset] = 255;
  std::fill_n(record.bytes + kHandle.offset + 1, 35, 'h');
  EXPECT_EQ(GetField(record, kHandle).View(), std::string(35, 'h'));

  record.bytes[kBirthDate.offset] = 3;
  std::copy_n("01-02-03", 8, record.bytes + kBirthDate.offset + 1);
  EXPECT_EQ(GetField(record, kBirthDate).View(), "01-");
}

TEST_F(ExitInfoRecordTest, SetFieldKeepsOldCharactersBehindTheNewLength) {
  ExitInfoRecord record;
  SetField(record, kHandle, "Longer Old Handle");
  SetField(record, kHandle, "Bo");
  EXPECT_EQ(record.bytes[kHandle.offset], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes) + kHandle.offset + 1, 17),
            "Bonger Old Handle");
  EXPECT_EQ(GetField(record, kHandle).View(), "Bo");

  // A value longer than the field is cut and never spills into the next.
  record.bytes[kHandle.offset + 36] = 0x5A;
  SetField(record, kHandle, std::string(50, 'x'));
  EXPECT_EQ(record.bytes[kHandle.offset], 35);
  EXPECT_EQ(record.bytes[kHandle.offset + 36], 0x5A);
}

TEST_F(ExitInfoRecordTest, ShortRecordEndsThroughTheReportWithNothingWritten) {
  std::string before = RandomBytes(kExitInfoSize - 1, 7);
  WriteFile("EXITINFO.BBS", before);
  Screening.UserRecord.bytes[0] = 0xA5;
  Screening.UserRecord.bytes[kExitInfoSize - 1] = 0x5A;

  EXPECT_EQ(ReadChangeWrite(kHandle, "Anyone"), 100);
  EXPECT_EQ(Sim().Screen(), screenmodel::RunTimeFailure(100, 1, 2));
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), before);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kWrite), 0);
  EXPECT_EQ(Sim().OpenFiles(), 0);
  // The part that was read never reaches the buffer a write-back would use.
  EXPECT_EQ(Screening.UserRecord.bytes[0], 0xA5);
  EXPECT_EQ(Screening.UserRecord.bytes[kExitInfoSize - 1], 0x5A);
}

TEST_F(ExitInfoRecordTest, EmptyRecordFileEndsThroughTheReport) {
  WriteFile("EXITINFO.BBS", "");
  EXPECT_EQ(ReadChangeWrite(kHandle, "Anyone"), 100);
  EXPECT_EQ(Sim().Screen(), screenmodel::RunTimeFailure(100, 1, 2));
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), "");
}

struct InjectedCase {
  const char* name;
  SimFileOp op;
  FileError error;
  int nth;  // which call of op in one read and write-back
  int code;
  int offset;
  bool record_written;  // the write itself went through before the failure
};

TEST_F(ExitInfoRecordTest, EachFailedOperationEndsWithItsCodeAndTheFileClosed) {
  const InjectedCase cases[] = {
      {"read: open refused", SimFileOp::kOpen, FileError::kAccessDenied, 1, 103, 1, false},
      {"read: open fails", SimFileOp::kOpen, FileError::kIo, 1, 102, 1, false},
      {"read: a directory", SimFileOp::kOpen, FileError::kNotAFile, 1, 102, 1, false},
      {"read: read fails", SimFileOp::kRead, FileError::kIo, 1, 100, 2, false},
      {"read: close fails", SimFileOp::kClose, FileError::kIo, 1, 104, 6, false},
      {"write-back: open refused", SimFileOp::kOpen, FileError::kAccessDenied, 2, 103, 1, false},
      {"write-back: open fails", SimFileOp::kOpen, FileError::kIo, 2, 102, 1, false},
      {"write-back: seek fails", SimFileOp::kSeek, FileError::kIo, 1, 105, 4, false},
      {"write-back: write fails", SimFileOp::kWrite, FileError::kIo, 1, 101, 3, false},
      {"write-back: flush to disk fails", SimFileOp::kSync, FileError::kIo, 1, 101, 5, true},
      {"write-back: close fails", SimFileOp::kClose, FileError::kIo, 2, 104, 6, true},
  };
  for (const InjectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = RandomBytes(kExitInfoSize + 10, 99);
    WriteFile("EXITINFO.BBS", before);
    Sim().ClearCaptures();
    Sim().FailFile(c.op, c.error, c.nth);

    EXPECT_EQ(ReadChangeWrite(kBirthDate, "12-31-99"), c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(Sim().Screen(), screenmodel::RunTimeFailure(c.code, 1, c.offset));
    EXPECT_EQ(Sim().OpenFiles(), 0);
    std::string after = ReadFile("EXITINFO.BBS");
    if (c.record_written) {
      EXPECT_EQ(after.substr(kBirthDate.offset, 9),
                "\x08"
                "12-31-99");
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(after.size(), before.size());
  }
}

}  // namespace

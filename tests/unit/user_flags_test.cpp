// The access-flag editor: one bit of the file's record changed in one open
// of the file, every other byte written back as read, and the table of the
// 32 flag codes.
#include "door/user_flags.h"

#include <random>
#include <string>

#include "hostfiles/exitinfo_record.h"
#include "screening/screening_state.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;

constexpr std::size_t kFlagsOffset = 361;

// A record of arbitrary bytes (and a second record behind it) whose four
// flag bytes are `groups`, so a bit that moves anywhere else shows.
std::string RecordWithFlags(std::uint32_t groups, unsigned seed = 361) {
  std::mt19937 rng(seed);
  std::string bytes(kExitInfoSize + 300, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  for (int g = 0; g < 4; ++g) bytes[kFlagsOffset + g] = static_cast<char>(groups >> (8 * g));
  return bytes;
}

class UserFlagsTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // The main sequence's record must come through the step untouched.
    for (std::size_t i = 0; i < kExitInfoSize; ++i)
      Screening.UserRecord.bytes[i] = static_cast<std::uint8_t>(i);
  }
  void ExpectUserRecordUntouched() {
    for (std::size_t i = 0; i < kExitInfoSize; ++i) {
      ASSERT_EQ(Screening.UserRecord.bytes[i], static_cast<std::uint8_t>(i)) << "byte " << i;
    }
  }
  int Writes() { return Sim().FileCalls(SimFileOp::kWrite); }
  int Opens() { return Sim().FileCalls(SimFileOp::kOpen); }
};

TEST_F(UserFlagsTest, EachCodeClearsItsOwnBit) {
  const char* codes[4] = {"A", "B", "C", "D"};
  for (int group = 0; group < 4; ++group) {
    for (int digit = 1; digit <= 8; ++digit) {
      std::string code = std::string(codes[group]) + std::to_string(digit);
      SCOPED_TRACE(code);
      for (std::uint32_t flags : {0xFFFFFFFFu, 0u}) {
        std::string before = RecordWithFlags(flags);
        WriteFile("EXITINFO.BBS", before);
        Sim().ClearCaptures();
        int writes_before = Writes(), opens_before = Opens();

        ASSERT_EQ(Run([&] { ApplyFlagCode(Str<3>(code)); }), 0);

        std::string expected = before;
        expected[kFlagsOffset + group] = static_cast<char>(
            static_cast<std::uint8_t>(before[kFlagsOffset + group]) & ~(1u << (digit - 1)));
        EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
        // Written back in one open, also when the bit was clear already.
        EXPECT_EQ(Writes() - writes_before, 1);
        EXPECT_EQ(Opens() - opens_before, 1);
        EXPECT_EQ(Sim().OpenFiles(), 0);
        EXPECT_EQ(Sim().Screen(), "");
      }
    }
  }
  ExpectUserRecordUntouched();
}

TEST_F(UserFlagsTest, CodesThatNameNoFlagLeaveTheFileUnopened) {
  const std::string before = RecordWithFlags(0xFFFFFFFFu);
  WriteFile("EXITINFO.BBS", before);
  // The command line upper-cases the code before it comes here, so a lower
  // case one names no flag either.
  for (const char* code : {"", "A9", "E1", "A0", "A10", "/H", "a1", "1A", "A"}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(Run([&] { ApplyFlagCode(Str<3>(code)); }), 0);
  }
  EXPECT_EQ(Opens(), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), before);
  EXPECT_EQ(Sim().Screen(), "");
}

TEST_F(UserFlagsTest, ModesAndFlagNumbers) {
  // Flag 0 and 33 name no bit: like a mode that changes nothing, the record
  // is rewritten as read.
  const struct {
    std::uint8_t flag;
    std::uint8_t mode;
    std::uint32_t before;
    std::uint32_t after;
  } cases[] = {
      {1, kSetFlag, 0x00000000, 0x00000001},    {1, kSetFlag, 0x00000001, 0x00000001},
      {12, kSetFlag, 0x00000000, 0x00000800},   {32, kSetFlag, 0x7FFFFFFF, 0xFFFFFFFF},
      {1, kClearFlag, 0x000000FF, 0x000000FE},  {32, kClearFlag, 0x80000000, 0x00000000},
      {19, kClearFlag, 0xFFFBFFFF, 0xFFFBFFFF}, {17, 3, 0x00000000, 0x00000000},
      {17, 0, 0xFFFFFFFF, 0xFFFFFFFF},          {0, kSetFlag, 0x00000000, 0x00000000},
      {33, kClearFlag, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " mode " << int(c.mode));
    const std::string before = RecordWithFlags(c.before, c.flag);
    WriteFile("EXITINFO.BBS", before);
    int writes_before = Writes();
    ASSERT_EQ(Run([&] { SetUserFlag("", c.flag, c.mode); }), 0);
    std::string expected = before;
    for (int g = 0; g < 4; ++g) expected[kFlagsOffset + g] = static_cast<char>(c.after >> (8 * g));
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
    EXPECT_EQ(Writes() - writes_before, 1);
  }
  // Every write-back is flushed to disk.
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kSync), static_cast<int>(std::size(cases)));
  ExpectUserRecordUntouched();
}

TEST_F(UserFlagsTest, MissingRecordStopsWithFourSilently) {
  EXPECT_EQ(Run([] { ApplyFlagCode("B3"); }), 4);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_EQ(Opens(), 0);
}

TEST_F(UserFlagsTest, DirectoryIsCheckedAndItsRecordChanged) {
  const std::string outside = RecordWithFlags(0xFFFFFFFFu, 1);
  const std::string inside = RecordWithFlags(0xFFFFFFFFu, 2);
  WriteFile("EXITINFO.BBS", outside);
  WriteFile("BBS/EXITINFO.BBS", inside);
  const std::string start_dir = Sim().CurrentDir();
  std::string expected = inside;
  for (const char* dir : {"BBS", "bbs\\"}) {
    SCOPED_TRACE(dir);
    ASSERT_EQ(Run([&] { SetUserFlag(dir, 1, kClearFlag); }), 0);
    expected[kFlagsOffset] = static_cast<char>(0xFE);
    EXPECT_EQ(ReadFile("BBS/EXITINFO.BBS"), expected);
    EXPECT_EQ(Sim().CurrentDir(), start_dir);
  }
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), outside);

  // A directory that cannot be entered ends the run before any file.
  int opens_before = Opens();
  EXPECT_EQ(Run([] { SetUserFlag("c:\\nothere", 1, kClearFlag); }), 6);
  EXPECT_EQ(Sim().Screen(), "Cannot change to directory C:\\NOTHERE! Aborting...\r\n");
  EXPECT_EQ(Opens(), opens_before);
  // An existing directory without the record stops with four.
  MakeDir("EMPTY");
  EXPECT_EQ(Run([] { SetUserFlag("EMPTY", 1, kClearFlag); }), 4);
}

TEST_F(UserFlagsTest, EachFailedOperationEndsTheRunWithTheFileClosed) {
  const struct {
    const char* name;
    SimFileOp op;
    FileError error;
    int code;
    int offset;
    bool written;  // the record reached the file before the failure
  } cases[] = {
      {"open refused", SimFileOp::kOpen, FileError::kAccessDenied, 103, 1, false},
      {"open fails", SimFileOp::kOpen, FileError::kIo, 102, 1, false},
      {"read fails", SimFileOp::kRead, FileError::kIo, 100, 2, false},
      {"seek fails", SimFileOp::kSeek, FileError::kIo, 105, 4, false},
      {"write fails", SimFileOp::kWrite, FileError::kIo, 101, 3, false},
      {"flush to disk fails", SimFileOp::kSync, FileError::kIo, 101, 5, true},
      {"close fails", SimFileOp::kClose, FileError::kIo, 104, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = RecordWithFlags(0xFFFFFFFFu);
    WriteFile("EXITINFO.BBS", before);
    Sim().ClearCaptures();
    Sim().FailFile(c.op, c.error);
    EXPECT_EQ(Run([] { ApplyFlagCode("A1"); }), c.code);
    EXPECT_TRUE(LastEnd().failed);
    EXPECT_EQ(LastEnd().where.segment, 1);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(Sim().OpenFiles(), 0);
    std::string expected = before;
    if (c.written) expected[kFlagsOffset] = static_cast<char>(0xFE);
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
  }
}

TEST_F(UserFlagsTest, ShortRecordIsAReadFailureWithNothingWritten) {
  const std::string before = RecordWithFlags(0xFFFFFFFFu).substr(0, 400);
  WriteFile("EXITINFO.BBS", before);
  EXPECT_EQ(Run([] { ApplyFlagCode("A1"); }), 100);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), before);
}

}  // namespace

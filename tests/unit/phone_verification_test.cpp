// The phone step end to end on the simulated machine: what the caller sees,
// what is searched in PHONENUM.CTL, and the one write-back of EXITINFO.BBS.
#include "screening/phone_verification.h"

#include <random>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "screening/configuration.h"
#include "screening/screening_state.h"
#include "tests/unit/dialogue_fixture.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;
using screenmodel::Transcript;

constexpr std::size_t kDataOffset = 319;
constexpr std::size_t kVoiceOffset = 332;

// Stores a phone field as the host would: the length byte and up to 12
// characters; a longer value leaves its length byte above the room.
void PutPhone(std::string& record, std::size_t offset, std::string_view value) {
  record[offset] = static_cast<char>(value.size());
  for (std::size_t i = 0; i < value.size() && i < 12; ++i) record[offset + 1 + i] = value[i];
}

std::string Field(const std::string& record, std::size_t offset) {
  std::size_t length = static_cast<unsigned char>(record[offset]);
  return record.substr(offset + 1, std::min<std::size_t>(length, 12));
}

class PhoneVerificationTest : public simtest::DialogueFixture {
 protected:
  void SetUp() override {
    DialogueFixture::SetUp();
    Screening.CtlPath.Assign("CTL\\");
  }

  // A record of random bytes holding the two numbers.
  std::string MakeRecord(std::string_view voice, std::string_view data) {
    std::mt19937 random(1493);
    std::string record(kExitInfoSize, '\0');
    for (char& c : record) c = static_cast<char>(random() & 0xFF);
    PutPhone(record, kVoiceOffset, voice);
    PutPhone(record, kDataOffset, data);
    return record;
  }

  // Writes EXITINFO.BBS and returns its bytes.
  std::string GiveRecord(std::string_view voice, std::string_view data) {
    std::string record = MakeRecord(voice, data);
    WriteFile("EXITINFO.BBS", record);
    return record;
  }

  void GivePhoneList(std::string_view text) { WriteFile("CTL/PHONENUM.CTL", text); }
  int Verify() {
    return Run([] { VerifyPhoneNumbers(); });
  }
};

TEST_F(PhoneVerificationTest, BothStoredNumbersPassWithoutWriteBack) {
  std::string record = GiveRecord("612-555-0199", "612-555-0100");
  GivePhoneList("999-\r\n911\r\n");
  ASSERT_EQ(Verify(), 0);

  Transcript want;
  PhoneCheckHeader(want);
  VoiceLine(want, "612-555-0199");
  DataLine(want, "612-555-0100");
  PhonesVerified(want);
  EXPECT_EQ(Caller(), want.caller());
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), record);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(PhoneVerificationTest, MalformedVoiceNumberIsReplaced) {
  // Too short, ten zeros, a letter, a blank, a misplaced dash, the form with
  // parentheses (its length byte 13 reads as 12 characters), empty.
  const char* malformed[] = {"612-555-019",
                             "000-000-0000",
                             "612-555-01a9",
                             "612 555-0199",
                             "612-5550-199",
                             "(612)555-0199",
                             ""};
  GivePhoneList("999-\r\n");
  for (const char* voice : malformed) {
    SCOPED_TRACE(voice);
    NextRun();
    std::string record = GiveRecord(voice, "612-555-0100");
    int writes_before = Writes();
    // Enter at the question counts as "Y".
    CallerTypes("6125550111\r");
    ASSERT_EQ(Verify(), 0);

    Transcript want;
    PhoneCheckHeader(want);
    VoiceLine(want, std::string_view(voice).substr(0, 12));
    InvalidVoice(want);
    Attempt(want, "6125550111", 'Y');
    DataLine(want, "612-555-0100");
    PhonesVerified(want);
    EXPECT_EQ(Caller(), want.caller());

    EXPECT_EQ(Writes(), writes_before + 1);
    std::string written = ReadFile("EXITINFO.BBS");
    EXPECT_EQ(Field(written, kVoiceOffset), "612-555-0111");
    EXPECT_EQ(Field(written, kDataOffset), "612-555-0100");
  }
}

TEST_F(PhoneVerificationTest, BothReplacedInOneWriteBackThatKeepsEveryOtherByte) {
  std::string record = GiveRecord("612-555-01", "000-000-0000");
  GivePhoneList("999-\r\n");
  WriteFile("VPHONE.TXT", "Your voice number is wrong.\r\nPlease fix it.\r\n");
  CallerTypes(
      "6125550111\r"
      "6125550122Y");
  ASSERT_EQ(Verify(), 0);

  Transcript want;
  PhoneCheckHeader(want);
  VoiceLine(want, "612-555-01");
  TextScreen(want, 15, {"Your voice number is wrong.", "Please fix it."});
  Attempt(want, "6125550111", 'Y');
  DataLine(want, "000-000-0000");
  InvalidData(want);
  Attempt(want, "6125550122", 'Y');
  PhonesVerified(want);
  EXPECT_EQ(Caller(), want.caller());

  EXPECT_EQ(Writes(), 1);
  std::string expected = record;
  PutPhone(expected, kVoiceOffset, "612-555-0111");
  PutPhone(expected, kDataOffset, "612-555-0122");
  EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

TEST_F(PhoneVerificationTest, ListedDataNumberChangesOnlyTheDataField) {
  // A line of three digits and a dash lists every number with that
  // exchange. The notice comes from IPHONE.TXT when there is one.
  for (bool with_screen : {false, true}) {
    SCOPED_TRACE(with_screen);
    NextRun();
    std::string record = GiveRecord("612-444-0199", "612-555-0100");
    GivePhoneList("911\r\n555-\r\n");
    if (with_screen) WriteFile("IPHONE.TXT", "Banned number.\r\n");
    int writes_before = Writes();
    CallerTypes("6124440100\r");
    ASSERT_EQ(Verify(), 0);

    Transcript want;
    PhoneCheckHeader(want);
    VoiceLine(want, "612-444-0199");
    DataLine(want, "612-555-0100");
    const std::vector<std::string> iphone = {"Banned number."};
    ListedAttempt(want, "6124440100", 'Y', with_screen ? &iphone : nullptr);
    PhonesVerified(want);
    EXPECT_EQ(Caller(), want.caller());

    EXPECT_EQ(Writes(), writes_before + 1);
    std::string expected = record;
    PutPhone(expected, kDataOffset, "612-444-0100");
    EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
  }
}

TEST_F(PhoneVerificationTest, NoticeFollowsOnlyTheMostRecentSearch) {
  // The first attempt has no notice (the stored number was malformed, so no
  // search ran); a listed replacement brings it; an answer "N" searches
  // nothing, so the notice stays for the next attempt.
  GiveRecord("bad", "612-444-0100");
  GivePhoneList("555-\r\n");
  CallerTypes(
      "6125550111Y"
      "6124440111xN"
      "6124440122\r");
  ASSERT_EQ(Verify(), 0);

  Transcript want;
  PhoneCheckHeader(want);
  VoiceLine(want, "bad");
  InvalidVoice(want);
  Attempt(want, "6125550111", 'Y');
  ListedAttempt(want, "6124440111", 'N');
  ListedAttempt(want, "6124440122", 'Y');
  DataLine(want, "612-444-0100");
  PhonesVerified(want);
  EXPECT_EQ(Caller(), want.caller());
  EXPECT_EQ(Field(ReadFile("EXITINFO.BBS"), kVoiceOffset), "612-444-0122");
}

TEST_F(PhoneVerificationTest, TenZerosAreAcceptedAsAReplacement) {
  GiveRecord("612-555-0199", "612-555-01x0");
  GivePhoneList("911\r\n");
  CallerTypes("0000000000y");
  ASSERT_EQ(Verify(), 0);
  EXPECT_EQ(Field(ReadFile("EXITINFO.BBS"), kDataOffset), "000-000-0000");
  EXPECT_EQ(Screening.NewDataPhone.View(), "000-000-0000");
  EXPECT_TRUE(Screening.NewVoicePhone.Empty());
}

TEST_F(PhoneVerificationTest, EmptyListLineRefusesEveryNumber) {
  // Each confirmed replacement is listed again; the caller gives up and the
  // idle limit ends the run with nothing written.
  GiveRecord("612-555-0199", "612-555-0100");
  GivePhoneList("999\r\n\r\n911\r\n");
  CallerTypes(
      "6125550111\r"
      "6125550122\r");
  EXPECT_EQ(Verify(), 3);
  EXPECT_EQ(Writes(), 0);

  const std::string& out = Caller();
  int notices = 0;
  for (std::size_t at = out.find(screenmodel::kListedMessage); at != std::string::npos;
       at = out.find(screenmodel::kListedMessage, at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 3);
}

TEST_F(PhoneVerificationTest, MissingExitInfoStopsWithSeven) {
  GivePhoneList("911\r\n");
  EXPECT_EQ(Verify(), 7);
  EXPECT_FALSE(LastEnd().failed);

  Transcript want;
  PhoneCheckHeader(want);
  EXPECT_EQ(Caller(), want.caller());
  const std::string message(screenmodel::kExitInfoMissing);
  const std::string& screen = Sim().Screen();
  ASSERT_GE(screen.size(), message.size());
  EXPECT_EQ(screen.substr(screen.size() - message.size()), message);
}

TEST_F(PhoneVerificationTest, MissingPhoneListStopsWithZeroAtTheFirstSearch) {
  const std::string message = screenmodel::PhoneListMissing("CTL\\PHONENUM.CTL");

  // A well-formed stored number is searched at once.
  GiveRecord("612-555-0199", "612-555-0100");
  EXPECT_EQ(Verify(), 0);
  Transcript want;
  PhoneCheckHeader(want);
  VoiceLine(want, "612-555-0199");
  EXPECT_EQ(Caller(), want.caller());
  std::string screen = Sim().Screen();
  ASSERT_GE(screen.size(), message.size());
  EXPECT_EQ(screen.substr(screen.size() - message.size()), message);

  // A malformed one only when a replacement is confirmed.
  NextRun();
  GiveRecord("612", "612-555-0100");
  CallerTypes(
      "6125550111N"
      "6125550122Y");
  EXPECT_EQ(Verify(), 0);
  want = Transcript{};
  PhoneCheckHeader(want);
  VoiceLine(want, "612");
  InvalidVoice(want);
  Attempt(want, "6125550111", 'N');
  Attempt(want, "6125550122", 'Y');
  EXPECT_EQ(Caller(), want.caller());
  screen = Sim().Screen();
  ASSERT_GE(screen.size(), message.size());
  EXPECT_EQ(screen.substr(screen.size() - message.size()), message);
  EXPECT_EQ(Writes(), 0);
}

TEST_F(PhoneVerificationTest, ListLineOccursAnywhereInTheNumber) {
  struct Case {
    const char* list;
    bool listed;
  } cases[] = {
      {"555-\r\n", true},    // the exchange
      {"612-\r\n", true},    // the area code
      {"0199\r\n", true},    // at the end
      {"555- \r\n", false},  // a trailing blank is part of the line
      {"\r\n", true},        // an empty line occurs in every number
      {"123\r\n", false},    // no empty line after the last CR LF
      {"999\x1a"
       "555-\r\n",
       false},                      // the text ends at Ctrl-Z
      {"111\r\n2\n555-\n", false},  // LF alone ends no line after a CR line end
      {"111\n555-\n", true},        // but each LF does after an LF line end
      {"111\r555-", true},          // CR alone does; the last line needs none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    GivePhoneList(c.list);
    bool not_listed = c.listed;  // the opposite of what the search must say
    ASSERT_EQ(Run([&] { not_listed = CheckPhoneList(PhoneKind::kTyped, "612-555-0199"); }), 0);
    EXPECT_EQ(not_listed, !c.listed);
    EXPECT_EQ(Screening.PhoneNotListed, !c.listed);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(PhoneVerificationTest, StoredNumbersAreSearchedAsTheFileHoldsThem) {
  // Kinds 1 and 2 read the record again and ignore the number argument.
  GiveRecord("612-444-0100", "612-555-0100");
  GivePhoneList("555-\r\n");
  bool voice = false, data = true;
  ASSERT_EQ(Run([&] {
              voice = CheckPhoneList(PhoneKind::kVoice, "612-555-0000");
              data = CheckPhoneList(PhoneKind::kData, "612-444-0000");
            }),
            0);
  EXPECT_TRUE(voice);
  EXPECT_FALSE(data);
  EXPECT_EQ(GetField(Screening.UserRecord, kVoicePhone).View(), "612-444-0100");
}

TEST_F(PhoneVerificationTest, PhoneListThatCannotBeOpenedIsARunTimeFailure) {
  GivePhoneList("911\r\n");
  EXPECT_EQ(Run([&] {
              Sim().FailFile(SimFileOp::kOpen, FileError::kAccessDenied);
              CheckPhoneList(PhoneKind::kTyped, "612-555-0199");
            }),
            103);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(LastEnd().where.segment, 4);
  EXPECT_EQ(LastEnd().where.offset, 1);
}

}  // namespace

/*
 * Checks the caller's voice number and then the data number, each against a digit mask and then
 * against PHONENUM.CTL, and asks for a replacement when either check refuses it. Both checks leave
 * their result in Screening as well as returning it, and the notices shown later depend on those
 * flags. Replacements wait in Screening until one update at the end puts them into the record; an
 * empty one means the stored number passed.
 */
#include "screening/phone_verification.h"

#include <string_view>

#include "door/field_editors.h"
#include "door/key_input.h"
#include "door/text_display.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/exit_codes.h"
#include "platform/run_end.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"
#include "runtime/host_list.h"
#include "runtime/local_screen.h"
#include "screening/configuration.h"
#include "screening/dialogue.h"
#include "screening/screening_state.h"

namespace {

constexpr std::size_t kPhoneListLineMax = 80;

constexpr const char* kListedScreen = "IPHONE.TXT";
constexpr const char* kListedMessage = "The use of this phone number is not allowed!";

struct MalformedNotice {
  const char* screen;
  const char* message;
};

MalformedNotice MalformedNoticeFor(PhoneKind kind) {
  if (kind == PhoneKind::kVoice) return {"VPHONE.TXT", "Invalid voice phone number detected!"};
  return {"DPHONE.TXT", "Invalid data phone number detected!"};
}

Str<12> StoredPhone(PhoneKind kind) {
  return GetField(Screening.UserRecord, kind == PhoneKind::kVoice ? kVoicePhone : kDataPhone);
}

// The length test comes first so that no index runs past the number: "5551234567" has 10
// characters against the mask's 12 and is refused before the loop.
bool MatchesPhoneMask(const Str<12>& number) {
  if (number.Length() < Screening.PhoneMask.Length()) return false;
  // All zeros would fit the digit mask, so this number has to be refused by name.
  if (number == "000-000-0000") return false;
  for (std::size_t i = 0; i < Screening.PhoneMask.Length(); ++i) {
    char want = Screening.PhoneMask[i];
    char got = number[i];
    // A '#' takes one digit and any other mask character only itself, so "555/555-0123" fails at
    // index 3, where the mask has '-'.
    if (want == '#' ? (got < '0' || got > '9') : got != want) return false;
  }
  return true;
}

Str<100> PhoneListPath() {
  // CtlPath is a plain prefix and no separator is added here, so ReadConfig() must have filled it
  // first.
  Str<100> path = Screening.CtlPath;
  path.Append("PHONENUM.CTL");
  return path;
}

void StopForMissingPhoneList(const Str<100>& path) {
  String message = "\a\xFE Error opening ";
  message.Append(path);
  WriteLocalLine(message.View());
  WriteLocalLine("");
  // CheckPhoneList() opens the list right after this call and relies on Halt() not returning.
  platform::Halt(platform::kExitNormal, message.View());
}

void ShowMalformedNotice(PhoneKind kind) {
  MalformedNotice notice = MalformedNoticeFor(kind);
  if (ShowScreenIfPresent(notice.screen, kWhite)) return;
  NewLine();
  WriteLine(kBlack, kWhite, kSteady, notice.message);
  NewLine();
}

void ShowListedNotice() {
  NewLine();
  if (ShowScreenIfPresent(kListedScreen, kLightRed)) return;
  WriteLine(kBlack, kLightRed, kSteady, kListedMessage);
  NewLine();
}

// Asks until the caller confirms a number that PHONENUM.CTL does not list.
Str<12> AskForReplacement() {
  for (;;) {
    // The notice follows the most recent search only, so a "N" answer keeps
    // whatever that search found.
    if (!Screening.PhoneNotListed) ShowListedNotice();
    WriteLine(kBlack, kWhite, kSteady, "Please enter a valid USA-style phone number!");
    NewLine();
    WriteText(kBlack, kWhite, kSteady, "> ");
    Str<12> replacement = InputPhone(kUsaPhone);
    NewLine();
    WriteLine(kBlack, kLightRed, kSteady, replacement);
    WriteText(kBlack, kYellow, kSteady, "Is this correct? [Y,n]: ");
    if (!ConfirmedWithYes()) continue;
    // A listed number leaves PhoneNotListed false, so the next round opens with the listed notice.
    if (CheckPhoneList(PhoneKind::kTyped, replacement)) return replacement;
  }
}

void VerifyOneNumber(PhoneKind kind, Str<12>& replacement) {
  // A malformed number is not looked up, which leaves PhoneNotListed as it was. For the data
  // number that is true, since the voice step ends only after a search that found nothing.
  if (CheckPhoneFormat(kind) && CheckPhoneList(kind, "")) return;
  // PhoneFormatOk tells the two refusals apart; a listed number gets its notice from
  // AskForReplacement() instead.
  if (!Screening.PhoneFormatOk) ShowMalformedNotice(kind);
  replacement = AskForReplacement();
}

// The caller's replacements into `record`; a number that passed keeps
// what the record holds.
void PutReplacements(ExitInfoRecord& record) {
  const ScreeningState& s = Screening;
  if (!s.NewVoicePhone.Empty()) SetField(record, kVoicePhone, s.NewVoicePhone.View());
  if (!s.NewDataPhone.Empty()) SetField(record, kDataPhone, s.NewDataPhone.View());
}

}  // namespace

// Must run before CheckPhoneFormat(): against an empty mask, every number except "000-000-0000"
// would pass.
void BuildPhoneMask() {
  Screening.PhoneMask.Assign("###-###-####");
}

bool CheckPhoneFormat(PhoneKind kind) {
  Screening.PhoneFormatOk = true;
  StopUnlessExitInfoExists();
  // Read again for each number, so the check sees what the file holds now and not an earlier copy.
  ReadExitInfo(RecordPath(kExitInfoName).View(), Screening.UserRecord);
  NewLine();
  WriteText(kBlack, kWhite, kSteady,
            kind == PhoneKind::kVoice ? "Voice phone number: " : "Data phone number: ");
  Str<12> number = StoredPhone(kind);
  WriteLine(kBlack, kYellow, kSteady, number);
  Screening.PhoneFormatOk = MatchesPhoneMask(number);
  return Screening.PhoneFormatOk;
}

bool CheckPhoneList(PhoneKind kind, const Str<12>& number) {
  Screening.PhoneNotListed = true;
  Str<100> path = PhoneListPath();
  if (!FileExists(path)) StopForMissingPhoneList(path);

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kPhoneList);
  // `number` counts only for kTyped. For the other kinds it is replaced below by the field of the
  // record just read, which is why VerifyOneNumber() can pass "".
  Str<12> value = number;
  if (kind != PhoneKind::kTyped) {
    ReadExitInfo(RecordPath(kExitInfoName).View(), Screening.UserRecord);
    value = StoredPhone(kind);
  }
  Screening.PhoneNotListed =
      !ListedIn(list, value.View(), kPhoneListLineMax, EntryCase::kAsWritten);
  return Screening.PhoneNotListed;
}

void VerifyPhoneNumbers() {
  BuildPhoneMask();
  // Cleared first because a non-empty value here means "write this back" further down.
  Screening.NewVoicePhone.Clear();
  Screening.NewDataPhone.Clear();

  NewLine();
  WriteLine(kBlack, kWhite, kSteady, "Verifying your phone numbers...");
  NewLine();

  VerifyOneNumber(PhoneKind::kVoice, Screening.NewVoicePhone);
  VerifyOneNumber(PhoneKind::kData, Screening.NewDataPhone);

  // One write-back for both numbers, into the record as it is now: every
  // other byte goes back as the file holds it, what others changed while
  // the caller typed included.
  if (!Screening.NewVoicePhone.Empty() || !Screening.NewDataPhone.Empty()) {
    UpdateExitInfo(RecordPath(kExitInfoName).View(), Screening.UserRecord, PutReplacements);
  }

  NewLine();
  WriteLine(kBlack, kLightRed, kSteady, "Phone numbers verified");
  NewLine();
}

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

Str<12> PhoneMask;
bool PhoneFormatOk = false;
bool PhoneNotListed = true;
Str<12> NewVoicePhone;
Str<12> NewDataPhone;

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
  return GetField(UserRecord, kind == PhoneKind::kVoice ? kVoicePhone : kDataPhone);
}

bool MatchesPhoneMask(const Str<12>& number) {
  if (number.Length() < PhoneMask.Length()) return false;
  if (number == "000-000-0000") return false;
  for (std::size_t i = 0; i < PhoneMask.Length(); ++i) {
    char want = PhoneMask[i];
    char got = number[i];
    if (want == '#' ? (got < '0' || got > '9') : got != want) return false;
  }
  return true;
}

Str<100> PhoneListPath() {
  Str<100> path = CtlPath;
  path.Append("PHONENUM.CTL");
  return path;
}

void StopForMissingPhoneList(const Str<100>& path) {
  String message = "\a\xFE Error opening ";
  message.Append(path);
  WriteLocalLine(message.View());
  WriteLocalLine("");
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
    if (!PhoneNotListed) ShowListedNotice();
    WriteLine(kBlack, kWhite, kSteady, "Please enter a valid USA-style phone number!");
    NewLine();
    WriteText(kBlack, kWhite, kSteady, "> ");
    Str<12> replacement = InputPhone(kUsaPhone);
    NewLine();
    WriteLine(kBlack, kLightRed, kSteady, replacement);
    WriteText(kBlack, kYellow, kSteady, "Is this correct? [Y,n]: ");
    if (!ConfirmedWithYes()) continue;
    if (CheckPhoneList(PhoneKind::kTyped, replacement)) return replacement;
  }
}

void VerifyOneNumber(PhoneKind kind, Str<12>& replacement) {
  if (CheckPhoneFormat(kind) && CheckPhoneList(kind, "")) return;
  if (!PhoneFormatOk) ShowMalformedNotice(kind);
  replacement = AskForReplacement();
}

}  // namespace

void BuildPhoneMask() {
  PhoneMask.Assign("###-###-####");
}

bool CheckPhoneFormat(PhoneKind kind) {
  PhoneFormatOk = true;
  StopUnlessExitInfoExists();
  ReadExitInfo(RecordPath(kExitInfoName).View(), UserRecord);
  NewLine();
  WriteText(kBlack, kWhite, kSteady,
            kind == PhoneKind::kVoice ? "Voice phone number: " : "Data phone number: ");
  Str<12> number = StoredPhone(kind);
  WriteLine(kBlack, kYellow, kSteady, number);
  PhoneFormatOk = MatchesPhoneMask(number);
  return PhoneFormatOk;
}

bool CheckPhoneList(PhoneKind kind, const Str<12>& number) {
  PhoneNotListed = true;
  Str<100> path = PhoneListPath();
  if (!FileExists(path)) StopForMissingPhoneList(path);

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kPhoneList);
  Str<12> value = number;
  if (kind != PhoneKind::kTyped) {
    ReadExitInfo(RecordPath(kExitInfoName).View(), UserRecord);
    value = StoredPhone(kind);
  }
  PhoneNotListed = !ListedIn(list, value.View(), kPhoneListLineMax, EntryCase::kAsWritten);
  return PhoneNotListed;
}

void VerifyPhoneNumbers() {
  BuildPhoneMask();
  NewVoicePhone.Clear();
  NewDataPhone.Clear();

  NewLine();
  WriteLine(kBlack, kWhite, kSteady, "Verifying your phone numbers...");
  NewLine();

  VerifyOneNumber(PhoneKind::kVoice, NewVoicePhone);
  VerifyOneNumber(PhoneKind::kData, NewDataPhone);

  // One write-back for both numbers, into the record as it is now: every
  // other byte goes back as the file holds it, what others changed while
  // the caller typed included.
  if (!NewVoicePhone.Empty() || !NewDataPhone.Empty()) {
    UpdateExitInfo(RecordPath(kExitInfoName).View(), UserRecord, [](ExitInfoRecord& record) {
      if (!NewVoicePhone.Empty()) SetField(record, kVoicePhone, NewVoicePhone.View());
      if (!NewDataPhone.Empty()) SetField(record, kDataPhone, NewDataPhone.View());
    });
  }

  NewLine();
  WriteLine(kBlack, kLightRed, kSteady, "Phone numbers verified");
  NewLine();
}

#include "screening/phone_verification.h"

#include <string_view>

#include "door/dos_text.h"
#include "door/field_editors.h"
#include "door/key_input.h"
#include "door/string_file_helpers.h"
#include "door/text_display.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/run_end.h"
#include "screening/configuration.h"

Str<12> PhoneMask;
bool PhoneFormatOk = false;
bool PhoneNotListed = true;
Str<12> NewVoicePhone;
Str<12> NewDataPhone;

namespace {

constexpr std::uint8_t kVoiceKind = 1;
constexpr std::uint8_t kDataKind = 2;
constexpr std::uint8_t kTypedKind = 3;

constexpr std::uint8_t kWhite = 15;
constexpr std::uint8_t kYellow = 14;
constexpr std::uint8_t kLightRed = 12;

constexpr std::size_t kPhoneListLineMax = 80;

constexpr const char* kListedScreen = "IPHONE.TXT";
constexpr const char* kListedMessage = "The use of this phone number is not allowed!";

struct MalformedNotice {
  const char* screen;
  const char* message;
};

MalformedNotice MalformedNoticeFor(std::uint8_t kind) {
  if (kind == kVoiceKind) return {"VPHONE.TXT", "Invalid voice phone number detected!"};
  return {"DPHONE.TXT", "Invalid data phone number detected!"};
}

Str<12> StoredPhone(std::uint8_t kind) {
  return GetField(UserRecord, kind == kVoiceKind ? kVoicePhone : kDataPhone);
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

// A list line lists a value when its text occurs anywhere in it; an empty
// line occurs in every value that is not empty.
bool LineOccursIn(std::string_view line, std::string_view value) {
  if (line.empty()) return !value.empty();
  return value.find(line) != std::string_view::npos;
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
  platform::Halt(0);
}

void ShowMalformedNotice(std::uint8_t kind) {
  MalformedNotice notice = MalformedNoticeFor(kind);
  if (FileExists(notice.screen)) {
    ShowTextFile(kWhite, 0, notice.screen);
    return;
  }
  NewLine();
  WriteLine(0, kWhite, 0, notice.message);
  NewLine();
}

void ShowListedNotice() {
  NewLine();
  if (FileExists(kListedScreen)) {
    ShowTextFile(kLightRed, 0, kListedScreen);
    return;
  }
  WriteLine(0, kLightRed, 0, kListedMessage);
  NewLine();
}

// Enter counts as "Y"; other keys are dropped until a "Y" or "N" comes.
bool ConfirmedWithYes() {
  char answer;
  do {
    answer = UpperChar(GetKey());
    if (answer == '\r') answer = 'Y';
  } while (answer != 'Y' && answer != 'N');
  WriteLine(0, kWhite, 0, String(std::string_view(&answer, 1)));
  return answer == 'Y';
}

// Asks until the caller confirms a number that PHONENUM.CTL does not list.
Str<12> AskForReplacement() {
  for (;;) {
    // The notice follows the most recent search only, so a "N" answer keeps
    // whatever that search found.
    if (!PhoneNotListed) ShowListedNotice();
    WriteLine(0, kWhite, 0, "Please enter a valid USA-style phone number!");
    NewLine();
    WriteText(0, kWhite, 0, "> ");
    Str<12> replacement = InputPhone(0);
    NewLine();
    WriteLine(0, kLightRed, 0, replacement);
    WriteText(0, kYellow, 0, "Is this correct? [Y,n]: ");
    if (!ConfirmedWithYes()) continue;
    if (CheckPhoneList(kTypedKind, replacement)) return replacement;
  }
}

void VerifyOneNumber(std::uint8_t kind, Str<12>& replacement) {
  if (CheckPhoneFormat(kind) && CheckPhoneList(kind, "")) return;
  if (!PhoneFormatOk) ShowMalformedNotice(kind);
  replacement = AskForReplacement();
}

}  // namespace

void BuildPhoneMask() {
  PhoneMask.Assign("###-###-####");
}

bool CheckPhoneFormat(std::uint8_t kind) {
  PhoneFormatOk = true;
  StopUnlessExitInfoExists();
  ReadExitInfo(kExitInfoName, UserRecord);
  NewLine();
  WriteText(0, kWhite, 0, kind == kVoiceKind ? "Voice phone number: " : "Data phone number: ");
  Str<12> number = StoredPhone(kind);
  WriteLine(0, kYellow, 0, number);
  PhoneFormatOk = MatchesPhoneMask(number);
  return PhoneFormatOk;
}

bool CheckPhoneList(std::uint8_t kind, const Str<12>& number) {
  PhoneNotListed = true;
  Str<100> path = PhoneListPath();
  if (!FileExists(path)) StopForMissingPhoneList(path);

  DosTextFile list;
  DosTextOpen(list, path.View(), FailSite::kPhoneList);
  Str<12> value = number;
  if (kind == kVoiceKind || kind == kDataKind) {
    ReadExitInfo(kExitInfoName, UserRecord);
    value = StoredPhone(kind);
  }

  while (!DosTextEnded(list)) {
    Str<kPhoneListLineMax> line;
    DosTextReadLine(list, line);
    if (LineOccursIn(line.View(), value.View())) {
      DosTextClose(list);
      PhoneNotListed = false;
      return false;
    }
  }
  DosTextClose(list);
  return true;
}

void VerifyPhoneNumbers() {
  BuildPhoneMask();
  NewVoicePhone.Clear();
  NewDataPhone.Clear();

  NewLine();
  WriteLine(0, kWhite, 0, "Verifying your phone numbers...");
  NewLine();

  VerifyOneNumber(kVoiceKind, NewVoicePhone);
  VerifyOneNumber(kDataKind, NewDataPhone);

  // One write-back for both numbers, from the record as read while the data
  // number was tested, so every other byte goes back as the host left it.
  if (!NewVoicePhone.Empty() || !NewDataPhone.Empty()) {
    if (!NewVoicePhone.Empty()) SetField(UserRecord, kVoicePhone, NewVoicePhone.View());
    if (!NewDataPhone.Empty()) SetField(UserRecord, kDataPhone, NewDataPhone.View());
    WriteExitInfo(kExitInfoName, UserRecord);
  }

  NewLine();
  WriteLine(0, kLightRed, 0, "Phone numbers verified");
  NewLine();
}

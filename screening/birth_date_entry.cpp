#include "screening/birth_date_entry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/field_editors.h"
#include "door/text_output.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "runtime/number_text.h"
#include "screening/dialogue.h"
#include "screening/screening_state.h"

namespace {

constexpr const char* kBirthDateScreen = "bday.txt";
// What the host stores for a caller who never gave a date.
constexpr std::string_view kNoDate = "  -  -  ";
constexpr std::string_view kNoBirthDateField =
    "\xFE EXITINFO.BBS of 903 bytes has no birth date: /B skipped";

// A two-digit year is 19YY, so the system's year is counted from 1900 too;
// no year before 1930 is taken.
constexpr int kCenturyStart = 1900;
constexpr int kEarliestYear = 30;

bool HoldsBirthDate(const Str<8>& field) {
  return !field.Empty() && !(field == kNoDate);
}

// Characters `from` and `from` + 1 (0-based) of `date`, or as many of them
// as it has.
std::string_view DatePart(std::string_view date, std::size_t from) {
  if (from >= date.size()) return {};
  return date.substr(from, 2);
}

// A part as a decimal number: leading blanks are skipped, and a part that
// is empty or not wholly digits counts as 0, which every test refuses.
int PartValue(std::string_view part) {
  std::int32_t value = 0;
  ReadNumber(part, {.blanks_before = true}, &value);
  return value;
}

int DaysInMonth(int month, int year) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  // For the years 1930..1999 the divisible-by-four rule is the calendar's.
  if (month == 2) return year % 4 == 0 ? 29 : 28;
  return 31;
}

void ShowStoredDate(const Str<8>& date) {
  String line = "Birthdate: ";
  line.Append(date);
  WriteLine(kBlack, kWhite, kSteady, line);
  NewLine();
}

// One prompt: the date the caller typed and confirmed, or empty after "N".
// The editor always gives eight characters, so the question always comes.
Str<8> AskForDate() {
  ShowPrompt(kBirthDateScreen, "Please enter your birthdate (MM-DD-YY)");
  Str<8> answer = InputDate();
  if (!AnswerConfirmed(answer)) answer.Clear();
  return answer;
}

// Asks until the caller confirms a date that passes the calendar check.
Str<8> ChooseDate() {
  for (;;) {
    Str<8> answer = AskForDate();
    if (answer.Empty()) continue;
    if (!DateInvalid(answer)) return answer;
    WriteLine(kBlack, kWhite, kSteady, "That is an invalid date.  Try again!");
  }
}

// The QuickBBS record has no birth date: the step is left out before the
// caller sees any of it, or, should the record have become one since it
// was last read, once it is read.
bool NoBirthDateField() {
  return LeftOutWithout(kBirthDate, kNoBirthDateField, kSkippedBirthDate);
}

}  // namespace

void EnterBirthDate() {
  if (NoBirthDateField()) return;
  WriteLine(kBlack, kWhite, kSteady, "Checking for birth date...");
  NewLine();
  const String path = RecordPath(kExitInfoName);
  ReadExitInfo(path.View(), Screening.UserRecord);
  if (NoBirthDateField()) return;
  const Str<8> stored = GetField(Screening.UserRecord, kBirthDate);
  if (HoldsBirthDate(stored)) {
    ShowStoredDate(stored);
    return;
  }
  // Into the record as it is now: what others changed while the caller
  // typed stays.
  const Str<8> date = ChooseDate();
  UpdateExitInfo(path.View(), Screening.UserRecord,
                 [&date](ExitInfoRecord& record) { SetField(record, kBirthDate, date.View()); });
}

bool DateInvalid(const String& date) {
  const Str<8> d = date;
  const int this_year = platform::Sys().Now().year - kCenturyStart;
  const int month = PartValue(DatePart(d.View(), 0));
  const int day = PartValue(DatePart(d.View(), 3));
  const int year = PartValue(DatePart(d.View(), 6));

  bool invalid = false;
  if (month < 1 || month > 12) invalid = true;
  if (day < 1 || day > 31) invalid = true;
  if (year < kEarliestYear || year >= this_year) invalid = true;
  if (day > DaysInMonth(month, year)) invalid = true;
  return invalid;
}

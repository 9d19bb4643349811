// The birth-date check, DateInvalid, on any string under any system date
// from 1900 to 2155.
//
// Input: a byte for the system year (1900 onwards), a byte for its month
// and day, then the date string (cut to 255). Of the first 8 characters the
// month is characters 1-2, the day 4-5 and the year 7-8 (3 and 6 are not
// looked at; a part past the end is shorter or empty). A part counts as its
// number when, after leading blanks, it is all digits and not empty, and
// as 0 otherwise. The date is invalid when the month is not 1..12, the day
// not 1..31, the year below 30 or not below the system year less 1900, the
// day past 30 in April, June, September or November, or past 29 in
// February (28 when the two-digit year does not divide by 4). The check
// shows nothing and opens nothing.
#include <string>

#include "fuzz/fuzz_support.h"
#include "screening/birth_date_entry.h"

namespace {

std::string_view Part(std::string_view date, std::size_t position) {
  if (position > date.size()) return {};
  return date.substr(position - 1, 2);
}

unsigned Number(std::string_view part) {
  const std::size_t first = part.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  part.remove_prefix(first);
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool Invalid(std::string_view date, int system_year) {
  date = date.substr(0, 8);
  const unsigned month = Number(Part(date, 1));
  const unsigned day = Number(Part(date, 4));
  const unsigned year = Number(Part(date, 7));
  const int y = system_year - 1900;

  const bool month_ok = month >= 1 && month <= 12;
  const bool day_ok = day >= 1 && day <= 31;
  const bool year_ok = year >= 30 && static_cast<int>(year) < y;
  const bool thirty_ok = !(month == 4 || month == 6 || month == 9 || month == 11) || day <= 30;
  const bool february_ok = month != 2 || day <= (year % 4 == 0 ? 29u : 28u);
  return !(month_ok && day_ok && year_ok && thirty_ok && february_ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int year = 1900 + in.Byte();
  const std::uint8_t month_day = in.Byte();
  const String date(in.Rest());
  const bool want = Invalid(date.View(), year);

  fuzz::Machine machine;
  machine.Sim().SetDate(year, month_day % 12 + 1, month_day / 12 % 28 + 1);
  bool got = !want;
  int code = machine.Run([&] { got = DateInvalid(date); });
  machine.ExpectCleanEnd(code, "date_invalid: DateInvalid ends by itself");
  if (got != want) {
    fuzz::Finding("date_invalid: DateInvalid's answer", got ? "invalid" : "valid",
                  want ? "invalid" : "valid");
  }
  fuzz::ExpectSame(machine.Sim().Screen(), "", "date_invalid: the check shows nothing");
  fuzz::ExpectCode(machine.Sim().FileCalls(platform::SimFileOp::kOpen), 0,
                   "date_invalid: the check opens no file");
  return 0;
}

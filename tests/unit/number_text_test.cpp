// Numbers as text: the one decimal writer and the one number-line reader,
// under each form the door's readers use.
#include "runtime/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// The forms the door's number lines keep.
constexpr NumberForm kDigitsOnly{};
// Blanks may come before the digits but not after them: " 7" reads as 7, while "7 " is refused.
constexpr NumberForm kDatePart{.blanks_before = true};
constexpr NumberForm kWholeLine{.blanks_before = true, .blanks_after = true};
// The sign comes before the hex mark, so "-$10" is 16 negated, -16, while "$-10" is refused. A
// blank between sign and digits is refused as well.
constexpr NumberForm kDropFileLine{.blanks_before = true, .sign = true, .hex_mark = true};
constexpr NumberForm kDoor32Line{
    .blanks_before = true, .blanks_after = true, .sign = true, .hex_mark = true};

// Usable as a marker because no form yields it: even with a sign allowed, "-2147483648" is refused
// and -2147483647 is the lowest number read.
constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();

struct ReadCase {
  const char* text;
  NumberForm form;
  const char* form_name;
  std::int32_t want;  // kNone: not a number
};

// The upper limit is on the value and not on the length of the text: "00000000002147483647" is
// read in spite of its twenty digits, while "2147483648" and "$80000000", both one past the
// largest 32-bit value, are refused. Text with no digit at all, whether empty, blank or a lone
// sign or hex mark, is not a number in the forms tried with it.
TEST(NumberTextTest, ReadNumberKeepsEachFormsRules) {
  const ReadCase cases[] = {
      {"0", kDigitsOnly, "digits", 0},
      {"0042", kDigitsOnly, "digits", 42},
      {"", kDigitsOnly, "digits", kNone},
      {" 5", kDigitsOnly, "digits", kNone},
      {"5 ", kDigitsOnly, "digits", kNone},
      {"+5", kDigitsOnly, "digits", kNone},
      {"-5", kDigitsOnly, "digits", kNone},
      {"$10", kDigitsOnly, "digits", kNone},
      {"5x", kDigitsOnly, "digits", kNone},
      {"\t5", kDigitsOnly, "digits", kNone},
      {"2147483647", kDigitsOnly, "digits", 2147483647},
      {"2147483648", kDigitsOnly, "digits", kNone},
      {"99999999999", kDigitsOnly, "digits", kNone},
      {"00000000002147483647", kDigitsOnly, "digits", 2147483647},

      {" 7", kDatePart, "date part", 7},
      {"  ", kDatePart, "date part", kNone},
      {"7 ", kDatePart, "date part", kNone},
      {"-7", kDatePart, "date part", kNone},
      {"1a", kDatePart, "date part", kNone},

      {"  12  ", kWholeLine, "whole line", 12},
      {"   ", kWholeLine, "whole line", kNone},
      {"1 2", kWholeLine, "whole line", kNone},
      {"+3", kWholeLine, "whole line", kNone},
      {" 2147483647 ", kWholeLine, "whole line", 2147483647},
      {" 2147483648 ", kWholeLine, "whole line", kNone},

      {"  -10", kDropFileLine, "drop file", -10},
      {"+10", kDropFileLine, "drop file", 10},
      {"-$10", kDropFileLine, "drop file", -16},
      {"$ff", kDropFileLine, "drop file", 255},
      {"$7FFFFFFF", kDropFileLine, "drop file", 2147483647},
      {"$80000000", kDropFileLine, "drop file", kNone},
      {"-2147483647", kDropFileLine, "drop file", -2147483647},
      {"-2147483648", kDropFileLine, "drop file", kNone},
      {"10 ", kDropFileLine, "drop file", kNone},
      {"- 5", kDropFileLine, "drop file", kNone},
      {"$-10", kDropFileLine, "drop file", kNone},
      {"$", kDropFileLine, "drop file", kNone},
      {"-", kDropFileLine, "drop file", kNone},
      {"--5", kDropFileLine, "drop file", kNone},
      {"$$5", kDropFileLine, "drop file", kNone},
      {"12ab", kDropFileLine, "drop file", kNone},

      {" -$10  ", kDoor32Line, "door32.sys", -16},
      {"60 ", kDoor32Line, "door32.sys", 60},
      {"- ", kDoor32Line, "door32.sys", kNone},
  };
  for (const ReadCase& c : cases) {
    // Starts as the marker, so the second check below also shows that a refused text leaves no
    // half-read value behind, such as the 12 of "12ab".
    std::int32_t got = kNone;
    const bool read = ReadNumber(c.text, c.form, &got);
    EXPECT_EQ(read, c.want != kNone) << '"' << c.text << "\" as " << c.form_name;
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" as " << c.form_name;
  }
}

// The digit count is a minimum that leaves out the sign: -5 in 3 digits is "-005", and 12345 in 2
// keeps all five. Zero acts as one, and a count above 20 is held to 20, as 99 shows. The lowest
// 64-bit value is here because its magnitude does not fit the signed type, so plain negation would
// overflow.
TEST(NumberTextTest, DecimalWritesSignAndLeadingZeros) {
  const struct {
    std::int64_t value;
    std::size_t digits;
    const char* want;
  } cases[] = {
      {0, 1, "0"},
      {7, 1, "7"},
      {7, 0, "7"},
      {7, 2, "07"},
      {2026, 4, "2026"},
      {12345, 2, "12345"},
      {-5, 1, "-5"},
      {-5, 3, "-005"},
      {std::numeric_limits<std::int32_t>::min(), 1, "-2147483648"},
      {std::numeric_limits<std::uint32_t>::max(), 1, "4294967295"},
      {std::numeric_limits<std::int64_t>::max(), 1, "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"},
      {1, 20, "00000000000000000001"},
      {1, 99, "00000000000000000001"},
      {std::numeric_limits<std::int64_t>::min(), 20, "-09223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(Decimal(c.value, c.digits).View()), c.want)
        << c.value << " in " << c.digits << " digits";
  }
}

// The drop file form is used because it takes a sign. The list stops at -2147483647, since the
// writer can produce the number below it but the reader refuses it.
TEST(NumberTextTest, WhatIsWrittenReadsBack) {
  for (std::int32_t value : {0, 1, 9, 10, 65535, 65536, 2147483647, -1, -2147483647}) {
    std::int32_t got = 0;
    ASSERT_TRUE(ReadNumber(Decimal(value).View(), kDropFileLine, &got)) << value;
    EXPECT_EQ(got, value);
  }
}

}  // namespace

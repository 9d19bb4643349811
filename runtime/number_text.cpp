/*
 * Turns whole numbers into decimal text and number lines back into values. Decimal() fills its
 * buffer from the right; ReadNumber() strips blanks, a sign and "$" in that order, as far as the
 * form allows them, and gathers the rest as an unsigned magnitude.
 */
#include "runtime/number_text.h"

namespace {

// The digit `c` stands for in `base` (10 or 16, either letter case); -1
// when it is none.
int DigitValue(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base != 16) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view WithoutBlanks(std::string_view text, NumberForm form) {
  while (form.blanks_before && !text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (form.blanks_after && !text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

NumberText Decimal(std::int64_t value, std::size_t digits) {
  char buffer[NumberText::kCapacity];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  // As unsigned, so the most negative value has a magnitude too.
  std::uint64_t magnitude = value < 0 ? 0u - static_cast<std::uint64_t>(value) : value;
  // At most 20 digits and a sign fill 21 of the buffer's 24 characters.
  const std::size_t least = digits < 20 ? digits : 20;
  // The body runs before the test, so 0 gives "0"; -7 with `digits` 3 gives "-007".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 || static_cast<std::size_t>(end - p) < least);
  if (value < 0) *--p = '-';
  return NumberText(std::string_view(p, static_cast<std::size_t>(end - p)));
}

bool ReadNumber(std::string_view text, NumberForm form, std::int32_t* value) {
  text = WithoutBlanks(text, form);
  bool negative = false;
  if (form.sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  // The mark comes after the sign: with both allowed, "-$1F" gives -31 and "$-1F" is no number.
  if (form.hex_mark && !text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint32_t magnitude = 0;
  for (char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    const auto d = static_cast<std::uint32_t>(digit);
    // Tested before the multiplication, so the magnitude cannot wrap: after 214748364, a 7 passes
    // (2147483640 / 10 = 214748364) and an 8 fails (2147483639 / 10 = 214748363).
    if (magnitude > (static_cast<std::uint32_t>(kLargestNumber) - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  const auto signed_magnitude = static_cast<std::int32_t>(magnitude);
  *value = negative ? -signed_magnitude : signed_magnitude;
  return true;
}

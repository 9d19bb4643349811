// The drop files' number rule written out plainly, as the oracle the
// drop file targets hold DropFileNumber to.
#pragma once

#include <cstdint>
#include <string_view>

namespace fuzz {

inline int DigitIn(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The whole line is the number: blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits; a magnitude of at most 2^31 - 1;
// its low 16 bits read as signed. Anything else is 0.
inline std::int16_t NumberRule(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
  unsigned base = 10;
  if (i < line.size() && line[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == line.size()) return 0;
  std::int64_t magnitude = 0;
  for (; i < line.size(); ++i) {
    int digit = DigitIn(line[i], base);
    if (digit < 0) return 0;
    magnitude = magnitude * base + digit;
    if (magnitude > 0x7FFFFFFF) return 0;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

}  // namespace fuzz

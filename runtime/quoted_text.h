// Values in double quotes, as the run log and grdv-record write them: a
// value of any bytes stays on its line and a script can split the fields
// around it. The printable ASCII characters (32 to 126) stand for
// themselves, except `"` and `\`, written \" and \\; every other byte (a
// control character, DEL, CP437 above 127) is \xNN, two upper-case hex
// digits.
#pragma once

#include <cstddef>
#include <string_view>

// What one byte of a value is written as: one, two or four characters.
struct QuotedByte {
  char text[4];
  std::size_t size;
  std::string_view View() const { return std::string_view(text, size); }
};

QuotedByte QuoteByte(unsigned char c);

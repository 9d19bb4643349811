// The field editors: a free-text line, a MM-DD-YY date and a phone number.
#pragma once

#include <cstdint>

#include "door/dos_string.h"

String InputLine(const String& mask, std::int16_t upper, std::int16_t max_length);
Str<8> InputDate();
// Mode 0: ###-###-####; mode 1: "+" and up to 17 digits and dashes; any
// other mode returns an empty string at once.
Str<18> InputPhone(std::uint8_t mode);

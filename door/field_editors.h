// The field editors: a free-text line, a MM-DD-YY date and a phone number.
// Each reads its keys with GetKey(), so a watchdog or a stop signal can end
// the run inside any of them.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// How InputLine takes letters; any other value takes them as typed.
enum LineCase : std::int16_t { kAsTyped = 0, kUpperCase = 1 };

// The two forms of InputPhone.
enum PhoneForm : std::uint8_t {
  kUsaPhone = 0,            // ten digits shown as (###)###-####, kept as ###-###-####
  kInternationalPhone = 1,  // "+" and up to 17 digits and dashes, ended by Enter
};

// A line of at most `max_length` characters (255 at most), ended by Enter,
// which writes a NewLine. Each typed character is echoed in the current
// colour, or `mask`'s first character when the mask is not empty; with
// kUpperCase letters are taken and shown upper-cased. Backspace (also 16
// and 127) rubs out; every other control key (0..31) and high character
// is dropped unless AllowControlKeys, and so is a local cursor or function
// key (0 and its scan code); a key beyond the limit rings the bell instead
// of being kept.
String InputLine(const String& mask, LineCase upper, std::int16_t max_length);

// A date MM-DD-YY: digits and Backspace only, the dashes put in by the
// editor; returns as soon as the eighth character is in place, without
// waiting for Enter.
Str<8> InputDate();

// A phone number in `mode`; any other value returns an empty string at
// once, reading no key and writing nothing.
Str<18> InputPhone(PhoneForm mode);

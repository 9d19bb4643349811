// Whole numbers as text, without heap: the one writer of decimal digits and
// the one reader of a number line. Each reader of the door's files names
// the rules its lines keep (NumberForm); the wrap of a value into a
// narrower field is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/dos_string.h"

// Room for any 64-bit value with its sign, and for the widths the door
// pads to.
using NumberText = Str<24>;

// `value` in decimal, "-" before a negative one, its digits led by zeros up
// to `digits` (at most 20) of them.
NumberText Decimal(std::int64_t value, std::size_t digits = 1);

// What a number line may hold besides its decimal digits. Without a rule
// the whole text is the digits: a blank, a sign or any other byte makes it
// no number.
struct NumberForm {
  bool blanks_before = false;  // blanks ahead of the number are skipped
  bool blanks_after = false;   // and blanks after it
  bool sign = false;           // one "+" or "-" just before the digits
  bool hex_mark = false;       // "$" just before the digits: they are hexadecimal
};

// The largest magnitude a number line may give: 31 bits, as the host's
// 32-bit signed fields hold.
inline constexpr std::int32_t kLargestNumber = 0x7FFFFFFF;

// Reads the whole of `text` as one number of the form `form` into `value`;
// false, `value` unchanged, when it is not one: no digits, any other byte,
// or a magnitude above kLargestNumber.
bool ReadNumber(std::string_view text, NumberForm form, std::int32_t* value);

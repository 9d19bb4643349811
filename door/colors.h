// The PC text colours, as every colour argument of the door takes them:
// background 0..7, foreground 0..15 (8..15 the bright forms), blink on or
// off.
#pragma once

#include <cstdint>

enum Color : std::uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGray = 7,
  kDarkGray = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// Whether a colour blinks; every value but kBlinking is steady.
enum BlinkMode : std::uint8_t { kSteady = 0, kBlinking = 1 };

struct ColorTriple {
  std::uint8_t Background = kBlack;  // 0..7
  std::uint8_t Foreground = kWhite;  // 0..15
  std::uint8_t Blink = kSteady;      // 1 = blinking
};

// CallerScreen: what a caller with ANSI colour expects from a dialogue,
// built in the order the door writes it. A colour sequence goes out only
// when the colour changes, as door output sends it; a dialogue starts in
// white, where the main sequence leaves the terminal.
#pragma once

#include <string>
#include <string_view>

#include "tests/unit/sim_fixture.h"

namespace simtest {

// The colour sequence of foreground `foreground` on black, steady.
inline std::string Color(int foreground) {
  int intensity = foreground > 7 ? 1 : 0;
  static const char kAnsiDigit[] = "04261537";
  return Ansi("0;" + std::to_string(intensity) + ";3" + kAnsiDigit[foreground & 7] + ";40");
}

struct CallerScreen {
  std::string out;
  int color = 15;

  CallerScreen& Text(int foreground, std::string_view text) {
    if (foreground != color) out += Color(foreground);
    color = foreground;
    out += text;
    return *this;
  }
  CallerScreen& Line(int foreground, std::string_view text) {
    return Text(foreground, std::string(text) + "\r\n");
  }
  CallerScreen& NL() {
    out += "\r\n";
    return *this;
  }
};

}  // namespace simtest

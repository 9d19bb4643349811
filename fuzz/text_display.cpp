// Text screens: an arbitrary file shown to a caller in each paging mode,
// with the caller's keys at the page prompts scripted from the input.
//
// Input: a byte whose top bit switches ANSI colour on, whose next bit makes
// the run a local one and whose other bits are the paging mode (above 2 is
// no paging), the colour byte, a count of keys and the keys, then the file.
// The caller must see each line as the DOS text rules cut it, with its line
// end within 255 characters, in the colour asked for (0 and above 15 are
// white), and after every 24th line the prompt of the mode; when the keys
// run out at a prompt the caller hangs up there. The local screen shows the
// same without the bells. A local run shows it all, bells too, on the local
// screen alone, with the keys from the local keyboard and a stop signal
// where the caller would hang up.
#include "door/text_display.h"

#include <string>
#include <vector>

#include "door/door_state.h"
#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kPort = 1;
constexpr std::size_t kMaxKeys = 64;

// What the caller's terminal receives, colour sequences included.
struct Shown {
  bool ansi = false;
  std::uint8_t color = 15;  // as the door starts
  std::string caller;
  bool hung_up = false;  // the keys ran out at a prompt

  void Text(std::uint8_t foreground, std::string_view text) {
    if (foreground != color && ansi) {
      static constexpr char kAnsiDigit[] = "04261537";
      caller += "\x1b[0;";
      caller += foreground > 7 ? '1' : '0';
      caller += ";3";
      caller += kAnsiDigit[foreground & 7];
      caller += ";40m";
    }
    color = foreground;
    caller += text;
  }
};

std::string RubOut(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "\b \b";
  return out;
}

Shown WhatTheCallerSees(const std::vector<std::string>& lines, bool ansi, std::uint8_t mode,
                        std::uint8_t color, std::string_view keys) {
  Shown shown;
  shown.ansi = ansi;
  if (color == 0 || color > 15) color = 15;
  std::size_t next_key = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    shown.Text(color, (lines[i].substr(0, 255) + "\r\n").substr(0, 255));
    if ((i + 1) % 24 != 0 || mode == 0 || mode > 2) continue;
    if (mode == 1) {
      shown.Text(11, "---PAUSED---");
      if (next_key == keys.size()) {
        shown.hung_up = true;
        return shown;
      }
      ++next_key;
      shown.caller += RubOut(12);
      continue;
    }
    shown.Text(15, "More? (Y,n) ");
    char answer = 0;
    while (answer != 'Y' && answer != 'N') {
      if (next_key == keys.size()) {
        shown.hung_up = true;
        return shown;
      }
      answer = fuzz::UpperAscii(std::string(1, keys[next_key++]))[0];
      if (answer == '\r') answer = 'Y';
    }
    shown.caller += RubOut(12);
    if (answer == 'N') return shown;
  }
  return shown;
}

std::string WithoutBells(std::string text) {
  std::erase(text, '\a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t ansi_and_mode = in.Byte();
  const bool ansi = (ansi_and_mode & 0x80) != 0;
  const bool local = (ansi_and_mode & 0x40) != 0;
  const std::uint8_t mode = ansi_and_mode & 0x3F;
  const std::uint8_t color = in.Byte();
  const std::string_view keys = in.Take(in.Byte() % (kMaxKeys + 1));
  const std::string_view file = in.Rest();
  fuzz::PutFile("SCREEN.TXT", file);
  const Shown want = WhatTheCallerSees(fuzz::DosLines(file), ansi, mode, color, keys);

  fuzz::Machine machine;
  if (local) {
    machine.SysopTypesThenStops(keys);
  } else {
    machine.GoRemote(kPort);
    machine.CallerTypesThenHangsUp(kPort, keys);
  }
  Door.OnLine.AnsiEnabled = ansi;
  int code = machine.Run([&] { ShowTextFile(color, static_cast<PagingMode>(mode), "screen.txt"); });
  if (want.hung_up) {
    fuzz::ExpectCode(code, 1, "text_display: keys run out at a prompt: the run ends there");
  } else {
    machine.ExpectCleanEnd(code, "text_display: ShowTextFile ends by itself and closes the file");
  }
  const std::string& caller = machine.Sim().LinkOutput(kPort);
  if (local) {
    fuzz::ExpectSame(caller, "", "text_display: a local run sends the caller nothing");
    fuzz::ExpectSame(machine.Sim().Screen(), want.caller, "text_display: the local screen");
  } else {
    fuzz::ExpectSame(caller, want.caller, "text_display: what the caller sees");
    fuzz::ExpectSame(machine.Sim().Screen(), WithoutBells(caller),
                     "text_display: the local screen mirrors the caller's without bells");
  }
  return 0;
}

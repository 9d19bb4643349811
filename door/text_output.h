// Door output: text in colour to the caller and its copy on the local
// screen. Local-only text goes through runtime/local_screen.h.
//
// Every colour argument is a PC text colour (door/colors.h): background
// 0..7, foreground 0..15, blink 1 for blinking and any other value for
// steady; callers keep to those ranges. The caller gets characters only in
// a remote run, each block of them before its local copy. Every routine
// here acts on a stop signal, and in a remote run WriteOutput() and
// BackSpace() run the watchdog checks of door/fossil_link.h and every wait
// for room does, so any of them may end the run. A failed write of the
// local copy is a run-time failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/colors.h"
#include "platform/platform.h"
#include "runtime/dos_string.h"

// Sends the ANSI colour sequence for the colour (ESC [ ... m, at most 12
// characters) to the caller and the local screen when AnsiEnabled is on,
// LocalEcho or not; sends nothing when it is off. Neither reads nor changes CurrentColor and
// runs no watchdog check of its own.
void SetColor(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink);
// The core of WriteLine() and WriteText(). `mode` "CrLf" (exactly, case
// counts) appends CR LF to `text`, the two together cut to 255 characters;
// any other mode appends nothing. A colour other than CurrentColor becomes
// CurrentColor and is sent by SetColor() first, AnsiEnabled or not. Then
// the text, byte for byte: to the local screen always in a local run, and
// in a remote one while LocalEcho is on and without its BELs. With AbortEnabled (never on in this
// door) a key typed during the text may cut it short and set OutputAborted.
void WriteOutput(const String& text, std::string_view mode, std::uint8_t background,
                 std::uint8_t foreground, std::uint8_t blink);
// `text` and CR LF in the colour (WriteOutput() with "CrLf"); nothing while
// AbortEnabled and OutputAborted are both on.
void WriteLine(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
// `text` without a line end in the colour (WriteOutput() with "NoCrLf");
// nothing while AbortEnabled and OutputAborted are both on.
void WriteText(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
// Whole lines, each with its own CR LF and at most 255 characters with it,
// in the colour: the bytes, colour and outcome of WriteLine() of each line
// in turn, with one watchdog check and one look for a key for all of them,
// the caller's copy of them in one piece and the local one in as few as
// the screen takes. With AbortEnabled each line goes through WriteLine(),
// so that a key may cut one short and end the rest.
// `in_file`, where given, tells where the lines lie byte for byte in a file
// the door has open, so that a screen that can may take its copy from there.
struct TextInFile {
  platform::FileHandle handle = platform::kNoFile;
  std::uint64_t offset = 0;  // of the first byte of the lines
};
void WriteLines(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
                std::string_view lines, TextInFile in_file = {});
// CR LF to the caller and, while LocalEcho is on, to the local screen. No
// colour sequence, no watchdog check; the abort switches are not looked at.
void NewLine();
// BS, blank, BS to the caller (after a watchdog check) and to the local
// screen whatever LocalEcho says. No colour sequence; the abort switches
// are not looked at.
void BackSpace();

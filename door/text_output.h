// Door output: text in colour to the caller and its copy on the local
// screen. Local-only text of the screening flow goes through WriteLocal*.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/dos_string.h"

void SetColor(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink);
void WriteOutput(const String& text, std::string_view mode, std::uint8_t background,
                 std::uint8_t foreground, std::uint8_t blink);
void WriteLine(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
void WriteText(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
void NewLine();
void BackSpace();

// Local screen only, untested as the main sequence's messages are: the
// text, and the text followed by CR LF.
void WriteLocal(std::string_view text);
void WriteLocalLine(std::string_view text);

// Local screen only, tested: a failure ends the run as a run-time failure.
void WriteLocalChecked(std::string_view text);

// Hands the local screen's buffered output to the system; a failure ends
// the run as a run-time failure.
void FlushLocalScreen();

// Door output: text in colour to the caller and its copy on the local
// screen. Local-only text goes through runtime/local_screen.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/colors.h"
#include "runtime/dos_string.h"

void SetColor(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink);
void WriteOutput(const String& text, std::string_view mode, std::uint8_t background,
                 std::uint8_t foreground, std::uint8_t blink);
void WriteLine(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
void WriteText(std::uint8_t background, std::uint8_t foreground, std::uint8_t blink,
               const String& text);
void NewLine();
void BackSpace();

// Pieces the screening dialogues share: the caller's yes or no to an
// answer, and a text screen shown only when the node has it.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// Waits for "Y" (or Enter) or "N", echoes the letter in white with a line
// end, and returns true for "Y". Other keys are dropped without an echo.
bool ConfirmedWithYes();

// Shows the text screen `name` in `color`, without paging, when it exists;
// returns whether it did, so the caller can write its built-in line
// instead.
bool ShowScreenIfPresent(const String& name, std::uint8_t color);

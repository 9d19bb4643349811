// Pieces the screening dialogues share: the caller's yes or no to an
// answer, and a text screen shown only when the node has it.
#pragma once

#include <cstdint>

#include "hostfiles/exitinfo_record.h"
#include "runtime/dos_string.h"
#include "screening/run_log.h"

// Waits for "Y" (or Enter) or "N", echoes the letter in white with a line
// end, and returns true for "Y". Other keys are dropped without an echo.
bool ConfirmedWithYes();

// The prompt of the handle and birth-date steps: a blank line, the text
// screen `screen` in light red when the node has it, a blank line, then
// `request` in yellow and "> " in white.
void ShowPrompt(const String& screen, const String& request);

// Asks the caller to confirm `answer`: a blank line, the answer in light
// red, "Correct? [Y,n]:" in white, then ConfirmedWithYes().
bool AnswerConfirmed(const String& answer);

// Shows the text screen `name` in `color`, without paging, when the node
// or the door's home directory has it (FindDoorFile); returns whether it
// did, so the caller can write its built-in line instead.
bool ShowScreenIfPresent(const String& name, std::uint8_t color);

// Whether the step of `field` is left out because the caller's record, as
// last read, has no such field (a 903-byte EXITINFO.BBS has no handle and
// no birth date): then `line` goes on the local screen alone and the run
// log notes `step`.
bool LeftOutWithout(ExitInfoField field, std::string_view line, SkippedStep step);

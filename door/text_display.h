// Text screens: a DOS text file shown line by line in one colour, with
// optional paging.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"
#include "runtime/file_helpers.h"

// What happens after each full page of 24 lines.
enum PagingMode : std::uint8_t {
  kNoPaging = 0,     // the text runs on
  kPausePrompt = 1,  // "---PAUSED---" until a key
  kMorePrompt = 2,   // "More? (Y,n) "; "N" ends the screen
};

// Shows `file_name` in `color` on black (0 and values above 15 show white),
// each line as WriteLine() shows it; lines already in the form the caller
// is sent go out a run at a time through WriteLines(), up to the next pause
// at most. A paging mode above 2 counts as kNoPaging. A file
// that cannot be opened gives a one-line notice instead; a failed read ends
// the run as a run-time failure of a text screen.
void ShowTextFile(std::uint8_t color, PagingMode paging_mode, const String& file_name);
// The same for a file found through the host's GRDV_HOME, whose start is
// taken as written (FindDoorFile()).
void ShowTextFile(std::uint8_t color, PagingMode paging_mode, const FormedPath& file);

// dorinfo1.def: the host's drop file, read once at start-up into DoorState.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/dos_string.h"

// Reads dorinfo1.def from `directory` (empty: the current directory). Ends
// the run with exit code 5 when the file does not exist.
void ReadDropFile(const String& directory);

// The number rule of the drop file's number lines: the low 16 bits of a
// whole-line number, read as signed; 0 for anything else.
std::int16_t DropFileNumber(std::string_view line);

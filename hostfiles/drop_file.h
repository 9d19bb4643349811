// The host's drop file, read once at start-up: dorinfo1.def (or the one
// DORINFO<x>.DEF of the node), or door32.sys, DOS or Unix text. Each kind
// is one row of the table in drop_file.cpp (hostfiles/drop_kind.h) and
// one reader; the door layer takes what the file says into
// Door.OnLine.
#pragma once

#include <cstdint>
#include <string_view>

#include "hostfiles/on_line.h"
#include "runtime/dos_string.h"

// Finds and reads the host's drop file: the one GRDV_DROPFILE names (its
// kind by its name); else, in `directory` (empty: the current directory;
// else checked with DirCheck), dorinfo1.def, the single DORINFO<x>.DEF (x a
// digit or a letter), or door32.sys (hostfiles/drop_file_search.h). Ends
// the run with exit code 5 when there is none, and when there are several
// DORINFO<x>.DEF (after a local line that names them) or the setting names
// a file of no known kind (after a line that says so); as a run-time
// failure when the file cannot be read. What a kind does not give keeps
// its default.
WhoIsOnLine ParseDropFile(const String& directory);

// The number rule of the drop file's number lines: the low 16 bits of a
// whole-line number, read as signed; 0 for anything else.
std::int16_t DropFileNumber(std::string_view line);

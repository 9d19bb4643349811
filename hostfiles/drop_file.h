// dorinfo1.def: the host's drop file, twelve DOS text lines read once at
// start-up. The door layer takes what it needs into DoorState.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/dos_string.h"

// The port line (line 4) as the host wrote it; compared whole and
// case-sensitively, so anything else is kUnknown.
enum class DropLink : std::uint8_t { kUnknown, kLocal, kCom1, kCom2, kCom3, kCom4 };

struct DropFile {
  Str<255> BbsName;
  Str<35> SysopFirstName;
  Str<35> SysopLastName;
  Str<35> SysopName;  // first and last name, one blank between
  DropLink Link = DropLink::kUnknown;
  Str<35> BaudText;
  Str<35> UserFirstName;
  Str<35> UserLastName;
  Str<35> UserName;
  Str<255> City;
  bool AnsiEnabled = false;  // line 10 is exactly "1"
  std::int16_t SecurityLevel = 0;
  std::int16_t MinutesLeft = 0;
};

// Reads dorinfo1.def from `directory` (empty: the current directory; else
// checked with DirCheck). Ends the run with exit code 5 when the file does
// not exist, and as a run-time failure when it cannot be read.
DropFile ParseDropFile(const String& directory);

// The number rule of the drop file's number lines: the low 16 bits of a
// whole-line number, read as signed; 0 for anything else.
std::int16_t DropFileNumber(std::string_view line);

// The host's drop file, read once at start-up: dorinfo1.def (or the one
// DORINFO<x>.DEF of the node), or door32.sys, DOS or Unix text. The door
// layer takes what it needs into DoorState.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/dos_string.h"

// Which drop file the host wrote.
enum class DropKind : std::uint8_t {
  kDorInfo,  // DORINFO<x>.DEF: twelve lines, the port on line 4
  kDoor32,   // door32.sys: eleven lines, the link's kind and handle first
};

// The port line (line 4) as the host wrote it; compared whole and
// case-sensitively, so anything else is kUnknown. door32.sys gives kLocal
// for its comm type 0 and kCom1 for 1 (serial) and 2 (telnet).
enum class DropLink : std::uint8_t { kUnknown, kLocal, kCom1, kCom2, kCom3, kCom4 };

// The caller's name whole, as the drop file gives it: its name lines as
// read (up to 255 characters each), the second after one blank when it is
// not empty. door32.sys has one (line 6), DORINFO two (lines 7 and 8).
// UserName is its first 35 characters; the record the door keeps for the
// caller is named from all of it (hostfiles/kept_record.h).
struct WholeName {
  Str<255> First;
  Str<255> Last;
};

// door32.sys line 2 names no link the door can take.
inline constexpr int kNoLinkHandle = -1;

struct DropFile {
  DropKind Kind = DropKind::kDorInfo;
  Str<255> BbsName;  // door32.sys: the host's name (line 4)
  Str<35> SysopFirstName;
  Str<35> SysopLastName;
  Str<35> SysopName;  // first and last name, one blank between
  DropLink Link = DropLink::kUnknown;
  // door32.sys, a caller on line: where the host put the link (line 2): 0
  // standard input and output, 3 or more a descriptor it passed open;
  // kNoLinkHandle for anything else.
  int LinkHandle = kNoLinkHandle;
  // door32.sys line 2 as the host wrote it, blanks around it taken off: what
  // a handle that names no link is shown as.
  Str<255> LinkHandleLine;
  // door32.sys line 5: the caller's record number at the host, 1 or more;
  // 0 when the line holds none, and for DORINFO, which has no such line.
  std::int32_t UserNumber = 0;
  Str<35> BaudText;
  Str<35> UserFirstName;
  Str<35> UserLastName;
  Str<35> UserName;
  WholeName UserWholeName;
  Str<255> City;
  bool AnsiEnabled = false;  // line 10: "1" or "2"; door32.sys: 1 or more
  std::int16_t SecurityLevel = 0;
  std::int16_t MinutesLeft = 0;
};

// Finds and reads the host's drop file: the one GRDV_DROPFILE names (its
// kind by its name); else, in `directory` (empty: the current directory;
// else checked with DirCheck), dorinfo1.def, the single DORINFO<x>.DEF (x a
// digit or a letter), or door32.sys. Ends the run with exit code 5 when
// there is none, and when there are several DORINFO<x>.DEF (after a local
// line that names them) or the setting names a file of no known kind
// (after a line that says so); as a run-time failure when the file cannot
// be read.
DropFile ParseDropFile(const String& directory);

// The number rule of the drop file's number lines: the low 16 bits of a
// whole-line number, read as signed; 0 for anything else.
std::int16_t DropFileNumber(std::string_view line);

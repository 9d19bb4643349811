// Who is on line: the board, its sysop, the caller and how the caller
// reached the door, as the host's drop file says (hostfiles/drop_file.h).
// The drop file's reader fills one; the door layer holds the run's as
// Door.OnLine and reads and writes it there (door/door_state.h).
//
// Each field's initialiser is its value before the drop file is read, and
// where the drop file's kind says nothing of it. A new field is declared
// here once, and set by the readers of the kinds that give it.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// The port line (DORINFO line 4) as the host wrote it; compared whole and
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

// A handle line that names no link the door can take.
inline constexpr int kNoLinkHandle = -1;

// The minutes a caller has before the drop file gives theirs.
inline constexpr std::int16_t kStartMinutesLeft = 2;

struct WhoIsOnLine {
  // ---- The board --------------------------------------------------------

  // The board's name; read by the closing line. Default: empty.
  Str<255> BbsName;
  // The sysop's names, and both joined by one blank (the first alone when
  // there is no last). Default: empty.
  Str<35> SysopFirstName;
  Str<35> SysopLastName;
  Str<35> SysopName;

  // ---- The caller -------------------------------------------------------

  // The caller's names as the door shows and logs them, cut to 35
  // characters: the first and the last, and both joined as the sysop's.
  // Default: empty.
  Str<35> UserFirstName;
  Str<35> UserLastName;
  Str<35> UserName;
  // The caller's name uncut: it names the record the door keeps in
  // GRDV_USERS, so that callers whose names differ only after the 35th
  // character never share one. Default: empty.
  WholeName UserWholeName;
  // Default: empty.
  Str<255> City;
  // Default: 0.
  std::int16_t SecurityLevel = 0;
  // The caller's record number at the host, 1 or more, which names the
  // record the door keeps in GRDV_USERS. Default: 0, unknown.
  std::int32_t UserNumber = 0;
  // The caller's minutes left; the watchdogs take one each minute tick, and
  // below 1 the run ends with exit code 2. Default: kStartMinutesLeft.
  std::int16_t MinutesLeft = kStartMinutesLeft;
  // Whether the caller's terminal takes ANSI colour, so that SetColor
  // sends colour sequences. Default: false.
  bool AnsiEnabled = false;

  // ---- The link ---------------------------------------------------------

  // The line speed as the host wrote it; stored, not read. Default: empty.
  Str<35> BaudText;
  // The port the host names. kUnknown leaves the door's link as it was, a
  // local run at start-up. Default: kUnknown.
  DropLink Link = DropLink::kUnknown;
  // Whether the host hands the caller's link over itself instead of
  // leaving the door the port's own device (door32.sys): a caller on line
  // is then reached where LinkHandle says, or nowhere. Default: false.
  bool LinkHandedOver = false;
  // Where a link handed over is: 0 standard input and output, 3 or more a
  // descriptor the host passed open; kNoLinkHandle for anything else.
  // Default: kNoLinkHandle.
  int LinkHandle = kNoLinkHandle;
  // The handle line as the host wrote it, blanks around it taken off: what
  // a handle that names no link is shown as. Default: empty.
  Str<255> LinkHandleLine;
};

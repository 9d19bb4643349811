// The door layer's variables for one run, with their start-up defaults.
// The door layer's routines read and write them directly; the screening
// flow reads only BbsName.
#pragma once

#include <bitset>
#include <cstdint>

#include "door/colors.h"
#include "runtime/dos_string.h"

struct DoorState {
  std::bitset<256> AbortKeys;
  bool AbortEnabled = false;
  bool OutputAborted = false;
  char PendingKey = 0;  // 0 = none
  bool FossilPresent = false;
  std::uint8_t FossilMaxFunction = 0;
  std::uint8_t FossilRevision = 0;
  std::uint16_t PortStatus[4] = {};
  bool WaitingForKey = false;
  std::uint8_t IdleCountdown = 0;
  std::uint8_t IdleLimit = 0;
  std::uint16_t LastMinute = 0;  // hour * 60 + minute
  std::uint8_t PortIndex = 0;    // 0..3 = COM1..COM4
  bool LocalMode = false;
  bool AnsiEnabled = false;
  std::int16_t MinutesLeft = 0;
  ColorTriple CurrentColor{};
  Str<255> BbsName;
  Str<35> SysopName;
  Str<35> UserName;
  Str<35> UserFirstName;
  Str<35> UserLastName;
  Str<35> SysopFirstName;
  Str<35> SysopLastName;
  Str<35> BaudText;
  Str<255> City;
  std::int16_t SecurityLevel = 0;
  // The caller's record number at the host (door32.sys); 0 when unknown.
  std::int32_t UserNumber = 0;
  bool LocalEcho = false;
  bool AllowControlKeys = false;
  bool DiscardAbortKey = false;
};

// The one DoorState of the run.
extern DoorState Door;

// Gives every variable its start-up default. Also resets the variables it
// leaves "not set" to zero, so that a test may run the door more than once.
void InitDoorState();

// Reads the host's drop file (dorinfo1.def, the node's one DORINFO<x>.DEF,
// door32.sys, or the one GRDV_DROPFILE names; hostfiles/drop_file.h) from
// `directory` (empty: the current directory) into the door state: the
// names, the link (an unknown port line leaves the start-up values, a local
// run; door32.sys also says where the caller's link is), ANSI colour and
// the minutes left. Ends the run with exit code 5 when there is none.
void ReadDropFile(const String& directory);

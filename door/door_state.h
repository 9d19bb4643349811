// The door layer's variables for one run, with their start-up defaults.
// The door layer's routines read and write them directly; the screening
// flow reads only who is on line (OnLine).
//
// Each field's initialiser is its start-up value: InitDoorState() gives
// the whole state these, and nothing else writes a default. Where a field
// is "set by" something, that is where its real value comes from later in
// the run.
#pragma once

#include <bitset>
#include <cstdint>

#include "door/colors.h"
#include "hostfiles/on_line.h"
#include "runtime/dos_string.h"

// The minutes a caller may sit at one key wait before the warning bell and
// the end of the run.
inline constexpr std::uint8_t kIdleLimitMinutes = 6;

struct DoorState {
  // ---- Interruptible output (never switched on in this door) ----------

  // The keys, upper-cased, that cut a text short while AbortEnabled is on.
  // Default: the character 0 alone.
  std::bitset<256> AbortKeys{1};
  // Whether a key typed during output is taken by the output routine.
  // Default: false.
  bool AbortEnabled = false;
  // Set when an abort key cut a text short: WriteText, WriteLine and the
  // text screens then write nothing until GetKey hands the key out.
  // Default: false.
  bool OutputAborted = false;
  // The abort key kept for the next GetKey; 0 = none. Default: 0.
  char PendingKey = 0;

  // ---- The serial driver, set by FossilInit -------------------------------

  // Whether a driver answered for the port asked. Default: false.
  bool FossilPresent = false;
  // What the driver reported of itself; stored, not read. Default: 0.
  std::uint8_t FossilMaxFunction = 0;
  std::uint8_t FossilRevision = 0;
  // The last status word of each port index 0..3; set by FossilInputReady.
  // Default: all 0.
  std::uint16_t PortStatus[4] = {};

  // ---- The watchdogs ---------------------------------------------------------

  // True while GetKey waits for a key in a remote run, so that a minute
  // tick counts as idle time. Default: false.
  bool WaitingForKey = false;
  // Idle minutes left in the current key wait; reloaded from IdleLimit at
  // the start of each wait, one less each tick during it. Default:
  // kIdleLimitMinutes.
  std::uint8_t IdleCountdown = kIdleLimitMinutes;
  // The idle minutes a key wait allows. Default: kIdleLimitMinutes.
  std::uint8_t IdleLimit = kIdleLimitMinutes;
  // The clock's hour * 60 + minute at the last minute tick, 0..1439; the
  // first check of a run ticks unless the clock reads 00:00. Default: 0.
  std::uint16_t LastMinute = 0;

  // ---- The link, set by ReadDropFile -------------------------------------

  // The caller's port index: 0..3 = COM1..COM4. Default: 0.
  std::uint8_t PortIndex = 0;
  // True when no caller is on a port: output goes to the local screen
  // alone, keys come from the local keyboard alone and the watchdogs do
  // nothing. A drop file whose port line names no known port leaves it on.
  // Default: true.
  bool LocalMode = true;

  // The colour the output routine last asked for; a text in another colour
  // sends a colour sequence first. Default: steady white on black, the
  // colour the main sequence puts the caller's terminal in.
  ColorTriple CurrentColor{};

  // ---- Who is on line, set by ReadDropFile ---------------------------------

  // The board, the caller (their minutes left and ANSI colour among it) and
  // the link as the drop file names it; each field's default is its own
  // (hostfiles/on_line.h).
  WhoIsOnLine OnLine;

  // ---- Switches nothing in this door changes --------------------------------

  // Whether text sent to a remote caller is copied to the local screen.
  // Default: true.
  bool LocalEcho = true;
  // Whether InputLine takes the control and high characters it otherwise
  // drops. Default: false.
  bool AllowControlKeys = false;
  // Whether an abort key is dropped instead of kept in PendingKey.
  // Default: false.
  bool DiscardAbortKey = false;
};

// The one DoorState of the run.
extern DoorState Door;

// Gives every variable its start-up default, those the door's start-up
// leaves alone included, so that a test may run the door more than once.
// Never fails.
void InitDoorState();

// Reads the host's drop file (dorinfo1.def, the node's one DORINFO<x>.DEF,
// door32.sys, or the one GRDV_DROPFILE names; hostfiles/drop_file.h) from
// `directory` (empty: the current directory) into OnLine, and takes the
// link it names: an unknown port line leaves LocalMode and PortIndex as
// they were, a local run at start-up; a link the host hands over goes to
// the platform. Ends the run with exit code 5 when there is none, nothing
// of the state changed.
void ReadDropFile(const String& directory);

// Key input: the first key from the caller or the local keyboard, with the
// watchdogs running while the door waits.
#pragma once

#include <cstdint>

#include "runtime/dos_string.h"

// The next key of the run: in a local run from the local keyboard only; in
// a remote run from the caller or the local keyboard, whichever comes first
// (the caller's wins when both arrive together). A key held back by an
// aborted output comes first. While it waits the local screen is flushed
// and, in a remote run, the watchdogs run: a lost carrier (1), used-up
// minutes (2) or the idle countdown (3) end the run, as does a stop signal
// (1) in either mode; in a local run, so does a keyboard that has ended
// (1, as a lost carrier), once the keys typed before its end are taken. A
// failed wait ends the run as a run-time failure.
char GetKey();

// GetKey() for a remote run, whatever LocalMode says.
char GetKeyRemote();

// Where a key came from.
enum class KeyOrigin : std::uint8_t {
  kCaller,    // the caller's link, or held back by an aborted output
  kKeyboard,  // the local keyboard, read by this call
};

// GetKey(), telling also where the key came from: a 0 from the local
// keyboard is the first half of a cursor or function key.
char GetKeyFrom(KeyOrigin* origin);

// Drops the scan code of the local cursor or function key whose 0 was just
// read; the local keyboard hands both over together, so it is taken only
// when a local key waits now. Reads nothing from the caller.
void DropScanCode();

// Writes `prompt` in `foreground` on black, waits for any key and rubs the
// prompt out again.
void PromptWait(const String& prompt, std::uint8_t foreground);

// Reads keys until a yes or a no: keys are upper-cased, Enter counts as
// "Y", every other key is dropped without an echo. Returns 'Y' or 'N' and
// echoes nothing itself.
char GetYesNoKey();

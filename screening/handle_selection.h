// Handle selection (with /H): the caller's record keeps the handle it has,
// or gets one the caller chooses that is not "SYSOP", holds no entry of the
// host's TRASHCAN.CTL and is not another user's in USERSXI.BBS.
#pragma once

#include "runtime/dos_string.h"

// Shows the stored handle, or asks for one until an acceptable handle is
// confirmed and writes it back, capitalised, in one write-back.
void SelectHandle();

// True when `handle` (already upper-cased) is "SYSOP" or contains an entry
// of TRASHCAN.CTL, each entry upper-cased; a missing list refuses nothing
// else. A list that cannot be read ends the run as a run-time failure.
bool HandleForbidden(const String& handle);

// True when a record of USERSXI.BBS carries `handle`, letter case ignored;
// false without a word when the file does not exist. A file that cannot be
// read ends the run as a run-time failure.
bool HandleInUse(const String& handle);

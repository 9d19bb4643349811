// Handle selection (with /H): the caller's record keeps the handle it has,
// or gets one the caller chooses that is not "SYSOP", holds no entry of the
// host's TRASHCAN.CTL and is not another user's in USERSXI.BBS.
#pragma once

#include "runtime/dos_string.h"

// Shows the stored handle, or asks for one until an acceptable handle is
// confirmed and writes it back, capitalised, in one write-back. Left out,
// with one local line and a note in the run log, for a record that has no
// handle (the 903-byte QuickBBS one).
void SelectHandle();

// True when `handle` (already upper-cased) is "SYSOP" or contains an entry
// of TRASHCAN.CTL, each entry upper-cased; a missing list refuses nothing
// else. A list that cannot be read ends the run as a run-time failure.
bool HandleForbidden(const String& handle);

// True when a record of USERSXI.BBS carries `handle`, letter case ignored;
// false without a word when the file does not exist. A file that cannot be
// read ends the run as a run-time failure. Where the door keeps the
// caller's record in GRDV_USERS, the USERSXI.BBS there is scanned as well
// (the scan's two messages then always show), and a handle that neither
// file carries is entered there for the caller at once, under the lock
// held from that scan to the write: another caller's door that asks after
// it finds it in use.
bool HandleInUse(const String& handle);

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

// A handle the caller confirmed, in the two forms the step uses, made
// once by ChosenHandleOf().
struct ChosenHandle {
  // Upper-cased (UpperStr): what "SYSOP", TRASHCAN.CTL and USERSXI.BBS
  // are compared with.
  String key;
  // The key capitalised (ProperStr: the first letter and every one after
  // a blank or a dash in upper case, the others in lower case): what the
  // caller's record, and the door's own USERSXI.BBS, keep.
  String stored;
};
ChosenHandle ChosenHandleOf(const String& answer);

// True when `key` (upper-cased) is "SYSOP" or contains an entry of
// TRASHCAN.CTL, each entry upper-cased; a missing list refuses nothing
// else. A list that cannot be read ends the run as a run-time failure.
bool HandleForbidden(const String& key);

// The check, which writes nothing: true when a record of the host's
// USERSXI.BBS (in UsersXiPath) carries the handle, letter case ignored.
// The caller watches "Scanning for duplicate handles..." and "done." while
// it runs; a file that does not exist is no list, and nothing is shown. A
// file that cannot be read ends the run as a run-time failure.
bool HandleInUse(const ChosenHandle& handle);

// The claim, where the door keeps the caller's record in GRDV_USERS: the
// check of the host's USERSXI.BBS as HandleInUse() makes it, and for a
// handle that no record there carries, the handle entered for the caller
// in the door's own USERSXI.BBS and into their record under one lock
// (ClaimKeptHandle(), hostfiles/usersxi_file.h), so that another caller's
// door that asks after it finds it in use. True when the handle is the
// caller's now; false when another user has it, with nothing written. The
// scan's two lines always show.
bool ClaimHandle(const ChosenHandle& handle);

// Which record the run works on: the host's EXITINFO.BBS in the node
// directory, or, where the host writes none and GRDV_USERS names a
// directory, the caller's record that the door keeps there
// (hostfiles/kept_record.h). The host's record always wins.
#pragma once

// At start-up, where EXITINFO.BBS is first looked for: the host's record
// when it is there; without it and without GRDV_USERS, the run ends with
// exit code 7 after its local message, as ever; with GRDV_USERS, the
// choice waits for the drop file, which names the caller.
void FindCallerRecord();

// After the drop file: where the record is to be the one GRDV_USERS keeps,
// makes it the run's, created blank on the caller's first run, and shows
// its path on the local screen. Ends the run with exit code 7 after a
// local line when the drop file names no caller, the path would be too
// long, or the directory is not there.
void TakeCallerRecord();

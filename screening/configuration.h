// GRDV.CFG and the command line: where the host keeps its control files and
// USERSXI.BBS, the flag code and the /H and /B switches, into the screening
// state (screening/screening_state.h). All five values are set once at
// start-up and only read afterwards; the paths are plain prefixes that a
// file name is appended to as it is.
#pragma once

// Reads GRDV.CFG (the node directory's, else GRDV_HOME's) into CtlPath and
// UsersXiPath; lines 3 and later are not read, a missing line reads as
// empty. Echoes both directories on the local screen. A GRDV.CFG that is
// not there ends the run with exit code 0 after its local message; one
// that cannot be opened or read is a run-time failure.
void ReadConfig();
// Sets FlagCode, AskHandle and AskBirthDate from the parameters. The first
// parameter is never a switch; other parameters are ignored. Never fails.
void ParseCommandLine();

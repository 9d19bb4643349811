// GRDV.CFG and the command line: where the host keeps its control files and
// USERSXI.BBS, the flag code and the /H and /B switches. All five values
// are set once at start-up and only read afterwards; the paths are plain
// prefixes that a file name is appended to as it is.
#pragma once

#include "runtime/dos_string.h"

// The directory of PHONENUM.CTL and TRASHCAN.CTL: GRDV.CFG's first line (80
// characters at most) with a backslash appended when it lacks one and has
// room, then cut to 79. Empty until ReadConfig().
extern Str<79> CtlPath;
// The directory of USERSXI.BBS: GRDV.CFG's second line (255 characters at
// most) ending in a backslash in the same way. Empty until ReadConfig().
extern Str<255> UsersXiPath;
// The first parameter's first three characters, upper-cased (a..z only);
// empty without parameters. Empty until ParseCommandLine().
extern Str<3> FlagCode;
// Whether a parameter after the first is "/H" (any case): the handle step
// runs. False until ParseCommandLine().
extern bool AskHandle;
// Whether a parameter after the first is "/B" (any case): the birth-date
// step runs. False until ParseCommandLine().
extern bool AskBirthDate;

// Reads GRDV.CFG (the node directory's, else GRDV_HOME's) into CtlPath and
// UsersXiPath; lines 3 and later are not read, a missing line reads as
// empty. Echoes both directories on the local screen. A GRDV.CFG that is
// not there ends the run with exit code 0 after its local message; one
// that cannot be opened or read is a run-time failure.
void ReadConfig();
// Sets FlagCode, AskHandle and AskBirthDate from the parameters. The first
// parameter is never a switch; other parameters are ignored. Never fails.
void ParseCommandLine();

// GRDV.CFG and the command line: where the host keeps its control files and
// USERSXI.BBS, the flag code and the /H and /B switches.
#pragma once

#include "runtime/dos_string.h"

extern Str<79> CtlPath;
extern Str<255> UsersXiPath;
extern Str<3> FlagCode;
extern bool AskHandle;
extern bool AskBirthDate;

void ReadConfig();
void ParseCommandLine();

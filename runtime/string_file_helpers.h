// Small shared routines: the existence test, case conversion and the check
// of a directory argument.
#pragma once

#include "runtime/dos_string.h"

bool FileExists(const String& name);
// Where the door's own file `name` (GRDV.CFG, a text screen) is: the node
// directory's copy when there is one, else the one in the directory the
// host's GRDV_HOME names (tested by its whole path, which is the host's and
// may be long). False, `path` unchanged, when neither is there.
bool FindDoorFile(const String& name, String* path);
char LowerChar(char c);
char UpperChar(char c);
String UpperStr(String s);
String ProperStr(String s);
// Returns `path` ending in one backslash after proving that the directory
// can be entered; ends the run with exit code 6 otherwise.
String DirCheck(const String& path);

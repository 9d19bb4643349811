// Small shared routines: the existence test, case conversion and the check
// of a directory argument.
#pragma once

#include "runtime/dos_string.h"

// Whether a directory search finds `name`: a file or a directory, `*` and
// `?` matching as in any search. As the DOS search it stands for, it looks
// at the first 79 characters of the name only: a longer name is searched
// as those (FileExistsByWholeName() looks at all of it).
bool FileExists(const String& name);
// Where the door's own file `name` (GRDV.CFG, a text screen) is: the node
// directory's copy when there is one, else the one in the directory the
// host's GRDV_HOME names (tested by its whole path, which is the host's and
// may be long). False, `path` unchanged, when neither is there.
bool FindDoorFile(const String& name, String* path);
// Whether a directory search finds `name`, all of it: for the lists that
// protect callers (TRASHCAN.CTL, USERSXI.BBS), which a long path must
// never let the door skip.
bool FileExistsByWholeName(const String& name);
char LowerChar(char c);
char UpperChar(char c);
String UpperStr(String s);
String ProperStr(String s);
// Returns `path` ending in one backslash after proving that the directory
// can be entered; ends the run with exit code 6 otherwise.
String DirCheck(const String& path);

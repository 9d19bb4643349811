// Small shared routines: the existence test, case conversion and the check
// of a directory argument.
#pragma once

#include "runtime/dos_string.h"

bool FileExists(const String& name);
char LowerChar(char c);
char UpperChar(char c);
String UpperStr(String s);
String ProperStr(String s);
// Returns `path` ending in one backslash after proving that the directory
// can be entered; ends the run with exit code 6 otherwise.
String DirCheck(const String& path);

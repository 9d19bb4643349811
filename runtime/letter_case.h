// The letter case the door gives a text: upper case, and the proper case
// of a name. Only A..Z and a..z change, as DOS folds them
// (platform::dos::FoldUpper and FoldLower, which fold one character);
// every other byte, the CP437 letters among them, stays as it is.
#pragma once

#include "runtime/dos_string.h"

String UpperStr(String s);
// Each word's first letter upper case and the rest lower case; a word
// starts the text or follows a blank or a "-".
String ProperStr(String s);

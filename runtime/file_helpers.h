// The door's small file routines: the existence tests, where the door's
// own files are, joining a Unix path and the check of a directory argument.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "runtime/dos_string.h"

// A path the door formed, with how much of its start is a Unix path the
// sysop gave, taken as written (platform::FilePath); the text is what
// messages show.
struct FormedPath {
  String text;
  std::size_t as_written = 0;

  platform::FilePath File() const { return {text.View(), as_written}; }
};

// Whether a directory search finds `name`: a file or a directory, `*` and
// `?` matching as in any search. As the DOS search it stands for, it looks
// at the first 79 characters of the name only: a longer name is searched
// as those (FileExistsByWholeName() looks at all of it).
bool FileExists(const String& name);
// Where the door's own file `name` (GRDV.CFG, a text screen) is: the node
// directory's copy when there is one, else the one in the directory the
// host's GRDV_HOME names (tested by its whole path, which is the host's and
// may be long; the directory as written, `name` found in it by the DOS
// rules). False, `path` unchanged, when neither is there.
bool FindDoorFile(const String& name, FormedPath* path);
// Whether a directory search finds `name`, all of it: for the lists that
// protect callers (TRASHCAN.CTL, USERSXI.BBS), which a long path must
// never let the door skip.
bool FileExistsByWholeName(const String& name);
// Whether the entry `path` names is there, `path` being a Unix path taken
// as written (the door's own files in GRDV_USERS).
bool FileExistsAsWritten(const String& path);
// `dir`, a Unix path the sysop gave, and `name` joined by a slash unless
// `dir` ends in one (a backslash being part of a name there); false when
// the path would not fit the door's paths.
bool JoinUnixPath(std::string_view dir, std::string_view name, String* path);
// Returns `path` ending in one backslash after proving that the directory
// can be entered; ends the run with exit code 6 otherwise.
String DirCheck(const String& path);

// Where the run's drop file is, among the kinds the door reads
// (hostfiles/drop_kind.h): the file GRDV_DROPFILE names, else the node
// directory's, the kinds tried in the order of their rows. Nothing here
// reads a line of it.
#pragma once

#include <span>

#include "hostfiles/drop_kind.h"
#include "platform/platform.h"
#include "runtime/dos_string.h"

struct FoundDropFile {
  const DropKind* kind = nullptr;
  String path;
  // GRDV_DROPFILE's path is the sysop's, taken as written; the node
  // directory's file is found by the DOS rules.
  bool as_written = false;

  platform::FilePath Path() const {
    return as_written ? platform::FilePath::AsWritten(path.View())
                      : platform::FilePath(path.View());
  }
};

// The file GRDV_DROPFILE names, tested whole (a long path is not cut as a
// DOS name would be), of the kind whose `names` its last component
// matches; else, in `directory` (empty: the current directory; else
// checked with DirCheck), for each kind in turn, its `node_file`, else the
// single file its `node_single` matches (the files whose `?` is one
// digit or letter, in whatever case and spelling, count as one). Ends the run with exit code 5 when
// there is none (the run log names what was looked for), when several files match a `node_single`
// (after a local line that names them) and when the setting names a file of no kind (after a line
// that lists the kinds).
FoundDropFile FindDropFile(const String& directory, std::span<const DropKind> kinds);

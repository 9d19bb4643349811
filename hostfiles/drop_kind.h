// One kind of drop file the door reads: a row of the table in
// hostfiles/drop_file.cpp. The row says how a file of the kind is named
// and found (hostfiles/drop_file_search.h), how many of its lines are
// read, and what they say of who is on line.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "hostfiles/on_line.h"
#include "runtime/dos_string.h"

// The lines of one drop file as read: as many as its kind reads, a line
// missing from the file empty.
using DropLines = std::span<const String>;

struct DropKind {
  // Every name a file of the kind may have, a DOS pattern matched without
  // regard to case: the kind of the file GRDV_DROPFILE names. The line
  // that lists the kinds shows it as written here.
  std::string_view names;
  // Where the node directory holds a file of the kind: the one of this
  // name, else the single one the pattern `node_single` matches, its `?` a
  // digit or a letter (empty: no such rule). The run log shows the
  // pattern's `?` as <x>.
  std::string_view node_file;
  std::string_view node_single;
  // How many lines are read; any after them never are.
  std::size_t lines;
  // What the lines say; called after the file is closed.
  WhoIsOnLine (*read)(DropLines lines);
};

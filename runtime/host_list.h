// The host's lists (PHONENUM.CTL, TRASHCAN.CTL): one entry per DOS text
// line. A value is listed when an entry occurs in it as consecutive
// characters at any position; the test runs one way only, the entry inside
// the value. An empty entry occurs in every value that is not empty.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/dos_text.h"

enum class EntryCase : std::uint8_t {
  kAsWritten,  // entries are compared as the host wrote them
  kUpperCase,  // entries are upper-cased first
};

// Whether `entry` occurs in `value` by the rule above.
bool EntryOccursIn(std::string_view entry, std::string_view value);

// Reads the open `list` up to the first entry that occurs in `value`, each
// line cut to `line_max` characters (at most 255); closes the list either
// way. A read failure ends the run as a run-time failure of the list.
bool ListedIn(DosTextFile& list, std::string_view value, std::size_t line_max,
              EntryCase entry_case);

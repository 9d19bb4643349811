// DOS paths looked up in the directories of a Unix file system, by the
// name rules of platform/dos_paths.h: the POSIX face's files, and the
// simulated face's, which keeps its files in a real scratch directory.
//
// A backslash or slash separates components; a leading drive letter and
// colon is dropped; a leading separator is the root; empty components are
// ignored. Each component is matched without regard to letter case (A..Z
// and a..z only); when several entries match, the first in byte order wins.
// In a directory that cannot be listed (one the door may enter but not
// read), the spelling given is tried, then all upper case, then all lower
// case; "." and ".." are taken as they are.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// The longest host path the door forms.
inline constexpr std::size_t kMaxHostPath = 4096;

// Turns `path` into a host path in `out` (NUL-terminated), relative paths
// taken from `base` (empty: the process's current directory): its start
// as written (FilePath), the rest by the rules above. Components that
// match nothing keep their spelling. False when the result does not fit.
bool ResolveDosPath(std::string_view base, FilePath path, char* out, std::size_t out_size);

// Whether an entry matches `pattern`: its directory resolved as above, its
// last component matched against the directory's entries with * and ?
// (case-blind, dot-files included), or, when it is as written too, the
// entry of that very name. Files and directories count.
bool DosFindFirst(std::string_view base, FilePath pattern);

// The entries that match `pattern` as DosFindFirst() matches them, in byte
// order of their names: copies into `name` (NUL-terminated) the first
// after `after` (empty: the first of all), passing over names that do not
// fit in `size`. False when none is left or the directory cannot be listed.
bool DosFindNext(std::string_view base, FilePath pattern, std::string_view after, char* name,
                 std::size_t size);

}  // namespace platform::posix

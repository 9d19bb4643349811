// The DOS file rules on a Unix file system, shared by both faces.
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
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// The longest host path the door forms.
inline constexpr std::size_t kMaxHostPath = 4096;

// Turns `dos_path` into a host path in `out` (NUL-terminated), relative
// paths taken from `base` (empty: the process's current directory).
// Components that match nothing keep their spelling. False when the result
// does not fit.
bool ResolveDosPath(std::string_view base, std::string_view dos_path, char* out,
                    std::size_t out_size);

// Whether an entry matches `pattern`: its directory resolved as above, its
// last component matched against the directory's entries with * and ?
// (case-blind, dot-files included). Files and directories count.
bool DosFindFirst(std::string_view base, std::string_view pattern);

// The entries that match `pattern` as DosFindFirst() matches them, in byte
// order of their names: copies into `name` (NUL-terminated) the first
// after `after` (empty: the first of all), passing over names that do not
// fit in `size`. False when none is left or the directory cannot be listed.
bool DosFindNext(std::string_view base, std::string_view pattern, std::string_view after,
                 char* name, std::size_t size);

// Case-blind wildcard match of one component.
bool DosNameMatches(std::string_view pattern, std::string_view name);

// File operations on host paths with the failure codes of platform.h.
// Opening a directory fails with kNotAFile; files are never created.
FileError HostOpen(const char* host_path, OpenMode mode, FileHandle* handle);
// Platform::CreateWhole(): written under a scratch name beside the file,
// flushed, then linked in under its name; made in place where the file
// system has no hard links.
FileError HostCreateWhole(const char* host_path, const void* data, std::size_t size);
FileError HostRead(FileHandle handle, void* buffer, std::size_t size, std::size_t* got);
FileError HostWrite(FileHandle handle, const void* data, std::size_t size);
// Platform::WriteRoom(): the file-size limit (RLIMIT_FSIZE) against the end
// of the write.
FileError HostWriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size);
// Platform::Lock(): flock(LOCK_EX), waiting, through signals too; when
// another holds the lock, `before_waiting` (if given) runs first.
FileError HostLock(FileHandle handle, void (*before_waiting)() = nullptr);
FileError HostSeek(FileHandle handle, std::uint32_t offset);
FileError HostSync(FileHandle handle);
FileError HostClose(FileHandle handle);

}  // namespace platform

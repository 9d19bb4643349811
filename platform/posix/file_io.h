// File operations on host paths, with the failure codes of platform.h: the
// POSIX face's open files, and the simulated face's. Opening a directory
// fails with kNotAFile; files are never created but by HostCreateWhole().
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// Opens the regular file at `host_path` for `mode`; a directory, a device
// or a FIFO is kNotAFile, and none of them holds the open. *handle is
// kNoFile on failure.
FileError HostOpen(const char* host_path, OpenMode mode, FileHandle* handle);
// Platform::CreateWhole(): written as a file without a name (O_TMPFILE),
// flushed, then linked in under its name, so a kill at any moment leaves
// nothing behind; where the system or the file system has no such files,
// written under a scratch name beside it (".grdv-new-PID-N") instead, and
// made in place where the file system has no hard links. Scratch files
// that ended runs left in the directory (their process gone, unchanged
// for kStaleScratchSeconds) are taken away first. `mode` is the new
// file's permission bits before the umask: the door's files are 0666;
// grdv-record's launch scripts are made executable the same way.
FileError HostCreateWhole(const char* host_path, const void* data, std::size_t size,
                          unsigned mode = 0666);
inline constexpr long kStaleScratchSeconds = 3600;
// Up to `size` bytes, fewer only at the end of the file; *got says how
// many.
FileError HostRead(FileHandle handle, void* buffer, std::size_t size, std::size_t* got);
// All `size` bytes, or a failure.
FileError HostWrite(FileHandle handle, const void* data, std::size_t size);
// Platform::WriteRoom(): the file-size limit (RLIMIT_FSIZE) against the end
// of the write.
FileError HostWriteRoom(FileHandle handle, std::uint32_t offset, std::size_t size);
// One try at Platform::Lock()'s lock, flock(LOCK_EX) without waiting:
// kBusy while another holds it; kNone where the file system has no such
// locks.
FileError HostTryLock(FileHandle handle);
FileError HostSeek(FileHandle handle, std::uint32_t offset);
// The file's data on the disk (fsync).
FileError HostSync(FileHandle handle);
// Platform::Truncate(): ftruncate.
FileError HostTruncate(FileHandle handle, std::uint32_t size);
// The handle is gone afterwards whatever the answer.
FileError HostClose(FileHandle handle);

}  // namespace platform::posix

// The DOS file and directory services on the host's file system, by the
// rules of dos_path_lookup.h. Reads, writes, seeks, syncs and closes of an
// open handle are file_io.h's Host* operations themselves.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// Opens the existing regular file that `dos_path` names (its start as
// written, FilePath), relative paths from the current directory. kNotFound when the path cannot be
// formed; kAccessDenied for writing a file that has no write permission bit at all, whoever runs
// the door; otherwise as HostOpen(). *handle is kNoFile on failure.
FileError OpenFile(FilePath dos_path, OpenMode mode, FileHandle* handle);

// Makes the file that `dos_path` names, whole, only when no entry has its
// name (Platform::CreateWhole()), relative paths from the current
// directory. kNotFound when the path cannot be formed.
FileError CreateFile(FilePath dos_path, const void* data, std::size_t size);

// The current directory, NUL-terminated, in `buffer` of `size` bytes.
// False when it cannot be read or does not fit. Remembered, so that
// ChangeDir() back to it reaches this very directory.
bool CurrentDir(char* buffer, std::size_t size);

// Makes `path` the current directory: the host path CurrentDir() last
// gave, taken as it is, or else a DOS path. False when it cannot be
// entered.
bool ChangeDir(std::string_view path);

}  // namespace platform::posix

#include "platform/posix/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/dos_path_lookup.h"
#include "platform/posix/file_io.h"

namespace platform::posix {
namespace {

// The current directory as CurrentDir() last reported it. The door hands
// it back to ChangeDir() to return there, and it is a host path already:
// read by the DOS rules it could lead to a sibling that differs only in
// letter case, or be split at a backslash in a name.
char g_reported_dir[kMaxHostPath] = "";

// A file without a single write bit is read-only, as the attribute was on
// DOS: the system lets a privileged user write it anyway, but the host
// made it so that the door would not.
bool WritePermitted(FileHandle handle) {
  struct stat info;
  return fstat(handle, &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

FileError OpenFile(FilePath dos_path, OpenMode mode, FileHandle* handle) {
  *handle = kNoFile;
  char host_path[kMaxHostPath];
  if (!ResolveDosPath("", dos_path, host_path, sizeof host_path)) return FileError::kNotFound;
  FileError error = HostOpen(host_path, mode, handle);
  if (error != FileError::kNone || mode != OpenMode::kReadWrite || WritePermitted(*handle)) {
    return error;
  }
  HostClose(*handle);
  *handle = kNoFile;
  return FileError::kAccessDenied;
}

FileError CreateFile(FilePath dos_path, const void* data, std::size_t size) {
  char host_path[kMaxHostPath];
  if (!ResolveDosPath("", dos_path, host_path, sizeof host_path)) return FileError::kNotFound;
  return HostCreateWhole(host_path, data, size);
}

bool CurrentDir(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0 || getcwd(buffer, size) == nullptr) return false;
  std::size_t length = std::strlen(buffer);
  if (length < sizeof g_reported_dir) {
    std::memcpy(g_reported_dir, buffer, length + 1);
  } else {
    g_reported_dir[0] = '\0';
  }
  return true;
}

bool ChangeDir(std::string_view path) {
  if (g_reported_dir[0] != '\0' && path == g_reported_dir) return chdir(g_reported_dir) == 0;
  char host_path[kMaxHostPath];
  if (!ResolveDosPath("", path, host_path, sizeof host_path)) return false;
  return chdir(host_path) == 0;
}

}  // namespace platform::posix

/*
 * Keeps one platform handle, kNoFile standing for none, and closes the old one before opening
 * another.
 */
#include "runtime/open_file.h"

platform::FileError OpenFile::Open(platform::FilePath path, platform::OpenMode mode) {
  CloseQuietly();
  platform::FileHandle handle = platform::kNoFile;
  platform::FileError error = platform::Sys().Open(path, mode, &handle);
  if (error == platform::FileError::kNone) handle_ = handle;
  return error;
}

platform::FileError OpenFile::Close() {
  if (handle_ == platform::kNoFile) return platform::FileError::kNone;
  platform::FileHandle handle = handle_;
  // Given up before the platform's close, so the destructor does not close it again after a
  // failure.
  handle_ = platform::kNoFile;
  return platform::Sys().Close(handle);
}

void OpenFile::CloseQuietly() noexcept {
  Close();
}

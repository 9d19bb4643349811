// The owner of one open file of the door's.
//
// A run ends by unwinding (platform/run_end.h), and a file that is open at
// that moment must not be left open behind it: the owner closes its file
// when it goes out of scope, so no path has to close by hand before it
// ends the run, whatever it was doing with the file (a read, a write-back,
// output while a list is open). That close is quiet: the end already under
// way is the run's end, and nothing is thrown out of it.
//
// The normal path closes with Close() where it always did, and a close
// that fails there is reported as the failure it is.
#pragma once

#include <string_view>

#include "platform/platform.h"

class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() { CloseQuietly(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens the existing regular file `path` through the platform; the
  // owner holds it only on success. An owner that still holds a file
  // closes it quietly first.
  platform::FileError Open(platform::FilePath path, platform::OpenMode mode);

  bool IsOpen() const { return handle_ != platform::kNoFile; }
  // The handle for the platform's file calls; kNoFile when none is held.
  platform::FileHandle Handle() const { return handle_; }

  // Closes the file and answers the close's outcome; the owner holds no
  // file afterwards, whatever the outcome. kNone when it held none.
  platform::FileError Close();

  // Closes the file, if one is held, and asks nothing of the outcome.
  void CloseQuietly() noexcept;

 private:
  platform::FileHandle handle_ = platform::kNoFile;
};

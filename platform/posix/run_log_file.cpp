#include "platform/posix/run_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::posix {
namespace {

constexpr const char* kLogVariable = "GRDV_LOG";

// How long the end of a run waits for another node to finish its line.
constexpr int kLockTries = 100;
constexpr long kLockPauseNs = 10'000'000;

// The log GRDV_LOG names; null when it is unset or empty.
const char* LogName() {
  const char* name = std::getenv(kLogVariable);
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

bool Refuse(const char* name, const char* reason, char* problem, std::size_t size) {
  if (problem != nullptr && size > 0) std::snprintf(problem, size, "%s: %s", name, reason);
  return false;
}

// The doors sharing a log take turns under this lock, so the end of the
// file is this door's own while it writes and, if need be, takes its line
// back. A log held far longer than one line takes (by something else than
// a door) is written without the lock rather than holding up the run; a
// file system without locks is written the same way.
void LockLog(int fd) {
  for (int i = 0; i < kLockTries; ++i) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    struct timespec pause = {0, kLockPauseNs};
    nanosleep(&pause, nullptr);
  }
}

// Writes all of `line` at the end of the file; 0, or the errno of the write
// that stopped it, with what went in before it in `*written`.
int WriteAll(int fd, std::string_view line, std::size_t* written) {
  *written = 0;
  while (*written < line.size()) {
    ssize_t n = write(fd, line.data() + *written, line.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A regular file that takes nothing and says no error has no room.
    if (n == 0) return ENOSPC;
    *written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A line the file took only in part comes out again: the file goes back to
// the size it had, when the part is still the last thing in it (nobody
// wrote behind it without the lock).
bool TakeBack(int fd, off_t start, std::size_t written) {
  if (written == 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size != start + static_cast<off_t>(written)) return false;
  return ftruncate(fd, start) == 0;
}

}  // namespace

bool RunLogNamed() {
  return LogName() != nullptr;
}

bool RunLogAppend(std::string_view line, char* problem, std::size_t problem_size) {
  const char* name = LogName();
  if (name == nullptr) return true;
  // Not blocking on open, so a FIFO without a reader cannot hold the end
  // of the run; it is refused below with every other file that is not one.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Refuse(name, std::strerror(errno), problem, problem_size);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Refuse(name, "not a regular file", problem, problem_size);
  }
  LockLog(fd);
  // Where this line begins: the end of the file, now that it is ours.
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return Refuse(name, std::strerror(error), problem, problem_size);
  }
  // A line goes in whole or not at all: one the file cannot take whole (a
  // full disk, a file-size limit, a quota) leaves no part of it behind to
  // run into the next node's line.
  std::size_t written = 0;
  int write_error = WriteAll(fd, line, &written);
  bool taken_back = write_error == 0 || TakeBack(fd, st.st_size, written);
  bool closed = close(fd) == 0;
  if (write_error != 0) {
    if (taken_back) return Refuse(name, std::strerror(write_error), problem, problem_size);
    char reason[160];
    std::snprintf(reason, sizeof reason, "%s; part of the line stays in the log",
                  std::strerror(write_error));
    return Refuse(name, reason, problem, problem_size);
  }
  if (!closed) return Refuse(name, std::strerror(errno), problem, problem_size);
  return true;
}

}  // namespace platform::posix

#include "platform/posix/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::posix {
namespace {

constexpr const char* kLogVariable = "GRDV_LOG";

bool Refuse(const char* name, const char* reason, char* problem, std::size_t size) {
  if (problem != nullptr && size > 0) std::snprintf(problem, size, "%s: %s", name, reason);
  return false;
}

}  // namespace

bool RunLogAppend(std::string_view line, char* problem, std::size_t problem_size) {
  const char* name = std::getenv(kLogVariable);
  if (name == nullptr || name[0] == '\0') return true;
  // Not blocking on open, so a FIFO without a reader cannot hold the end
  // of the run; it is refused below with every other file that is not one.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Refuse(name, std::strerror(errno), problem, problem_size);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Refuse(name, "not a regular file", problem, problem_size);
  }
  // One write: with O_APPEND the line lands whole at the end, whatever
  // other doors append at the same moment.
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  int write_error = errno;
  bool closed = close(fd) == 0;
  if (written < 0) return Refuse(name, std::strerror(write_error), problem, problem_size);
  if (static_cast<std::size_t>(written) != line.size()) {
    return Refuse(name, "the line went in only in part", problem, problem_size);
  }
  if (!closed) return Refuse(name, std::strerror(errno), problem, problem_size);
  return true;
}

}  // namespace platform::posix

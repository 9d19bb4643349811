// Whether a door waits for the lock of a file another program holds. The
// door holds no file open across a wait for the caller, so a door that
// keeps `path` open while the test holds its lock is waiting for it (it
// sleeps between its tries, so the kernel's list of lock waiters does not
// show it).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace e2etest {

// Whether process `pid` has `path` open now.
inline bool HoldsOpen(pid_t pid, const std::string& path) {
  struct stat wanted {};
  if (stat(path.c_str(), &wanted) != 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    struct stat st {};
    if (entry->d_name[0] == '.') continue;
    if (stat((fds + "/" + entry->d_name).c_str(), &st) != 0) continue;
    if (st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) found = true;
  }
  closedir(dir);
  return found;
}

// The parent of process `pid`; 0 when it cannot be read. The process may
// end while it is read (its /proc entry then answers ESRCH), so this reads
// with plain calls that report a failure instead of throwing.
inline pid_t ParentOf(pid_t pid) {
  const std::string name = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return 0;
  const std::string text(buffer, static_cast<std::size_t>(got));
  // The name in parentheses may hold blanks; the state and the parent follow it.
  const std::size_t close_at = text.rfind(')');
  if (close_at == std::string::npos) return 0;
  std::istringstream rest(text.substr(close_at + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// Whether `pid` or a process started under it (a host may start the door
// through a shell) holds `path` open now.
inline bool TreeHoldsOpen(pid_t pid, const std::string& path) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long n = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    pid_t at = static_cast<pid_t>(n);
    for (int depth = 0; depth < 16 && at > 1 && at != pid; ++depth) at = ParentOf(at);
    if (at == pid && HoldsOpen(static_cast<pid_t>(n), path)) found = true;
  }
  closedir(dir);
  return found;
}

// Waits (20 seconds at most) until process `pid`, or the door started
// under it, holds `path` open, as a door does while it waits for the
// file's lock; false when it never does.
inline bool UntilWaitingForTheLock(pid_t pid, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!TreeHoldsOpen(pid, path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace e2etest

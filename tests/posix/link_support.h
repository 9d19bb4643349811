// Helpers for the tests of the POSIX link, wait and keyboard: the ports'
// environment, opening a port as the face does, and bounded reads of the
// other end.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/posix/link.h"
#include "platform/posix/port_table.h"
#include "tests/wake_reason_print.h"

namespace linktest {

// Opens /dev/null on any of descriptors 0..2 that is closed, as the door
// does at start, so that a test run with standard input closed does not
// hand out 0 for the sockets and terminals of a case.
inline void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
  }
}

// Sets GRDV_COM1..4 (an empty string: not set) and reads them.
inline void ConfigurePorts(const std::string& com1, const std::string& com2 = "",
                           const std::string& com3 = "", const std::string& com4 = "") {
  const std::string* values[] = {&com1, &com2, &com3, &com4};
  for (int i = 0; i < 4; ++i) {
    std::string name = "GRDV_COM" + std::to_string(i + 1);
    if (values[i]->empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), values[i]->c_str(), 1);
    }
  }
  platform::posix::LinksConfigure();
}

// Opens `port` as the face does at its first receive, transmit or carrier
// check; false when it cannot be opened.
inline bool Open(int port) {
  return !platform::posix::LinkOpen(port).failed;
}

inline std::string Fd(int fd) {
  return "fd:" + std::to_string(fd);
}

inline void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads from `fd` until `expected` bytes came, the other end is gone, or a
// generous bound passes.
inline std::string ReadUpTo(int fd, std::size_t expected, int bound_ms = 10000) {
  std::string got;
  while (got.size() < expected) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, bound_ms) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Whatever is readable right now, without waiting.
inline std::string ReadNow(int fd) {
  std::string got;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A loopback TCP listener on a free port.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // The next connection, waiting a generous bound for it.
  int Accept() const {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 10000) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  int port = 0;
};

// A connected pair of loopback TCP sockets: `door` for the link, `caller`
// for the test.
struct TcpPair {
  TcpPair() {
    Listener listener;
    if (listener.fd < 0) return;
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(listener.port));
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    door = listener.Accept();
  }
  ~TcpPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
  int door = -1;
  int caller = -1;
};

// Runs `body` in a child process and gives its exit status (-1 when it did
// not end normally within a generous bound).
inline int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    _exit(status);
  }
  if (pid < 0) return -1;
  for (int waited = 0; waited < 30000; waited += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace linktest

// Helpers for the tests of the POSIX link and the parts around it: the
// ports' environment, opening a port as the face does, the other ends of
// a link (socket pairs, loopback TCP, pseudo-terminals) and bounded reads
// of them, and the fixture of a case on the ports.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "platform/posix/link_drain.h"
#include "platform/posix/link_io.h"
#include "platform/posix/port_table.h"
#include "platform/posix/wait.h"
#include "tests/support/wake_reason_print.h"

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

inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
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
// A server on the IPv4 loopback address, or with AF_INET6 on ::1 (fd < 0
// where the machine has no IPv6 loopback), on a port of the system's choice.
struct Listener {
  explicit Listener(int family = AF_INET) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
      int only = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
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

// A case on the four ports: the ports are read afresh by each case, and
// whatever it opened is finished with at its end.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { FillStandardDescriptors(); }
  void TearDown() override {
    platform::posix::LinksFinish();
    ConfigurePorts("");
  }

  static void Send(int port, const std::string& bytes) {
    platform::posix::LinkTransmit(port, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
  }

  // Takes up to `count` characters from the port, waiting a bounded time.
  static std::string Receive(int port, std::size_t count) {
    std::string got;
    for (int pass = 0; got.size() < count && pass < 50; ++pass) {
      while (got.size() < count &&
             (platform::posix::LinkStatus(port) & platform::kStatusCharWaiting) != 0) {
        got.push_back(static_cast<char>(platform::posix::LinkReceive(port)));
      }
      if (got.size() < count) platform::posix::Wait(port, platform::WaitFor::kInput, 200);
    }
    return got;
  }
};

struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
  void CloseCaller() {
    close(caller);
    caller = -1;
  }
  int door = -1;
  int caller = -1;
};

struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    name = ttyname(slave);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void CloseMaster() {
    close(master);
    master = -1;
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace linktest

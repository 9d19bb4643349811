#include "platform/posix/link_opening.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/clock.h"
#include "platform/posix/signals.h"

namespace platform::posix {
namespace {

constexpr std::int64_t kConnectMs = 10000;

OpenError Errno() {
  return OpenError{errno};
}

// For the run the terminal passes bytes through untouched; what the host
// set for the line itself (speed, character size, parity, flow control by
// the modem lines, CLOCAL, HUPCL) stays as it is.
bool SetUpTerminal(int fd, SavedTerminal& saved) {
  termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
  saved.settings = settings;
  settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY);
#ifdef IUCLC
  settings.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &=
      ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  saved.active = true;
  saved.fd = fd;
  return true;
}

void RestoreTerminal(SavedTerminal& saved) {
  if (!saved.active) return;
  tcsetattr(saved.fd, TCSANOW, &saved.settings);
  saved.active = false;
}

bool SameFile(int a, int b) {
  struct stat info;
  struct stat other;
  return a == b || (fstat(a, &info) == 0 && fstat(b, &other) == 0 && info.st_dev == other.st_dev &&
                    info.st_ino == other.st_ino);
}

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool IsInternetStream(int fd) {
  int type = 0;
  socklen_t type_size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM) {
    return false;
  }
  sockaddr_storage address{};
  socklen_t address_size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// Sets the telnet handling of each direction: the setting's choice, or
// `by_default` for both.
void ChooseTelnet(LinkEnds& ends, const PortConfig& config, bool by_default) {
  switch (config.telnet) {
    case TelnetChoice::kOn:
      ends.telnet = ends.telnet_out = true;
      return;
    case TelnetChoice::kOff:
      ends.telnet = ends.telnet_out = false;
      return;
    case TelnetChoice::kSendOnly:
      ends.telnet = false;
      ends.telnet_out = true;
      return;
    case TelnetChoice::kDefault:
      ends.telnet = ends.telnet_out = by_default;
      return;
  }
}

// The carrier is the DCD line where the host lets the modem lines count
// (CLOCAL cleared) and the device can report them.
void WatchModemLines(LinkEnds& ends) {
  termios settings;
  int lines = 0;
  ends.modem_lines = tcgetattr(ends.read_fd, &settings) == 0 && (settings.c_cflag & CLOCAL) == 0 &&
                     ioctl(ends.read_fd, TIOCMGET, &lines) == 0;
}

// A terminal on either side is set up like a device; the same terminal on
// both sides only once.
bool SetUpTerminals(LinkEnds& ends) {
  if (isatty(ends.read_fd) && !SetUpTerminal(ends.read_fd, ends.terminals[0])) return false;
  if (ends.write_fd != ends.read_fd && isatty(ends.write_fd) &&
      !SameFile(ends.read_fd, ends.write_fd) && !SetUpTerminal(ends.write_fd, ends.terminals[1])) {
    return false;
  }
  WatchModemLines(ends);
  return true;
}

// A serial line is a character device. A FIFO or a plain file at the
// path (the record itself, given by mistake) would be read as the caller's
// keys and grown by the door's output, so it is let go before anything is
// read from it or written to it; the non-blocking open already kept a FIFO
// from holding the door.
bool IsCharacterDevice(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
}

OpenError OpenDevice(const PortConfig& config, LinkEnds& ends) {
  int fd = open(config.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  if (!IsCharacterDevice(fd)) {
    close(fd);
    return OpenError{ENODEV};
  }
  ends.read_fd = ends.write_fd = fd;
  ends.owned = true;
  if (!SetUpTerminals(ends)) {
    OpenError error = Errno();
    RestoreTerminal(ends.terminals[0]);
    close(fd);
    ends.read_fd = ends.write_fd = -1;
    ends.owned = false;
    return error;
  }
  ChooseTelnet(ends, config, false);
  return {};
}

// A caller is never on a file or a directory: a host that passes one (a
// drop file's handle that is a number of some other file of the host's)
// would have the door read it as keys and grow it with its output.
bool IsFileOrDirectory(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

// Sockets and pipes tell of new input and of its end by SIGIO, so the
// checks around every text need no system call to look afresh. Terminals
// and devices are looked at every time: their hang-up and modem lines
// raise no signal, and they are slow links anyway.
bool CanSignalInput(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISSOCK(info.st_mode) || S_ISFIFO(info.st_mode));
}

void RestoreSignalling(SavedSignalling& saved) {
  if (!saved.active) return;
  fcntl(saved.fd, F_SETOWN, saved.owner);
  int flags = fcntl(saved.fd, F_GETFL);
  if (flags >= 0) fcntl(saved.fd, F_SETFL, (flags & ~O_ASYNC) | saved.async);
  saved.active = false;
}

// Makes the read side raise SIGIO for this process. The owner and the flag
// belong to the open file, which the host may share, so both are noted
// first and given back at the end.
void SignalInput(LinkEnds& ends) {
  int fd = ends.read_fd;
  if (!CanSignalInput(fd) || !SignalsCountInput()) return;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  errno = 0;
  int owner = fcntl(fd, F_GETOWN);
  if (owner == -1 && errno != 0) return;
  ends.signalling = SavedSignalling{true, fd, flags & O_ASYNC, owner};
  if (fcntl(fd, F_SETOWN, getpid()) != 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    RestoreSignalling(ends.signalling);
    return;
  }
  ends.input_signals = true;
}

void ForgetDescriptors(LinkEnds& ends) {
  RestoreSignalling(ends.signalling);
  ends.input_signals = false;
  for (SavedTerminal& saved : ends.terminals) RestoreTerminal(saved);
  for (SavedFlags& saved : ends.flags) {
    if (saved.active) fcntl(saved.fd, F_SETFL, saved.flags);
    saved.active = false;
  }
  ends.read_fd = ends.write_fd = -1;
}

// A descriptor the host passed stays the host's: a socket is used with
// per-call non-blocking sends and receives, so its flags are never
// touched; anything else is switched to non-blocking for the run and given
// its flags back at the end.
OpenError AdoptDescriptors(const PortConfig& config, LinkEnds& ends, int read_fd, int write_fd) {
  int read_flags = fcntl(read_fd, F_GETFL);
  if (read_flags < 0) return Errno();
  int write_flags = fcntl(write_fd, F_GETFL);
  if (write_flags < 0) return Errno();
  ends.read_fd = read_fd;
  ends.write_fd = write_fd;
  ends.read_socket = IsSocket(read_fd);
  ends.write_socket = IsSocket(write_fd);
  ends.write_tcp = ends.write_socket && IsInternetStream(write_fd);
  // Both are noted before either changes: the two may share their flags.
  if (!ends.read_socket) ends.flags[0] = SavedFlags{true, read_fd, read_flags};
  if (!ends.write_socket && write_fd != read_fd) {
    ends.flags[1] = SavedFlags{true, write_fd, write_flags};
  }
  for (SavedFlags& saved : ends.flags) {
    if (saved.active && fcntl(saved.fd, F_SETFL, saved.flags | O_NONBLOCK) != 0) return Errno();
  }
  if (!SetUpTerminals(ends)) return Errno();
  ChooseTelnet(ends, config, ends.read_socket && IsInternetStream(read_fd));
  return {};
}

OpenError AdoptOrForget(const PortConfig& config, LinkEnds& ends, int read_fd, int write_fd) {
  OpenError error = AdoptDescriptors(config, ends, read_fd, write_fd);
  if (error.failed()) ForgetDescriptors(ends);
  return error;
}

// Marks the wait for a connection that a stop signal cut short.
constexpr int kStopped = -1;

// Waits for a non-blocking connect until `deadline_ms`, or until a stop
// signal comes, as every wait of the door does; 0 when connected,
// kStopped on a stop signal.
int FinishConnect(int fd, std::int64_t deadline_ms) {
  pollfd entries[2] = {{fd, POLLOUT, 0}, {SignalsWakeFd(), POLLIN, 0}};
  nfds_t count = entries[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (StopRequested()) return kStopped;
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return ETIMEDOUT;
    int ready = poll(entries, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready > 0 && entries[0].revents != 0) break;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// The addresses a tcp: setting's host stands for, at most two: a numeric
// address is itself, and `localhost` the loopback addresses, IPv6 first.
// Nothing is looked up, so the door needs no name service.
struct TcpAddresses {
  sockaddr_storage address[2];
  socklen_t size[2];
  int count = 0;
};

// Appends `address`, of whichever family.
template <typename SocketAddress>
void Add(TcpAddresses& to, const SocketAddress& address) {
  std::memcpy(&to.address[to.count], &address, sizeof address);
  to.size[to.count++] = sizeof address;
}

sockaddr_in Ipv4(const in_addr& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = host;
  return address;
}

sockaddr_in6 Ipv6(const in6_addr& host, std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = host;
  return address;
}

// False when the host is neither numeric nor `localhost`.
bool TcpAddressesOf(const PortConfig& config, TcpAddresses& to) {
  // The setting's port is a number from 1 to 65535 (port_settings.cpp).
  const auto port = static_cast<std::uint16_t>(std::strtoul(config.service.c_str(), nullptr, 10));
  in_addr v4{};
  in6_addr v6{};
  if (config.host == "localhost") {
    Add(to, Ipv6(in6addr_loopback, port));
    v4.s_addr = htonl(INADDR_LOOPBACK);
    Add(to, Ipv4(v4, port));
  } else if (inet_pton(AF_INET, config.host.c_str(), &v4) == 1) {
    Add(to, Ipv4(v4, port));
  } else if (inet_pton(AF_INET6, config.host.c_str(), &v6) == 1) {
    Add(to, Ipv6(v6, port));
  }
  return to.count > 0;
}

OpenError ConnectTcp(const PortConfig& config, LinkEnds& ends) {
  TcpAddresses found;
  if (!TcpAddressesOf(config, found)) return OpenError{EINVAL};
  std::int64_t deadline = MonotonicMs() + kConnectMs;
  int error = ECONNREFUSED;
  int fd = -1;
  for (int at = 0; at < found.count && fd < 0; ++at) {
    const auto* address = reinterpret_cast<const sockaddr*>(&found.address[at]);
    fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int result = connect(fd, address, found.size[at]);
    error = result == 0 ? 0 : errno;
    // An interrupted connect goes on in the background, like one in
    // progress.
    if (error == EINPROGRESS || error == EINTR) error = FinishConnect(fd, deadline);
    if (error != 0) {
      close(fd);
      fd = -1;
      if (error == ETIMEDOUT || error == kStopped) break;
    }
  }
  if (error == kStopped) return OpenError{0, true};
  if (fd < 0) return OpenError{error};
  // Output already goes out in blocks; the echo of a single key should not
  // wait for the acknowledgement of the one before.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ends.read_fd = ends.write_fd = fd;
  ends.owned = true;
  ends.read_socket = ends.write_socket = ends.write_tcp = true;
  ChooseTelnet(ends, config, true);
  return {};
}

OpenError OpenByKind(const PortConfig& config, LinkEnds& ends) {
  switch (config.kind) {
    case PortKind::kDevice:
      return OpenDevice(config, ends);
    case PortKind::kDescriptor:
      // Whatever the number holds now, a descriptor the host did not pass
      // is not there for the door.
      if (!config.passed) return OpenError{EBADF};
      if (IsFileOrDirectory(config.fd)) return OpenError{ENODEV};
      return AdoptOrForget(config, ends, config.fd, config.fd);
    case PortKind::kStdio:
      return AdoptOrForget(config, ends, STDIN_FILENO, STDOUT_FILENO);
    case PortKind::kTcp:
      return ConnectTcp(config, ends);
    default:
      return OpenError{EINVAL};
  }
}

}  // namespace

const char* OpenErrorText(const OpenError& error) {
  return std::strerror(error.error);
}

OpenError OpenLinkEnds(const PortConfig& config, LinkEnds* ends) {
  *ends = LinkEnds{};
  OpenError error = OpenByKind(config, *ends);
  if (error.failed()) {
    *ends = LinkEnds{};
  } else {
    SignalInput(*ends);
  }
  return error;
}

void CloseLinkEnds(LinkEnds& ends, bool discard_output) {
  if (discard_output) {
    for (int fd : {ends.read_fd, ends.write_fd}) {
      if (isatty(fd)) tcflush(fd, TCOFLUSH);
    }
  }
  int owned_fd = ends.owned ? ends.read_fd : -1;
  ForgetDescriptors(ends);
  if (owned_fd >= 0) close(owned_fd);
  ends = LinkEnds{};
}

}  // namespace platform::posix

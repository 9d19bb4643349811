// The caller's link: the four ports of GRDV_COM1..GRDV_COM4 on serial
// devices, inherited descriptors, TCP connections or standard input and
// output, and the wait that sleeps on them.
//
// The door hands a port single characters and whole texts, and asks for its
// status and carrier around each of them, as it asked a FOSSIL driver
// around every character. None of that may cost a system call each, so
// output is gathered into blocks, and the checks reuse a read of the input
// or of the modem lines for a few milliseconds. Whatever the door has
// written reaches the system before it waits or pauses, and at the end of
// the run.
#include "platform/posix_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_parts.h"
#include "platform/run_end.h"

namespace platform::posix {
namespace {

constexpr std::size_t kInputSize = 4096;
// Output is handed to the system when a block is gathered; the port reports
// no room only when a whole block waits that the system will not take.
constexpr std::size_t kBlockSize = 32768;
// A block, plus room for a transmit that tops it up with doubled bytes.
constexpr std::size_t kOutputSize = 2 * kBlockSize;

// How long a check may reuse the last look at the input and at the modem
// lines. A caller's key or hang-up is seen this much later at worst during
// output; a wait always looks afresh.
constexpr std::int64_t kInputReuseMs = 4;
constexpr std::int64_t kModemReuseMs = 10;

constexpr std::int64_t kConnectMs = 10000;
constexpr std::int64_t kFinishMs = 10000;
constexpr int kQueuePollMs = 10;
constexpr int kStallPollMs = 1000;

constexpr int kCannotOpenExit = 1;

enum class LinkState : std::uint8_t {
  kClosed,    // not opened yet
  kOpen,      // in use (perhaps hung up)
  kUnusable,  // could not be opened, or the run has finished with it
};

struct SavedTerminal {
  bool active = false;
  int fd = -1;
  termios settings{};
};

struct SavedFlags {
  bool active = false;
  int fd = -1;
  int flags = 0;
};

struct Port {
  PortConfig config;
  LinkState state = LinkState::kClosed;
  int read_fd = -1;
  int write_fd = -1;
  bool owned = false;  // opened by the door, closed at the end
  bool read_socket = false;
  bool write_socket = false;
  bool write_tcp = false;  // a TCP socket: unsent data is lost to a reset on close
  bool telnet = false;
  SavedTerminal terminals[2];
  SavedFlags flags[2];
  bool modem_lines = false;  // the carrier is the DCD line
  std::int64_t modem_read_ms = 0;
  bool hung_up = false;        // the caller is gone (or going: input ended)
  bool output_failed = false;  // the system takes no more output
  bool losing = false;         // taking in what came before a lost line
  TelnetDecoder decoder;
  std::int64_t input_read_ms = 0;
  std::size_t input_head = 0;
  std::size_t input_tail = 0;
  std::size_t output_used = 0;
  std::uint8_t input[kInputSize];
  std::uint8_t output[kOutputSize];
};

Port g_ports[kPortCount];

Port* PortAt(int port) {
  return port >= 0 && port < kPortCount ? &g_ports[port] : nullptr;
}

Port* OpenPortAt(int port) {
  Port* p = PortAt(port);
  return p != nullptr && p->state == LinkState::kOpen ? p : nullptr;
}

bool InputWaiting(const Port& p) {
  return p.input_head != p.input_tail;
}

// Whether a read can take more of the caller's bytes (it compacts first).
bool InputHasRoom(const Port& p) {
  return p.input_head != 0 || p.input_tail != kInputSize;
}

bool CarrierPresent(const Port& p) {
  return !p.hung_up || InputWaiting(p);
}

// Whether output still has somewhere to go.
bool Sending(const Port& p) {
  return !p.output_failed && CarrierPresent(p);
}

bool HasRoom(const Port& p) {
  return !Sending(p) || p.output_used < kBlockSize;
}

// The end of the caller's input: the door learns of it from the carrier
// once it has taken what came before it. The other direction may still
// work (a half-closed connection), so output gathered so far still goes.
void InputEnded(Port& p) {
  p.hung_up = true;
}

void ReadInput(Port& p);

std::size_t InputPending(const Port& p) {
  return p.input_tail - p.input_head;
}

// The line is gone: what is gathered for it, and all later output, is
// dropped. What the caller sent before it went and the system still holds
// is taken in first, so those keys still count, as they do before an
// orderly end of the input; a failed write can come before the read that
// would have found them.
void LineLost(Port& p) {
  p.output_failed = true;
  p.output_used = 0;
  if (!p.hung_up && !p.losing) {
    p.losing = true;
    for (int pass = 0; pass < 64 && !p.hung_up && InputHasRoom(p); ++pass) {
      std::size_t had = InputPending(p);
      ReadInput(p);
      if (InputPending(p) == had) break;
    }
    p.losing = false;
  }
  p.hung_up = true;
}

bool Retry(ssize_t result) {
  return result < 0 && errno == EINTR;
}

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

void MakeInputRoom(Port& p) {
  if (p.input_head == p.input_tail) {
    p.input_head = p.input_tail = 0;
  } else if (p.input_tail == kInputSize && p.input_head > 0) {
    std::memmove(p.input, p.input + p.input_head, p.input_tail - p.input_head);
    p.input_tail -= p.input_head;
    p.input_head = 0;
  }
}

// One look at what the caller sent, without blocking.
void ReadInput(Port& p) {
  if (p.hung_up) return;
  MakeInputRoom(p);
  std::size_t room = kInputSize - p.input_tail;
  if (room == 0) return;
  p.input_read_ms = CoarseMs();
  std::uint8_t* into = p.input + p.input_tail;
  ssize_t got;
  do {
    got = p.read_socket ? recv(p.read_fd, into, room, MSG_DONTWAIT) : read(p.read_fd, into, room);
  } while (Retry(got));
  if (got > 0) {
    std::size_t size = static_cast<std::size_t>(got);
    p.input_tail += p.telnet ? TelnetDecode(p.decoder, into, size) : size;
  } else if (got == 0) {
    InputEnded(p);
  } else if (!WouldBlock()) {
    LineLost(p);
  }
}

void ReadInputUnlessRecent(Port& p) {
  if (InputWaiting(p) || p.hung_up) return;
  if (CoarseMs() - p.input_read_ms >= kInputReuseMs) ReadInput(p);
}

void ReadModemLines(Port& p) {
  if (!p.modem_lines || p.hung_up) return;
  std::int64_t now = CoarseMs();
  if (now - p.modem_read_ms < kModemReuseMs) return;
  p.modem_read_ms = now;
  int lines = 0;
  if (ioctl(p.read_fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_CD) == 0) LineLost(p);
}

// Hands gathered output to the system as far as it takes it now.
void FlushOutput(Port& p) {
  std::size_t sent = 0;
  while (sent < p.output_used && !p.output_failed) {
    const std::uint8_t* from = p.output + sent;
    std::size_t size = p.output_used - sent;
    ssize_t put = p.write_socket ? send(p.write_fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : write(p.write_fd, from, size);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
    } else if (Retry(put)) {
      continue;
    } else if (put == 0 || WouldBlock()) {
      break;
    } else {
      LineLost(p);
    }
  }
  if (p.output_failed) return;
  std::memmove(p.output, p.output + sent, p.output_used - sent);
  p.output_used -= sent;
}

// Sleeps until the system can take output on the port (or `ms` pass).
void AwaitWritable(Port& p, int ms) {
  pollfd entry{p.write_fd, POLLOUT, 0};
  int ready = poll(&entry, 1, ms);
  if (ready < 0 && errno != EINTR) LineLost(p);
}

// Copies bytes into the output block, at most `room` bytes of it (a
// doubled 255 takes two); returns how many of `data` went in.
std::size_t GatherOutput(Port& p, const std::uint8_t* data, std::size_t size, std::size_t room) {
  std::uint8_t* out = p.output + p.output_used;
  std::size_t used = 0;
  std::size_t i = 0;
  if (!p.telnet) {
    i = size < room ? size : room;
    std::memcpy(out, data, i);
    used = i;
  } else {
    for (; i < size && used + 2 <= room; ++i) {
      out[used++] = data[i];
      if (data[i] == 255) out[used++] = 255;
    }
  }
  p.output_used += used;
  return i;
}

std::uint16_t StatusWord(Port& p) {
  std::uint16_t word = 0;
  if (InputWaiting(p)) word |= kStatusCharWaiting;
  if (!HasRoom(p)) FlushOutput(p);
  if (HasRoom(p)) word |= kStatusOutputEmpty;
  return word;
}

// ---- Opening ----------------------------------------------------------------

// Why a link could not be opened: an errno value, or a resolver error.
struct OpenError {
  int error = 0;
  int resolver = 0;
};

OpenError Errno() {
  return OpenError{errno, 0};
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

bool SameFile(int fd, const struct stat& other) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == other.st_dev && info.st_ino == other.st_ino;
}

bool SameFile(const char* path, const struct stat& other) {
  struct stat info;
  return stat(path, &info) == 0 && info.st_dev == other.st_dev && info.st_ino == other.st_ino;
}

bool SameFile(int a, int b) {
  struct stat info;
  return a == b || (fstat(a, &info) == 0 && SameFile(b, info));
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

bool TelnetFor(const Port& p, bool by_default) {
  switch (p.config.telnet) {
    case TelnetChoice::kOn:
      return true;
    case TelnetChoice::kOff:
      return false;
    default:
      return by_default;
  }
}

// The carrier is the DCD line where the host lets the modem lines count
// (CLOCAL cleared) and the device can report them.
void WatchModemLines(Port& p) {
  termios settings;
  int lines = 0;
  p.modem_lines = tcgetattr(p.read_fd, &settings) == 0 && (settings.c_cflag & CLOCAL) == 0 &&
                  ioctl(p.read_fd, TIOCMGET, &lines) == 0;
  p.modem_read_ms = CoarseMs() - kModemReuseMs;
}

// A terminal on either side is set up like a device; the same terminal on
// both sides only once.
bool SetUpTerminals(Port& p) {
  if (isatty(p.read_fd) && !SetUpTerminal(p.read_fd, p.terminals[0])) return false;
  if (p.write_fd != p.read_fd && isatty(p.write_fd) && !SameFile(p.read_fd, p.write_fd) &&
      !SetUpTerminal(p.write_fd, p.terminals[1])) {
    return false;
  }
  WatchModemLines(p);
  return true;
}

OpenError OpenDevice(Port& p) {
  int fd = open(p.config.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  p.read_fd = p.write_fd = fd;
  p.owned = true;
  if (!SetUpTerminals(p)) {
    OpenError error = Errno();
    RestoreTerminal(p.terminals[0]);
    close(fd);
    p.read_fd = p.write_fd = -1;
    p.owned = false;
    return error;
  }
  p.telnet = TelnetFor(p, false);
  return {};
}

// A descriptor the host passed stays the host's: a socket is used with
// per-call non-blocking sends and receives, so its flags are never
// touched; anything else is switched to non-blocking for the run and given
// its flags back at the end.
OpenError AdoptDescriptors(Port& p, int read_fd, int write_fd) {
  int read_flags = fcntl(read_fd, F_GETFL);
  if (read_flags < 0) return Errno();
  int write_flags = fcntl(write_fd, F_GETFL);
  if (write_flags < 0) return Errno();
  p.read_fd = read_fd;
  p.write_fd = write_fd;
  p.read_socket = IsSocket(read_fd);
  p.write_socket = IsSocket(write_fd);
  p.write_tcp = p.write_socket && IsInternetStream(write_fd);
  // Both are noted before either changes: the two may share their flags.
  if (!p.read_socket) p.flags[0] = SavedFlags{true, read_fd, read_flags};
  if (!p.write_socket && write_fd != read_fd) p.flags[1] = SavedFlags{true, write_fd, write_flags};
  for (SavedFlags& saved : p.flags) {
    if (saved.active && fcntl(saved.fd, F_SETFL, saved.flags | O_NONBLOCK) != 0) return Errno();
  }
  if (!SetUpTerminals(p)) return Errno();
  p.telnet = TelnetFor(p, p.read_socket && IsInternetStream(read_fd));
  return {};
}

void ForgetDescriptors(Port& p) {
  for (SavedTerminal& saved : p.terminals) RestoreTerminal(saved);
  for (SavedFlags& saved : p.flags) {
    if (saved.active) fcntl(saved.fd, F_SETFL, saved.flags);
    saved.active = false;
  }
  p.read_fd = p.write_fd = -1;
}

// Waits for a non-blocking connect until `deadline_ms`; 0 when connected.
int FinishConnect(int fd, std::int64_t deadline_ms) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return ETIMEDOUT;
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return errno;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

OpenError ConnectTcp(Port& p) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  bool by_name = p.config.host == "localhost";
  if (!by_name) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int resolved = getaddrinfo(p.config.host.c_str(), p.config.service.c_str(), &hints, &found);
  if (resolved != 0) {
    // Only `localhost` is looked up by name; any other host that is not a
    // numeric address makes the value itself invalid.
    if (!by_name && resolved == EAI_NONAME) return OpenError{EINVAL, 0};
    if (resolved == EAI_SYSTEM) return Errno();
    return OpenError{0, resolved};
  }
  std::int64_t deadline = MonotonicMs() + kConnectMs;
  int error = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int result = connect(fd, at->ai_addr, at->ai_addrlen);
    error = result == 0 ? 0 : errno;
    // An interrupted connect goes on in the background, like one in
    // progress.
    if (error == EINPROGRESS || error == EINTR) error = FinishConnect(fd, deadline);
    if (error != 0) {
      close(fd);
      fd = -1;
      if (error == ETIMEDOUT) break;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return OpenError{error, 0};
  // Output already goes out in blocks; the echo of a single key should not
  // wait for the acknowledgement of the one before.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  p.read_fd = p.write_fd = fd;
  p.owned = true;
  p.read_socket = p.write_socket = p.write_tcp = true;
  p.telnet = TelnetFor(p, true);
  return {};
}

OpenError OpenLink(Port& p) {
  switch (p.config.kind) {
    case PortKind::kDevice:
      return OpenDevice(p);
    case PortKind::kDescriptor: {
      OpenError error = AdoptDescriptors(p, p.config.fd, p.config.fd);
      if (error.error != 0) ForgetDescriptors(p);
      return error;
    }
    case PortKind::kStdio: {
      OpenError error = AdoptDescriptors(p, STDIN_FILENO, STDOUT_FILENO);
      if (error.error != 0) ForgetDescriptors(p);
      return error;
    }
    case PortKind::kTcp:
      return ConnectTcp(p);
    default:
      return OpenError{EINVAL, 0};
  }
}

void ReportCannotOpen(int port, const Port& p, const OpenError& error) {
  std::string line = "\xFE Cannot open COM";
  line += static_cast<char>('1' + port);
  line += " (";
  line += p.config.shown;
  line += "): ";
  line += error.resolver != 0 ? gai_strerror(error.resolver) : std::strerror(error.error);
  line += "\r\n";
  Sys().ScreenWrite(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

// Opens the link on its first use. False for a port that carries nothing
// (`none`, or a link that failed before). A link that cannot be opened
// ends the run.
bool OpenOnNeed(Port& p, int port) {
  if (p.state == LinkState::kOpen) return true;
  if (p.state == LinkState::kUnusable || p.config.kind == PortKind::kNone) return false;
  OpenError error = OpenLink(p);
  if (error.error == 0 && error.resolver == 0) {
    p.state = LinkState::kOpen;
    p.input_read_ms = CoarseMs() - kInputReuseMs;
    return true;
  }
  p.state = LinkState::kUnusable;
  ReportCannotOpen(port, p, error);
  Halt(kCannotOpenExit);
}

// ---- The end of the run -------------------------------------------------------

// The system's own queue of output not yet on the line, where it can tell.
bool QueuedBySystem(const Port& p, int* bytes) {
  if (isatty(p.write_fd)) return ioctl(p.write_fd, TIOCOUTQ, bytes) == 0;
#ifdef SIOCOUTQ
  if (p.write_tcp) return ioctl(p.write_fd, SIOCOUTQ, bytes) == 0;
#endif
  return false;
}

// Gives pending output until `deadline_ms` to reach the line. False when
// some of it is still waiting then, or the line is gone and what the
// system holds for it will never leave.
bool DrainOutput(Port& p, std::int64_t deadline_ms) {
  while (!p.output_failed && p.output_used > 0) {
    FlushOutput(p);
    std::int64_t left = deadline_ms - MonotonicMs();
    if (p.output_used == 0 || left <= 0) break;
    AwaitWritable(p, static_cast<int>(left < kStallPollMs ? left : kStallPollMs));
  }
  if (p.output_failed || p.output_used > 0) return false;
  int queued = 0;
  while (QueuedBySystem(p, &queued) && queued > 0) {
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return false;
    // A connection reset or a terminal hung up keeps counting what it
    // never sent; the poll ends the wait for it at once.
    pollfd entry{p.write_fd, 0, 0};
    int ready = poll(&entry, 1, static_cast<int>(left < kQueuePollMs ? left : kQueuePollMs));
    if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

void CloseLink(Port& p, bool drained) {
  p.output_used = 0;
  // What the caller has not received in time is dropped, so that neither
  // the restore of the settings nor the close waits for a stuck line.
  if (!drained) {
    for (int fd : {p.read_fd, p.write_fd}) {
      if (isatty(fd)) tcflush(fd, TCOFLUSH);
    }
  }
  int owned_fd = p.owned ? p.read_fd : -1;
  ForgetDescriptors(p);
  if (owned_fd >= 0) close(owned_fd);
  p.owned = false;
  p.state = LinkState::kUnusable;
}

// ---- The wait ----------------------------------------------------------------

struct WatchList {
  pollfd entries[4];
  int count = 0;
  int signal = -1;
  int link_read = -1;
  int link_write = -1;
  int keyboard = -1;

  int Add(int fd, short events) {
    if (fd < 0) return -1;
    entries[count] = pollfd{fd, events, 0};
    return count++;
  }
  short Events(int index) const { return index < 0 ? 0 : entries[index].revents; }
};

// A wait for room takes neither the caller's input nor a local key, so it
// watches them only as far as it can drain them: the caller's bytes while
// the input buffer has room (the read also tells a hang-up), keys not at
// all. Anything else would wake the wait again and again for input nobody
// takes, and the door would spin on a stuck link.
WatchList WatchFor(Port* p, WaitFor what) {
  bool for_room = what == WaitFor::kRoom;
  WatchList list;
  list.signal = list.Add(SignalsWakeFd(), POLLIN);
  if (p != nullptr) {
    bool pending = p->output_used > 0;
    // After the end of input there is nothing left to read, and an ended
    // stream would report itself readable on every poll.
    bool watch_read = !p->hung_up && !(for_room && !InputHasRoom(*p));
    short read_events = watch_read ? POLLIN : 0;
    if (p->read_fd == p->write_fd) {
      list.link_read =
          list.Add(p->read_fd, static_cast<short>(read_events | (pending ? POLLOUT : 0)));
      if (pending) list.link_write = list.link_read;
    } else {
      if (read_events != 0) list.link_read = list.Add(p->read_fd, read_events);
      if (pending) list.link_write = list.Add(p->write_fd, POLLOUT);
    }
  }
  if (!for_room) list.keyboard = list.Add(KeyboardPollFd(), POLLIN);
  return list;
}

}  // namespace

// ---- The four ports -----------------------------------------------------------

void LinksConfigure() {
  static const char* const kNames[kPortCount] = {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3",
                                                 "GRDV_COM4"};
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    p.config = ParsePortValue(port, std::getenv(kNames[port]));
    p.state = LinkState::kClosed;
    p.read_fd = p.write_fd = -1;
    p.owned = p.read_socket = p.write_socket = p.write_tcp = p.telnet = false;
    p.terminals[0] = p.terminals[1] = SavedTerminal{};
    p.flags[0] = p.flags[1] = SavedFlags{};
    p.modem_lines = p.hung_up = p.output_failed = false;
    p.decoder = TelnetDecoder{};
    p.input_head = p.input_tail = p.output_used = 0;
  }
}

bool AnyPortIsStdio() {
  for (const Port& p : g_ports) {
    if (p.config.kind == PortKind::kStdio) return true;
  }
  return false;
}

bool LinkSharesFileWith(int fd) {
  struct stat target;
  if (fstat(fd, &target) != 0) return false;
  for (const Port& p : g_ports) {
    switch (p.config.kind) {
      case PortKind::kDescriptor:
        if (SameFile(p.config.fd, target)) return true;
        break;
      case PortKind::kStdio:
        if (SameFile(STDIN_FILENO, target) || SameFile(STDOUT_FILENO, target)) return true;
        break;
      case PortKind::kDevice:
        // The screen is chosen before the link is opened, so a device the
        // host named is recognised by its path. The default device of a
        // port the host left unset may well be the sysop's own console.
        if (p.state == LinkState::kOpen
                ? SameFile(p.read_fd, target)
                : p.config.given && SameFile(p.config.path.c_str(), target)) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

void LinksFlushAll() {
  for (Port& p : g_ports) {
    if (p.state == LinkState::kOpen && p.output_used > 0) FlushOutput(p);
  }
}

void LinksFinish() {
  std::int64_t deadline = MonotonicMs() + kFinishMs;
  bool drained[kPortCount] = {};
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    if (p.state == LinkState::kOpen) drained[port] = DrainOutput(p, deadline);
  }
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    if (p.state == LinkState::kOpen) CloseLink(p, drained[port]);
  }
}

DriverInfo LinkDetect(int port) {
  const Port* p = PortAt(port);
  if (p == nullptr || p->config.kind == PortKind::kNone) return DriverInfo{};
  return DriverInfo{true, 0x1B, 5};
}

std::uint16_t LinkStatus(int port) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return kStatusOutputEmpty;
  ReadInputUnlessRecent(*p);
  return StatusWord(*p);
}

std::uint8_t LinkReceive(int port) {
  Port* p = PortAt(port);
  if (p == nullptr || !OpenOnNeed(*p, port)) return 0;
  if (!InputWaiting(*p)) ReadInput(*p);
  if (!InputWaiting(*p)) return 0;
  return p->input[p->input_head++];
}

std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) {
  Port* p = PortAt(port);
  if (p == nullptr || !OpenOnNeed(*p, port)) return size;
  std::size_t taken = 0;
  while (taken < size && Sending(*p)) {
    std::size_t room = kOutputSize - p->output_used;
    if (room < 2) {
      // Full: what the system takes now makes room; the door waits for the
      // rest, watching the carrier and the clock while it does.
      FlushOutput(*p);
      room = kOutputSize - p->output_used;
      if (room < 2) break;
    }
    taken += GatherOutput(*p, data + taken, size - taken, room);
  }
  if (!Sending(*p)) taken = size;
  if (p->output_used >= kBlockSize) FlushOutput(*p);
  return taken;
}

void LinkFlush(int port) {
  Port* p = OpenPortAt(port);
  if (p != nullptr && p->output_used > 0) FlushOutput(*p);
}

bool LinkCarrier(int port) {
  Port* p = PortAt(port);
  if (p == nullptr || !OpenOnNeed(*p, port)) return false;
  // A look at the input finds the end of the stream when the caller is
  // gone, even while the door only sends.
  ReadInputUnlessRecent(*p);
  ReadModemLines(*p);
  return CarrierPresent(*p);
}

WakeReason Wait(int port, WaitFor what, unsigned max_ms) {
  LinksFlushAll();
  // A failed screen write sticks and is reported by the door's next one.
  ScreenDrain();
  Port* p = OpenPortAt(port);
  unsigned longest = max_ms < kMaxWaitMs ? max_ms : kMaxWaitMs;
  std::int64_t deadline = MonotonicMs() + longest;
  for (;;) {
    if (StopRequested()) return WakeReason::kSignal;
    bool for_room = what == WaitFor::kRoom;
    if (p != nullptr) {
      if (!for_room && InputWaiting(*p)) return WakeReason::kLinkInput;
      ReadModemLines(*p);
      if (!CarrierPresent(*p)) return WakeReason::kHangUp;
      if (for_room && HasRoom(*p)) return WakeReason::kLinkRoom;
    }
    if (!for_room && KeyboardKeyQueued()) return WakeReason::kLocalKey;
    std::int64_t now = MonotonicMs();
    if (now >= deadline) return WakeReason::kDeadline;
    std::int64_t timeout = deadline - now;
    // An escape sequence that falls due only matters to a wait that can
    // deliver the key; a wait for room would find it due again at once.
    int key_due = for_room ? -1 : KeyboardMsUntilDue(now);
    if (key_due >= 0 && key_due < timeout) timeout = key_due;

    WatchList list = WatchFor(p, what);
    int ready = poll(list.entries, static_cast<nfds_t>(list.count), static_cast<int>(timeout));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WakeReason::kFailed;
    }
    if (list.Events(list.signal) != 0) SignalsDrainWake();
    if (list.Events(list.link_write) & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) FlushOutput(*p);
    if (list.Events(list.link_read) & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ReadInput(*p);
    if (list.Events(list.keyboard) != 0) KeyboardPump();
  }
}

}  // namespace platform::posix

// Output for the caller is gathered in the port's block and handed to the
// system when the block is full, when the door waits or pauses, and at the
// end of the run; a long piece with nothing gathered before it is handed
// over as it is. Input is read in runs into the port's buffer, the telnet
// protocol and the second byte of each Enter taken out on the way, and
// taken a character at a time.
#include "platform/posix/link_io.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/clock.h"
#include "platform/posix/line_end.h"
#include "platform/posix/link_opening.h"
#include "platform/posix/port_table.h"
#include "platform/posix/signals.h"
#include "platform/posix/telnet.h"

namespace platform::posix {
namespace {

// How long a status request on a link whose input does not signal may
// reuse the last look at the input. A carrier check always looks afresh,
// so a key typed during a text is seen this much later at worst, and a
// hang-up at the next text.
constexpr std::int64_t kInputReuseMs = 4;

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
    std::uint8_t* input = BuffersOf(p).input;
    std::memmove(input, input + p.input_head, p.input_tail - p.input_head);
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
  // Taken before the read: a signal that comes while it runs asks for the
  // next look.
  p.seen_signals = InputSignalCount();
  std::uint8_t* into = BuffersOf(p).input + p.input_tail;
  const LinkEnds& ends = p.ends;
  ssize_t got;
  do {
    got = ends.read_socket ? recv(ends.read_fd, into, room, MSG_DONTWAIT)
                           : read(ends.read_fd, into, room);
  } while (Retry(got));
  // A read that took something may have left more behind it, or the end
  // of the input, for which no further signal comes.
  p.look_again = got > 0;
  if (got > 0) {
    std::size_t size = static_cast<std::size_t>(got);
    // A link without telnet keeps only the decoder's place after a CR.
    p.input_tail += ends.telnet ? TelnetDecode(p.decoder, into, size)
                                : DropLineEndAfterCr(p.decoder.after_cr, into, size);
  } else if (got == 0) {
    InputEnded(p);
  } else if (!WouldBlock()) {
    LineLost(p);
  }
}

// Whether a look at the input can find anything the last one did not:
// never while input is waiting or after the end; only a link whose input
// signals can tell without a system call.
bool LookMayFindNews(const Port& p) {
  if (InputWaiting(p) || p.hung_up) return false;
  return !p.ends.input_signals || p.look_again || p.seen_signals != InputSignalCount();
}

// A fresh look at the input and its end: what a carrier check needs at
// the start of every text. Costs a system call only when something came,
// on a link whose input signals.
void LookAtInput(Port& p) {
  if (LookMayFindNews(p)) ReadInput(p);
}

// A status request may reuse a recent look where a fresh one would cost a
// system call.
void LookAtInputUnlessRecent(Port& p) {
  if (!LookMayFindNews(p)) return;
  if (p.ends.input_signals || CoarseMs() - p.input_read_ms >= kInputReuseMs) ReadInput(p);
}

// The DCD line, read afresh: a drop raises no signal.
void ReadModemLines(Port& p) {
  if (!p.ends.modem_lines || p.hung_up) return;
  int lines = 0;
  if (ioctl(p.ends.read_fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_CD) == 0) LineLost(p);
}

// Hands gathered output to the system as far as it takes it now.
void FlushOutput(Port& p) {
  const LinkEnds& ends = p.ends;
  std::uint8_t* output = BuffersOf(p).output;
  std::size_t sent = 0;
  while (sent < p.output_used && !p.output_failed) {
    const std::uint8_t* from = output + sent;
    std::size_t size = p.output_used - sent;
    ssize_t put = ends.write_socket ? send(ends.write_fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : write(ends.write_fd, from, size);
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
  std::memmove(output, output + sent, p.output_used - sent);
  p.output_used -= sent;
}

// Copies bytes into the output block, at most `room` bytes of it (a
// doubled 255 takes two); returns how many of `data` went in.
std::size_t GatherOutput(Port& p, const std::uint8_t* data, std::size_t size, std::size_t room) {
  std::uint8_t* out = BuffersOf(p).output + p.output_used;
  if (p.ends.telnet_out) {
    std::size_t written = 0;
    std::size_t taken = TelnetEncode(data, size, out, room, &written);
    p.output_used += written;
    return taken;
  }
  std::size_t taken = size < room ? size : room;
  std::memcpy(out, data, taken);
  p.output_used += taken;
  return taken;
}

constexpr std::uint8_t kIac = 255;  // doubled in what a telnet link is sent

// A piece at least this long, with nothing gathered before it, is handed to
// the system as it is rather than copied into the block first.
constexpr std::size_t kDirectPiece = 4096;

// Writes `size` bytes straight to the link, as far as it takes them now;
// how many it took (all of them when the line is lost, which drops them).
std::size_t SendDirect(Port& p, const std::uint8_t* data, std::size_t size) {
  const LinkEnds& ends = p.ends;
  for (;;) {
    ssize_t put = ends.write_socket ? send(ends.write_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : write(ends.write_fd, data, size);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (Retry(put)) continue;
    if (WouldBlock()) return 0;
    LineLost(p);
    return size;
  }
}

// A long piece that needs no telnet doubling goes to the system without a
// copy, once what was gathered before it has gone; what the system does
// not take now is gathered. False when the piece is not for this path.
bool TransmitDirect(Port& p, const std::uint8_t* data, std::size_t size, std::size_t* taken) {
  if (size < kDirectPiece || !Sending(p)) return false;
  if (p.ends.telnet_out && std::memchr(data, kIac, size) != nullptr) return false;
  if (p.output_used > 0) FlushOutput(p);
  if (p.output_used > 0 || !Sending(p)) return false;
  std::size_t sent = SendDirect(p, data, size);
  if (!Sending(p)) {
    *taken = size;
    return true;
  }
  std::size_t rest = size - sent;
  std::size_t kept = rest < kBlockSize ? rest : kBlockSize;
  std::memcpy(BuffersOf(p).output, data + sent, kept);
  p.output_used = kept;
  *taken = sent + kept;
  return true;
}

std::uint16_t StatusWord(Port& p) {
  std::uint16_t word = 0;
  if (InputWaiting(p)) word |= kStatusCharWaiting;
  if (!HasRoom(p)) FlushOutput(p);
  if (HasRoom(p)) word |= kStatusOutputEmpty;
  return word;
}

}  // namespace

DriverInfo LinkDetect(int port) {
  const Port* p = PortAt(port);
  if (p == nullptr || p->config.kind == PortKind::kNone) return DriverInfo{};
  return DriverInfo{true, 0x1B, 5};
}

OpenFailure LinkOpen(int port) {
  Port* p = PortAt(port);
  if (p == nullptr || p->state != LinkState::kClosed || p->config.kind == PortKind::kNone) {
    return {};
  }
  OpenError error = OpenLinkEnds(p->config, &p->ends);
  if (error.failed()) {
    p->state = LinkState::kUnusable;
    return OpenFailure{true, port, p->config.shown, OpenErrorText(error), error.stopped};
  }
  p->state = LinkState::kOpen;
  p->input_read_ms = CoarseMs() - kInputReuseMs;
  // What came before the link signalled its input is found by a first look.
  p->look_again = true;
  return {};
}

std::uint16_t LinkStatus(int port) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return kStatusOutputEmpty;
  LookAtInputUnlessRecent(*p);
  return StatusWord(*p);
}

std::uint8_t LinkReceive(int port) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return 0;
  if (!InputWaiting(*p)) ReadInput(*p);
  if (!InputWaiting(*p)) return 0;
  return BuffersOf(*p).input[p->input_head++];
}

std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return size;
  std::size_t direct = 0;
  if (TransmitDirect(*p, data, size, &direct)) return direct;
  // Most of what the door sends is a line that fits in the block as it is.
  if (!p->ends.telnet_out && size <= kOutputSize - p->output_used && Sending(*p)) {
    std::memcpy(BuffersOf(*p).output + p->output_used, data, size);
    p->output_used += size;
    if (p->output_used >= kBlockSize) FlushOutput(*p);
    return size;
  }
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

void LinkAwaitRoom(int port, int ms) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return;
  pollfd entry{p->ends.write_fd, POLLOUT, 0};
  int ready = poll(&entry, 1, ms);
  if (ready < 0 && errno != EINTR) LineLost(*p);
}

void LinksFlushAll() {
  for (int port = 0; port < kPortCount; ++port) LinkFlush(port);
}

bool LinkCarrier(int port) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return false;
  // A look at the input finds the end of the stream when the caller is
  // gone, even while the door only sends.
  LookAtInput(*p);
  ReadModemLines(*p);
  return CarrierPresent(*p);
}

bool LinkCarrierNeedsLooking(int port) {
  const Port* p = OpenPortAt(port);
  return p != nullptr && p->ends.modem_lines && !p->hung_up;
}

LinkCondition LinkConditionFor(int port, WaitFor what) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return LinkCondition::kNothing;
  bool for_room = what == WaitFor::kRoom;
  if (what == WaitFor::kInput && InputWaiting(*p)) return LinkCondition::kInput;
  ReadModemLines(*p);
  if (!CarrierPresent(*p)) return LinkCondition::kHangUp;
  if (for_room && HasRoom(*p)) return LinkCondition::kRoom;
  return LinkCondition::kNothing;
}

LinkPoll LinkPollFor(int port, WaitFor what) {
  LinkPoll watch;
  const Port* p = OpenPortAt(port);
  if (p == nullptr) return watch;
  const LinkEnds& ends = p->ends;
  bool pending = p->output_used > 0;
  // After the end of input there is nothing left to read, and an ended
  // stream would report itself readable on every poll.
  bool watch_read = !p->hung_up && !(what != WaitFor::kInput && !InputHasRoom(*p));
  short read_events = watch_read ? POLLIN : 0;
  auto add = [&watch](int fd, short events) {
    watch.entries[watch.count] = pollfd{fd, events, 0};
    return watch.count++;
  };
  if (ends.read_fd == ends.write_fd) {
    watch.read = add(ends.read_fd, static_cast<short>(read_events | (pending ? POLLOUT : 0)));
    if (pending) watch.write = watch.read;
  } else {
    if (read_events != 0) watch.read = add(ends.read_fd, read_events);
    if (pending) watch.write = add(ends.write_fd, POLLOUT);
  }
  return watch;
}

void LinkPolled(int port, const LinkPoll& polled) {
  Port* p = OpenPortAt(port);
  if (p == nullptr) return;
  auto events = [&polled](int index) -> short {
    return index < 0 ? 0 : polled.entries[index].revents;
  };
  if (events(polled.write) & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) FlushOutput(*p);
  if (events(polled.read) & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ReadInput(*p);
}

}  // namespace platform::posix

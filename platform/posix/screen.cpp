// The door writes CP437. A UTF-8 terminal would show the upper half of the
// code page as garbage, so there the bytes 128..255 are shown as the
// characters they stand for; everything else (control characters, colour
// sequences, any output that is not a terminal) passes byte for byte, so a
// log or a pipe keeps what the door wrote.
//
// The screen never holds the door: the buffer is handed over without
// waiting, so a screen that takes nothing leaves the door free to watch the
// caller and the clock while it waits for room. Sockets are written with
// MSG_DONTWAIT; a terminal, and a pipe where the system lets the door open
// it afresh (/proc/self/fd), through an open file of the door's own,
// non-blocking; any other pipe after a poll, PIPE_BUF bytes at a time,
// which it then takes without blocking. The descriptor itself is shared
// with the host, whose writes must keep blocking, so its flags are left
// alone. A long piece of door output with nothing gathered before it is
// written as it is, without a copy into the buffer.
//
// A pipe that does not block is given the door output that lies as it is
// in a file straight from the file (splice, on Linux): the screen owes a
// range of the file rather than bytes in the buffer, so the door goes on
// to the next block while the pipe's reader catches up, and nothing is
// copied in the door. The screen reads the range through a descriptor of
// its own, so the door may close the file before the range has gone.
#include "platform/posix/screen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/clock.h"
#include "platform/posix/signals.h"

namespace platform::posix {
namespace {

// The Unicode characters of CP437's bytes 128..255.
constexpr char16_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};

// Room for a piece of door output (kScreenPieceMax) in its UTF-8 form and
// the reserve beside it.
constexpr std::size_t kBufferSize = 65536;
// Room that door output leaves free, so that the door's local-only messages
// find a place even while the screen takes nothing.
constexpr std::size_t kLocalReserve = 4096;
constexpr std::size_t kLongestCharacter = 3;  // UTF-8 of a character below U+10000
// What a terminal that could not be opened afresh is given after a poll.
constexpr std::size_t kPolledPiece = 256;
// Door output at least this long, with nothing gathered before it, is
// offered to the screen as it is rather than copied into the buffer first.
constexpr std::size_t kDirectPiece = 4096;

enum class Way : std::uint8_t {
  kSocket,  // send() with MSG_DONTWAIT
  kDirect,  // write(): a file, a device, or a descriptor that does not block
  kPipe,    // a pipe or FIFO that blocks: a poll, then PIPE_BUF bytes at most
  kPolled,  // a terminal that blocks: a poll, then kPolledPiece bytes at most
};

struct Screen {
  int fd = STDOUT_FILENO;
  int write_fd = STDOUT_FILENO;  // `fd`, or the door's own open file of it
  int own_fd = -1;
  Way way = Way::kDirect;
  bool silent = false;    // the caller's link, or given up: never written
  bool splices = false;   // a pipe that does not block: file ranges go in by splice
  bool terminal = false;  // a terminal, as the screen was started on
  // A file or a device other than a terminal: every write takes all it is
  // given (or fails), so a text of any length goes out in one.
  bool takes_whole = false;
  bool translate = false;  // a UTF-8 terminal: CP437 shown as UTF-8
  bool failed = false;     // a write failed; every later one reports it
  bool lost = false;       // door output could not be written
  bool given_up = false;   // it took nothing for give_up_ms
  // Text has waited since `stalled_since` without the screen taking any.
  bool stalled = false;
  std::int64_t stalled_since = 0;
  std::int64_t give_up_ms = kScreenGiveUpMs;
  std::size_t used = 0;
  std::size_t door_end = 0;  // the buffer holds door output up to here
  // Door output owed from a file, ahead of the buffer: the bytes from
  // `owed_from` to `owed_to` of `owed_fd` (the screen's own descriptor of
  // the door's `owed_handle`, -1 once the door has closed that).
  int owed_fd = -1;
  int owed_handle = -1;
  std::uint64_t owed_from = 0;
  std::uint64_t owed_to = 0;
  std::uint8_t buffer[kBufferSize];
};
Screen g_screen;

std::uint64_t Owed() {
  return g_screen.owed_to - g_screen.owed_from;
}

// What waits for the screen: owed from a file and gathered.
std::uint64_t Pending() {
  return Owed() + g_screen.used;
}

// The screen's descriptor of a file is kept while the door has the file
// open or some of it is owed.
void SettleOwedFile() {
  Screen& s = g_screen;
  if (s.owed_fd < 0 || Owed() != 0 || s.owed_handle >= 0) return;
  close(s.owed_fd);
  s.owed_fd = -1;
}

void DropOwed() {
  g_screen.owed_from = g_screen.owed_to = 0;
  SettleOwedFile();
}

void ForgetOwedFile() {
  Screen& s = g_screen;
  s.owed_handle = -1;
  DropOwed();
}

// Asks the user's locale once whether the terminal speaks UTF-8, then puts
// the process back into the "C" locale so that nothing else in the door
// depends on the environment.
bool UserLocaleIsUtf8() {
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// A terminal of the door's own, opened afresh by its name, so that it can
// be non-blocking without touching the open file the host shares; -1 when
// it cannot be opened or is not the same device.
int OpenOwnTerminal(int fd, const struct stat& info) {
  const char* name = ttyname(fd);
  if (name == nullptr) return -1;
  int own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat other;
  if (fstat(own, &other) != 0 || !S_ISCHR(other.st_mode) || other.st_rdev != info.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

// A pipe of the door's own, opened afresh through /proc where the system
// has it, so that it can be non-blocking as a terminal is; -1 when it
// cannot be opened (no /proc, nobody reading) or is another pipe.
int OpenOwnPipe(int fd, const struct stat& info) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  int own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat other;
  if (fstat(own, &other) != 0 || !S_ISFIFO(other.st_mode) || other.st_ino != info.st_ino ||
      other.st_dev != info.st_dev) {
    close(own);
    return -1;
  }
  return own;
}

bool OpenForWriting(int flags) {
  int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

#ifdef SPLICE_F_NONBLOCK
constexpr bool kSplicesFiles = true;
#else
constexpr bool kSplicesFiles = false;
#endif

void ChooseWay(int fd) {
  Screen& s = g_screen;
  s.write_fd = fd;
  s.way = Way::kDirect;
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  s.terminal = S_ISCHR(info.st_mode) && isatty(fd) == 1;
  s.takes_whole = S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && !s.terminal);
  if (S_ISSOCK(info.st_mode)) {
    s.way = Way::kSocket;
    return;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    s.splices = kSplicesFiles && S_ISFIFO(info.st_mode);
    return;
  }
  if (S_ISFIFO(info.st_mode)) {
    s.own_fd = flags >= 0 && OpenForWriting(flags) ? OpenOwnPipe(fd, info) : -1;
    if (s.own_fd >= 0) {
      s.write_fd = s.own_fd;
      s.splices = kSplicesFiles;
    } else {
      s.way = Way::kPipe;
    }
  } else if (s.terminal) {
    s.own_fd = OpenOwnTerminal(fd, info);
    if (s.own_fd >= 0) {
      s.write_fd = s.own_fd;
    } else {
      s.way = Way::kPolled;
    }
  }
  // Files and the other devices never keep a writer waiting for a reader.
}

// What a write of the screen did.
constexpr ssize_t kNoRoom = 0;
constexpr ssize_t kWriteFailed = -1;

// Writes some of `size` bytes without waiting; how many, or kNoRoom, or
// kWriteFailed.
ssize_t WriteSome(const std::uint8_t* data, std::size_t size) {
  const Screen& s = g_screen;
  if (s.way == Way::kPipe || s.way == Way::kPolled) {
    pollfd entry{s.write_fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return kWriteFailed;
    if (ready == 0) return kNoRoom;
    std::size_t piece = s.way == Way::kPipe ? PIPE_BUF : kPolledPiece;
    if (size > piece) size = piece;
  }
  ssize_t n = s.way == Way::kSocket ? send(s.write_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : write(s.write_fd, data, size);
  if (n > 0) return n;
  // A stop signal cuts a write short (its handler does not restart calls):
  // the loops that wait look at the signal before they write again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return kNoRoom;
  return kWriteFailed;
}

void Fail() {
  Screen& s = g_screen;
  s.failed = true;
  if (s.door_end > 0 || Owed() > 0) s.lost = true;
  s.used = s.door_end = 0;
  DropOwed();
}

// Nothing more is offered to a screen that took nothing for so long: what
// it holds and all later text are dropped, and the door goes on at the
// caller's speed.
void GiveUp() {
  Screen& s = g_screen;
  s.silent = true;
  s.given_up = true;
  s.stalled = false;
  s.used = s.door_end = 0;
  DropOwed();
}

// After a hand-over that took `sent` bytes: the give-up time counts from
// the last hand-over that took some, while text is left waiting.
void NoteHandOver(std::size_t sent) {
  Screen& s = g_screen;
  if (Pending() == 0) {
    s.stalled = false;
    return;
  }
  std::int64_t now = MonotonicMs();
  if (sent > 0 || !s.stalled) {
    s.stalled = true;
    s.stalled_since = now;
  } else if (now - s.stalled_since >= s.give_up_ms) {
    GiveUp();
  }
}

void Consume(std::size_t sent) {
  Screen& s = g_screen;
  if (sent == 0) return;
  std::memmove(s.buffer, s.buffer + sent, s.used - sent);
  s.used -= sent;
  s.door_end = s.door_end > sent ? s.door_end - sent : 0;
}

// Splices what is owed of the file into the pipe as far as it takes it
// now; how many bytes, or kWriteFailed. A file that ends before the range
// does was cut short since the door read it and sent it on: the rest of
// the local copy is gone with it, which the caller's copy does not miss,
// so it is dropped rather than failed.
ssize_t SpliceOwed() {
  Screen& s = g_screen;
  std::size_t sent = 0;
#ifdef SPLICE_F_NONBLOCK
  constexpr std::uint64_t kLongestSplice = 1 << 20;
  while (Owed() > 0) {
    loff_t at = static_cast<loff_t>(s.owed_from);
    std::size_t size = static_cast<std::size_t>(Owed() < kLongestSplice ? Owed() : kLongestSplice);
    ssize_t n = splice(s.owed_fd, &at, s.write_fd, nullptr, size, SPLICE_F_NONBLOCK);
    if (n > 0) {
      s.owed_from += static_cast<std::uint64_t>(n);
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n == 0) {
      DropOwed();
      break;
    }
    return kWriteFailed;
  }
  SettleOwedFile();
#endif
  return static_cast<ssize_t>(sent);
}

// Gives the gathered bytes what the screen takes now; how many, or
// kWriteFailed.
ssize_t WriteGathered() {
  Screen& s = g_screen;
  std::size_t sent = 0;
  while (sent < s.used) {
    ssize_t n = WriteSome(s.buffer + sent, s.used - sent);
    if (n == kNoRoom) break;
    if (n == kWriteFailed) return kWriteFailed;
    sent += static_cast<std::size_t>(n);
  }
  Consume(sent);
  return static_cast<ssize_t>(sent);
}

// Gives the screen what it takes now: what is owed from a file first, then
// what is gathered. False when a write failed.
bool HandOver() {
  Screen& s = g_screen;
  if (s.failed) return false;
  if (s.silent) {
    s.used = s.door_end = 0;
    DropOwed();
  }
  ssize_t spliced = Owed() > 0 ? SpliceOwed() : 0;
  ssize_t written = spliced != kWriteFailed && Owed() == 0 ? WriteGathered() : 0;
  if (spliced == kWriteFailed || written == kWriteFailed) {
    Fail();
    return false;
  }
  NoteHandOver(static_cast<std::size_t>(spliced + written));
  return true;
}

// A door told to stop does not wait for a screen that takes nothing (a
// pipe nobody reads, a stopped terminal): what is left of the local text is
// dropped from then on, and the door goes on to end on the signal.
bool GiveUpForStop() {
  if (!StopRequested()) return false;
  g_screen.silent = true;
  g_screen.used = g_screen.door_end = 0;
  DropOwed();
  return true;
}

// Sleeps until the screen may take output, a stop signal comes, or `ms`
// pass (-1: no limit). False when the poll itself failed.
bool SleepForRoom(int ms) {
  pollfd entries[2] = {{g_screen.write_fd, POLLOUT, 0}, {SignalsWakeFd(), POLLIN, 0}};
  int ready = poll(entries, entries[1].fd >= 0 ? 2 : 1, ms);
  return ready >= 0 || errno == EINTR;
}

std::size_t FreeRoom() {
  return kBufferSize - g_screen.used;
}

// Waits until the screen has taken some of a full buffer. False when it
// failed, or it or a stop signal gave the wait up.
bool AwaitRoom() {
  for (;;) {
    std::size_t before = g_screen.used;
    if (!HandOver() || g_screen.silent) return false;
    if (g_screen.used < before || FreeRoom() >= kLongestCharacter) return true;
    if (GiveUpForStop()) return false;
    if (!SleepForRoom(ScreenMsUntilGiveUp(MonotonicMs()))) {
      Fail();
      return false;
    }
  }
}

std::size_t EncodeCp437(std::uint8_t byte, std::uint8_t* out) {
  if (byte < 0x80) {
    out[0] = byte;
    return 1;
  }
  unsigned code = kCp437Upper[byte - 0x80];
  if (code < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (code >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<std::uint8_t>(0xE0 | (code >> 12));
  out[1] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
  return 3;
}

// Copies as much of `data` into the buffer as fits; how many of its bytes
// went in.
std::size_t Gather(const std::uint8_t* data, std::size_t size) {
  Screen& s = g_screen;
  if (!s.translate) {
    std::size_t room = FreeRoom();
    std::size_t part = size < room ? size : room;
    std::memcpy(s.buffer + s.used, data, part);
    s.used += part;
    return part;
  }
  std::size_t taken = 0;
  while (taken < size && FreeRoom() >= kLongestCharacter) {
    s.used += EncodeCp437(data[taken++], s.buffer + s.used);
  }
  return taken;
}

// The CP437 bytes of what EncodeCp437 made of them.
std::size_t DecodeCp437(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  std::size_t made = 0;
  for (std::size_t i = 0; i < size;) {
    std::uint8_t lead = in[i];
    if (lead < 0x80) {
      out[made++] = lead;
      ++i;
      continue;
    }
    std::size_t length = lead >= 0xE0 ? 3 : 2;
    if (i + length > size) break;
    unsigned code = length == 2
                        ? ((lead & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu)
                        : ((lead & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
    for (unsigned byte = 0; byte < 128; ++byte) {
      if (kCp437Upper[byte] == code) out[made++] = static_cast<std::uint8_t>(0x80 + byte);
    }
    i += length;
  }
  return made;
}

bool Fits(std::size_t size) {
  std::size_t needed = (g_screen.translate ? kLongestCharacter * size : size) + kLocalReserve;
  return needed <= FreeRoom();
}

}  // namespace

void ScreenStart(int fd, bool silent, unsigned give_up_ms) {
  Screen& s = g_screen;
  if (s.own_fd >= 0) close(s.own_fd);
  s.own_fd = -1;
  s.fd = fd;
  s.silent = silent;
  s.terminal = s.takes_whole = false;
  s.failed = s.lost = s.given_up = s.stalled = false;
  s.give_up_ms = give_up_ms;
  s.used = s.door_end = 0;
  s.splices = false;
  ForgetOwedFile();
  if (s.silent) {
    s.write_fd = fd;
    s.way = Way::kDirect;
  } else {
    ChooseWay(fd);
  }
  s.translate = s.terminal && UserLocaleIsUtf8();
}

void ScreenMove(int fd, bool silent) {
  Screen& s = g_screen;
  if (fd == s.fd && silent == s.silent) return;
  static std::uint8_t held[2 * kBufferSize];
  std::size_t held_size = 0;
  if (!s.failed && !s.silent) {
    // What is owed from a file goes first; a move comes before any text
    // screen, so it is little or nothing.
    while (Owed() > 0 && held_size < sizeof held / 2) {
      std::size_t want = static_cast<std::size_t>(
          Owed() < sizeof held / 2 - held_size ? Owed() : sizeof held / 2 - held_size);
      ssize_t got = pread(s.owed_fd, held + held_size, want, static_cast<off_t>(s.owed_from));
      if (got <= 0) break;
      held_size += static_cast<std::size_t>(got);
      s.owed_from += static_cast<std::uint64_t>(got);
    }
    if (s.translate) {
      held_size += DecodeCp437(s.buffer, s.used, held + held_size);
    } else {
      std::memcpy(held + held_size, s.buffer, s.used);
      held_size += s.used;
    }
  }
  ScreenStart(fd, silent);
  ScreenPutLocal(held, held_size);
}

bool ScreenHasRoom(std::size_t size) {
  const Screen& s = g_screen;
  if (s.failed || s.silent) return true;
  if (Owed() > 0) {
    HandOver();
    if (s.failed || s.silent) return true;
    if (Owed() > 0) return false;
  }
  if (size > kScreenPieceMax) return s.takes_whole && !s.translate;
  if (Fits(size)) return true;
  HandOver();
  return s.failed || s.silent || Fits(size);
}

namespace {

// Writes all of a long piece to a screen that takes whole writes; false
// when a write failed. A short write there is a full disk or a signal, and
// the next write reports the one or finishes the piece.
bool WriteWhole(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = WriteSome(data, size);
    if (n == kWriteFailed) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A long piece goes to a screen that does not block as it is, once what
// was gathered before it has gone; what the screen does not take now is
// gathered. A screen that takes whole writes is given a piece of any
// length whole.
// False when the piece is not for this way.
bool PutDirect(const std::uint8_t* data, std::size_t size) {
  Screen& s = g_screen;
  if (size < kDirectPiece || s.translate || s.way == Way::kPipe || s.way == Way::kPolled) {
    return false;
  }
  const bool whole = s.takes_whole && size > kBufferSize;
  if (size > kBufferSize && !whole) return false;
  // What was gathered before it goes first.
  if (Pending() != 0 && (!HandOver() || s.silent || Pending() != 0)) return false;
  if (whole) {
    if (!WriteWhole(data, size)) s.failed = s.lost = true;
    NoteHandOver(size);
    return true;
  }
  ssize_t n = WriteSome(data, size);
  if (n == kWriteFailed) {
    s.failed = s.lost = true;
    return true;
  }
  std::size_t sent = static_cast<std::size_t>(n);
  std::memcpy(s.buffer, data + sent, size - sent);
  s.used = s.door_end = size - sent;
  NoteHandOver(sent);
  return true;
}

}  // namespace

bool ScreenPut(const std::uint8_t* data, std::size_t size) {
  Screen& s = g_screen;
  if (!s.failed && !s.silent && PutDirect(data, size)) return !s.failed;
  // The common case: the piece fits as it is.
  if (!s.failed && !s.silent && !s.translate && size <= FreeRoom()) {
    std::memcpy(s.buffer + s.used, data, size);
    s.used += size;
    s.door_end = s.used;
    return true;
  }
  if (s.failed) {
    s.lost = true;
    return false;
  }
  while (size > 0 && !s.silent) {
    std::size_t taken = Gather(data, size);
    s.door_end = s.used;
    data += taken;
    size -= taken;
    if (size > 0 && !AwaitRoom()) break;
  }
  return !s.failed;
}

void ScreenPutLocal(const std::uint8_t* data, std::size_t size) {
  const Screen& s = g_screen;
  if (s.failed || s.silent) return;
  std::size_t taken = Gather(data, size);
  if (taken == size || !HandOver() || s.silent) return;
  Gather(data + taken, size - taken);
}

bool ScreenHandOver() {
  return HandOver();
}

bool ScreenPutFromFile(int handle, std::uint64_t offset, std::size_t size) {
  Screen& s = g_screen;
  if (!s.splices || s.failed || s.silent || size == 0) return false;
  // What was gathered before it goes first.
  if (s.used != 0 && (!HandOver() || s.silent || s.used != 0)) return false;
  const bool fresh = Owed() == 0;
  if (!fresh && (handle != s.owed_handle || offset != s.owed_to)) return false;
  if (fresh) {
    if (s.owed_fd < 0 || s.owed_handle != handle) {
      ForgetOwedFile();
      s.owed_fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
      if (s.owed_fd < 0) return false;
      s.owed_handle = handle;
    }
    s.owed_from = s.owed_to = offset;
  }
  s.owed_to += size;
  // A range that follows on is left to the next hand-over (a wait, the next
  // door output, the end of the run), so the caller's copy of a long text
  // goes on from block to block without a call for the screen between.
  if (!fresh) return true;
  ssize_t n = SpliceOwed();
  if (n == kWriteFailed && Owed() == size) {
    // A file the system does not splice: the door writes it, now and later.
    s.splices = false;
    DropOwed();
    return false;
  }
  if (n == kWriteFailed) {
    Fail();
    return false;
  }
  NoteHandOver(static_cast<std::size_t>(n));
  return true;
}

void ScreenFileClosed(int handle) {
  Screen& s = g_screen;
  if (handle != s.owed_handle) return;
  s.owed_handle = -1;
  SettleOwedFile();
}

bool ScreenDrain() {
  for (;;) {
    // A screen that took nothing for the give-up time is given up here,
    // which leaves nothing to write.
    if (!HandOver()) return false;
    if (Pending() == 0) return true;
    if (GiveUpForStop()) return true;
    if (!SleepForRoom(ScreenMsUntilGiveUp(MonotonicMs()))) {
      Fail();
      return false;
    }
  }
}

bool ScreenLostDoorOutput() {
  return g_screen.lost;
}

bool ScreenGivenUp() {
  return g_screen.given_up;
}

void ScreenMarkGivenUp() {
  g_screen.silent = true;
  g_screen.given_up = true;
  g_screen.used = g_screen.door_end = 0;
  DropOwed();
}

int ScreenPollFd() {
  const Screen& s = g_screen;
  return s.silent || s.failed || Pending() == 0 ? -1 : s.write_fd;
}

bool ScreenHasRoomForAPiece() {
  return ScreenHasRoom(kScreenPieceMax);
}

int ScreenMsUntilGiveUp(std::int64_t now_ms) {
  const Screen& s = g_screen;
  if (s.silent || s.failed || Pending() == 0 || !s.stalled) return -1;
  std::int64_t left = s.stalled_since + s.give_up_ms - now_ms;
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace platform::posix

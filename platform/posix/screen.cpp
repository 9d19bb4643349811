// The door writes CP437. A UTF-8 terminal would show the upper half of the
// code page as garbage, so there the bytes 128..255 are shown as the
// characters they stand for; everything else (control characters, colour
// sequences, any output that is not a terminal) passes byte for byte, so a
// log or a pipe keeps what the door wrote.
#include "platform/posix/screen.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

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

constexpr std::size_t kBufferSize = 32768;
constexpr std::size_t kLongestCharacter = 3;  // UTF-8 of a character below U+10000

struct Screen {
  int fd = STDOUT_FILENO;
  bool silent = false;     // the screen is the caller's link: never written
  bool translate = false;  // a UTF-8 terminal: CP437 shown as UTF-8
  bool failed = false;     // a write failed; every later one reports it
  std::size_t used = 0;
  std::uint8_t buffer[kBufferSize];
};
Screen g_screen;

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

// A door told to stop does not wait for a screen that takes nothing (a
// pipe nobody reads, a stopped terminal): what is left of the local text is
// dropped from then on, and the door goes on to end on the signal.
bool GiveUpForStop() {
  if (!StopRequested()) return false;
  g_screen.silent = true;
  return true;
}

enum class Room : std::uint8_t { kThere, kStopped, kFailed };

// Waits until a descriptor left non-blocking by whoever shares it can take
// output again.
Room AwaitRoom(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int ready = poll(&entry, 1, -1);
    if (ready > 0) return Room::kThere;
    if (ready < 0 && errno != EINTR) return Room::kFailed;
    if (GiveUpForStop()) return Room::kStopped;
  }
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      // A signal can cut a write short as well as interrupt it.
      if (size > 0 && GiveUpForStop()) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (GiveUpForStop()) return true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Room room = AwaitRoom(fd);
      if (room == Room::kThere) continue;
      return room == Room::kStopped;
    }
    return false;
  }
  return true;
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

void PutTranslated(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !g_screen.failed; ++i) {
    if (kBufferSize - g_screen.used < kLongestCharacter) ScreenDrain();
    g_screen.used += EncodeCp437(data[i], g_screen.buffer + g_screen.used);
  }
}

void PutRaw(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !g_screen.failed) {
    if (g_screen.used == kBufferSize) ScreenDrain();
    std::size_t room = kBufferSize - g_screen.used;
    std::size_t part = size < room ? size : room;
    std::memcpy(g_screen.buffer + g_screen.used, data, part);
    g_screen.used += part;
    data += part;
    size -= part;
  }
}

}  // namespace

void ScreenStart(int fd, bool silent) {
  g_screen.fd = fd;
  g_screen.silent = silent;
  g_screen.translate = !g_screen.silent && isatty(g_screen.fd) == 1 && UserLocaleIsUtf8();
  g_screen.failed = false;
  g_screen.used = 0;
}

bool ScreenPut(const std::uint8_t* data, std::size_t size) {
  if (g_screen.failed) return false;
  if (g_screen.silent || size == 0) return true;
  if (g_screen.translate) {
    PutTranslated(data, size);
  } else {
    PutRaw(data, size);
  }
  return !g_screen.failed;
}

bool ScreenDrain() {
  if (g_screen.failed) return false;
  if (g_screen.silent) g_screen.used = 0;
  if (g_screen.used == 0) return true;
  bool written = WriteAll(g_screen.fd, g_screen.buffer, g_screen.used);
  g_screen.used = 0;
  if (!written) g_screen.failed = true;
  return written;
}

}  // namespace platform::posix

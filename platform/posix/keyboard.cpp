// On a terminal the door reads keys as a PC keyboard gives them: the erase
// key as Backspace (8), cursor and function keys as 0 followed by the PC
// scan code. A terminal sends those keys as escape sequences, and a lone
// ESC is a key of its own, so an ESC waits a short while for the rest of
// its sequence before it counts.
//
// Standard input is never switched to non-blocking: it may share its
// open file with the local screen and with the host, whose reads and
// writes must keep blocking. Every read follows a poll that found input.
#include "platform/posix/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/posix/clock.h"

namespace platform::posix {
namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kBackspace = 8;
constexpr std::int64_t kSequenceMs = 50;
// How long the checks that run for every character of output may reuse
// their last look at standard input.
constexpr std::int64_t kPollReuseMs = 4;

constexpr std::size_t kQueueSize = 1024;
constexpr std::size_t kLongestSequence = 8;
constexpr std::size_t kReadSize = 256;

// The sequences a terminal sends for the keys a PC keyboard reports by scan
// code, without their leading ESC.
struct KeySequence {
  const char* text;
  std::uint8_t scan;
};

constexpr KeySequence kSequences[] = {
    {"[A", 72},   {"[B", 80},   {"[C", 77},   {"[D", 75},   {"OA", 72},   {"OB", 80},
    {"OC", 77},   {"OD", 75},   {"[H", 71},   {"[F", 79},   {"OH", 71},   {"OF", 79},
    {"[1~", 71},  {"[4~", 79},  {"[7~", 71},  {"[8~", 79},  {"[2~", 82},  {"[3~", 83},
    {"[5~", 73},  {"[6~", 81},  {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},
    {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62}, {"[[A", 59},  {"[[B", 60},
    {"[[C", 61},  {"[[D", 62},  {"[15~", 63}, {"[[E", 63},  {"[17~", 64}, {"[18~", 65},
    {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
};

enum class Match : std::uint8_t { kNone, kPrefix, kWhole };

struct Keyboard {
  int fd = -1;  // -1: no keyboard, or its input has ended
  bool terminal = false;
  // Written once the settings are back, so that a second restore (from the
  // end of the run after a signal's) does nothing.
  volatile sig_atomic_t changed = 0;
  termios saved{};
  bool erase_known = false;
  std::uint8_t erase = 0;
  std::int64_t polled_ms = 0;
  // Keys in order.
  std::uint8_t queue[kQueueSize];
  std::size_t head = 0;
  std::size_t count = 0;
  // An escape sequence still being typed, its ESC included.
  std::uint8_t sequence[kLongestSequence];
  std::size_t sequence_length = 0;
  std::int64_t sequence_ms = 0;  // when its last byte came
};

Keyboard g_keyboard;

void Push(std::uint8_t key) {
  Keyboard& k = g_keyboard;
  k.queue[(k.head + k.count) % kQueueSize] = key;
  ++k.count;
}

std::size_t Free() {
  return kQueueSize - g_keyboard.count;
}

Match MatchSequence(const std::uint8_t* text, std::size_t length, std::uint8_t* scan) {
  Match best = Match::kNone;
  for (const KeySequence& entry : kSequences) {
    std::size_t i = 0;
    while (i < length && entry.text[i] != '\0' &&
           static_cast<std::uint8_t>(entry.text[i]) == text[i]) {
      ++i;
    }
    if (i < length) continue;
    if (entry.text[i] == '\0') {
      *scan = entry.scan;
      return Match::kWhole;
    }
    best = Match::kPrefix;
  }
  return best;
}

// A sequence that cannot become a key arrives as the bytes it was.
void PushSequenceBytes(std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) Push(g_keyboard.sequence[i]);
  g_keyboard.sequence_length = 0;
}

void TakeTerminalByte(std::uint8_t byte, std::int64_t now) {
  Keyboard& k = g_keyboard;
  if (k.sequence_length > 0) {
    k.sequence[k.sequence_length++] = byte;
    std::uint8_t scan = 0;
    switch (MatchSequence(k.sequence + 1, k.sequence_length - 1, &scan)) {
      case Match::kWhole:
        k.sequence_length = 0;
        Push(0);
        Push(scan);
        return;
      case Match::kPrefix:
        k.sequence_ms = now;
        return;
      case Match::kNone:
        // The bytes before this one go as they are; this one may begin
        // something of its own (another ESC, the erase key).
        PushSequenceBytes(k.sequence_length - 1);
        break;
    }
  }
  if (byte == kEsc) {
    k.sequence[0] = kEsc;
    k.sequence_length = 1;
    k.sequence_ms = now;
  } else if (k.erase_known && byte == k.erase) {
    Push(kBackspace);
  } else {
    Push(byte);
  }
}

void ExpireSequence(std::int64_t now) {
  Keyboard& k = g_keyboard;
  if (k.sequence_length > 0 && now - k.sequence_ms >= kSequenceMs) {
    PushSequenceBytes(k.sequence_length);
  }
}

void ExpireSequence() {
  if (g_keyboard.sequence_length > 0) ExpireSequence(MonotonicMs());
}

bool InputReady(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The sysop's terminal sends keys, not lines: no echo, no line editing,
// no signals from keys, CR as CR, no flow control. Output is left as the
// terminal had it, so the local screen looks as it always does.
void SetUpTerminal() {
  Keyboard& k = g_keyboard;
  termios settings;
  if (tcgetattr(k.fd, &settings) != 0) return;
  k.terminal = true;
  k.saved = settings;
#ifdef _POSIX_VDISABLE
  k.erase_known = settings.c_cc[VERASE] != _POSIX_VDISABLE;
#else
  k.erase_known = true;
#endif
  k.erase = settings.c_cc[VERASE];
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(k.fd, TCSANOW, &settings) == 0) k.changed = 1;
}

}  // namespace

void KeyboardStart(bool enabled) {
  Keyboard& k = g_keyboard;
  k.fd = enabled ? STDIN_FILENO : -1;
  k.terminal = false;
  k.changed = 0;
  k.erase_known = false;
  k.head = k.count = 0;
  k.sequence_length = 0;
  k.polled_ms = CoarseMs() - kPollReuseMs;
  if (enabled && isatty(k.fd)) SetUpTerminal();
}

void KeyboardRestore() {
  Keyboard& k = g_keyboard;
  if (k.changed == 0) return;
  k.changed = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &k.saved);
}

void KeyboardPump() {
  Keyboard& k = g_keyboard;
  if (k.fd < 0) return;
  k.polled_ms = CoarseMs();
  // Each byte makes at most two keys, and a sequence that breaks off gives
  // back the bytes it held.
  if (Free() < 2 * kReadSize + kLongestSequence) return;
  std::uint8_t bytes[kReadSize];
  ssize_t got;
  do {
    got = read(k.fd, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0) {
    // The end of standard input (or a terminal gone): no further key.
    k.fd = -1;
    return;
  }
  if (!k.terminal) {
    for (ssize_t i = 0; i < got; ++i) Push(bytes[i]);
    return;
  }
  std::int64_t now = MonotonicMs();
  for (ssize_t i = 0; i < got; ++i) TakeTerminalByte(bytes[i], now);
}

bool KeyboardKeyQueued() {
  ExpireSequence();
  return g_keyboard.count > 0;
}

int KeyboardPollFd() {
  const Keyboard& k = g_keyboard;
  return k.fd >= 0 && Free() >= 2 * kReadSize + kLongestSequence ? k.fd : -1;
}

bool KeyboardEnded() {
  const Keyboard& k = g_keyboard;
  return k.fd < 0 && k.count == 0 && k.sequence_length == 0;
}

int KeyboardMsUntilDue(std::int64_t now_ms) {
  const Keyboard& k = g_keyboard;
  if (k.sequence_length == 0) return -1;
  std::int64_t left = k.sequence_ms + kSequenceMs - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

bool KeyWaiting() {
  Keyboard& k = g_keyboard;
  if (KeyboardKeyQueued()) return true;
  if (k.fd < 0 || CoarseMs() - k.polled_ms < kPollReuseMs) return false;
  k.polled_ms = CoarseMs();
  if (InputReady(k.fd)) KeyboardPump();
  return KeyboardKeyQueued();
}

std::uint8_t ReadKey() {
  Keyboard& k = g_keyboard;
  if (!KeyWaiting()) return 0;
  std::uint8_t key = k.queue[k.head];
  k.head = (k.head + 1) % kQueueSize;
  --k.count;
  return key;
}

}  // namespace platform::posix

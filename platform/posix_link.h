// The caller's link, the local keyboard and the stop signals of the POSIX
// face, and the pieces by which they meet in the wait. Internal to the
// POSIX face; the door reaches all of it through PosixPlatform.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// ---- Clocks ---------------------------------------------------------------

// Milliseconds of the monotonic clock, exact: deadlines of waits and of the
// keyboard's escape sequences.
inline std::int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds of the monotonic clock as of the last timer tick. Read in
// user space without entering the kernel, so the checks that run for every
// character can ask it freely; they only need to know that a few
// milliseconds have passed.
inline std::int64_t CoarseMs() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
  return MonotonicMs();
#endif
}

// ---- Port values (posix_link_config.cpp) ------------------------------------

enum class PortKind : std::uint8_t {
  kDevice,      // a serial device or pseudo-terminal by path
  kDescriptor,  // fd:N, inherited from the host
  kTcp,         // tcp:HOST:PORT, connected by the door
  kStdio,       // the door's own standard input and output
  kNone,        // no driver on the port
  kInvalid,     // a value that names nothing; cannot be opened
};

enum class TelnetChoice : std::uint8_t { kDefault, kOn, kOff };

struct PortConfig {
  PortKind kind = PortKind::kNone;
  TelnetChoice telnet = TelnetChoice::kDefault;
  std::string shown;  // the value as the open-failure line shows it
  bool given = true;  // false for an unset port, which only has its default
  std::string path;   // kDevice
  int fd = -1;        // kDescriptor
  std::string host;   // kTcp, brackets taken off
  std::string service;
};

// Reads the value of GRDV_COM<port+1>; `value` null when the variable is
// not set.
PortConfig ParsePortValue(int port, const char* value);

// ---- Telnet (posix_link_telnet.cpp) -----------------------------------------

// Where a telnet stream stands between two reads.
struct TelnetDecoder {
  std::uint8_t state = 0;
  bool after_cr = false;  // the last character delivered was a CR
};

// Takes the protocol out of `size` received bytes, in place. Returns how
// many characters survive; they are at the start of `data`.
std::size_t TelnetDecode(TelnetDecoder& decoder, std::uint8_t* data, std::size_t size);

// ---- The link (posix_link.cpp) ----------------------------------------------

DriverInfo LinkDetect(int port);
std::uint16_t LinkStatus(int port);
std::uint8_t LinkReceive(int port);
std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size);
void LinkFlush(int port);
bool LinkCarrier(int port);
WakeReason Wait(int port, WaitFor what, unsigned max_ms);

// ---- The keyboard (posix_keyboard.cpp) --------------------------------------

bool KeyWaiting();
std::uint8_t ReadKey();
// Whether a key is queued now, after an escape sequence whose time is up
// has been given its meaning. Reads nothing.
bool KeyboardKeyQueued();
// The descriptor the wait watches for keys; -1 when there is none (no
// keyboard, or its input has ended).
int KeyboardPollFd();
// Reads what the keyboard has, without blocking; after the wait saw it
// ready.
void KeyboardPump();
// Milliseconds until an escape sequence still being typed is complete by
// time, from `now_ms` of MonotonicMs(); -1 when none is pending.
int KeyboardMsUntilDue(std::int64_t now_ms);

// ---- The stop signals (posix_signals.cpp) -----------------------------------

bool StopRequested();
// The descriptor that becomes readable when a stop signal arrives, so that
// a sleeping wait wakes; -1 before SignalsStart().
int SignalsWakeFd();
// Empties the wake-up descriptor.
void SignalsDrainWake();

}  // namespace platform::posix

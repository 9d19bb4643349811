// The entry points by which the POSIX face's parts reach one another.
// Internal to the POSIX face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// ---- posix_link*.cpp ----------------------------------------------------

// Reads GRDV_COM1..GRDV_COM4 into the four ports. Opens nothing.
void LinksConfigure();
// Whether any port is `stdio` (then the local screen is standard error and
// there is no local keyboard).
bool AnyPortIsStdio();
// Whether descriptor `fd` is the same open file (device and inode) as a
// descriptor link of any port, so the local screen must stay silent.
bool LinkSharesFileWith(int fd);
// Hands every port's pending output to the system without blocking.
void LinksFlushAll();
// End of run: at most 10 seconds for pending output, then settings restored
// and devices closed.
void LinksFinish();

// ---- posix_keyboard.cpp -------------------------------------------------

// Sets up standard input as the local keyboard; `enabled` false: there is
// none (no key ever waits).
void KeyboardStart(bool enabled);
// Restores the terminal's settings; safe to call more than once and from
// a signal's path.
void KeyboardRestore();

// ---- posix_signals.cpp --------------------------------------------------

void SignalsStart();

// ---- posix_screen.cpp ---------------------------------------------------

// Chooses the local screen: standard output, or standard error when
// `use_stderr`; silent when it is the same file as the caller's link.
void ScreenStart(bool use_stderr);
bool ScreenPut(const std::uint8_t* data, std::size_t size);
bool ScreenDrain();

}  // namespace platform::posix

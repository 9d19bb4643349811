// The four stop signals (hang-up, terminate, interrupt, quit) and the
// broken pipe. A stop signal only raises a flag, which the door polls; a
// byte on a pipe wakes a wait that sleeps when it comes.
#pragma once

#include <csignal>

namespace platform::posix {

// The count behind InputSignalCount(), written only by the handler.
extern volatile sig_atomic_t g_input_signals;

// Installs the handlers: each stop signal raises the flag and wakes the
// wait; the four are unblocked, since a host that starts the door with
// them blocked would keep them from ever ending the run. SIGPIPE and
// SIGXFSZ are ignored, so a broken pipe and a write beyond the file-size
// limit show as failed writes. A wake-up pipe that
// cannot be made only costs the wake: the flag still rises.
void SignalsStart();

// True once a stop signal has arrived; it stays true. Cheap.
bool StopRequested();

// The descriptor that becomes readable when a stop signal arrives, so that
// a sleeping wait wakes; -1 before SignalsStart() or without a pipe.
int SignalsWakeFd();

// Empties the wake-up descriptor, once the wait has seen it readable.
void SignalsDrainWake();

// ---- Input signals --------------------------------------------------------
// A descriptor switched to O_ASYNC makes the system raise SIGIO when input
// or the end of the input arrives on it, so the link knows without a system
// call whether a fresh look can find anything new. The handler only counts.

// Installs the SIGIO handler (once, restarting interrupted calls). False
// when it cannot be installed: no descriptor may then be switched.
bool SignalsCountInput();

// How many SIGIOs have come so far; it only ever changes. Cheap.
inline int InputSignalCount() {
  return g_input_signals;
}

}  // namespace platform::posix

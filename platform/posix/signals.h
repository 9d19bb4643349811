// The four stop signals (hang-up, terminate, interrupt, quit) and the
// broken pipe. A stop signal only raises a flag, which the door polls; a
// byte on a pipe wakes a wait that sleeps when it comes.
#pragma once

namespace platform::posix {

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

}  // namespace platform::posix

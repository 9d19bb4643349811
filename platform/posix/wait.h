// The one wait of the POSIX face, and the pause. Both first hand all
// pending output (every link, the local screen) to the system, as far as
// it takes it; the wait then sleeps on the caller's link, the local
// keyboard, the local screen, the stop signals and its timer at once, in
// one poll.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

// Sleeps until `port` (when 0..3 and open; -1 for none) has input (with
// WaitFor::kInput) or room (with WaitFor::kRoom), a local key is waiting
// (kInput only), the local screen has room for a piece of door output or
// is given up (kScreen only), the keyboard has ended (kInput with no port
// only), the caller hangs up, a stop signal arrives,
// the system clock is set (kClockSet), or `max_ms` (at most kMaxWaitMs) of
// the real-time clock pass, counted from what LocalNow() reads. It wakes
// for nothing else, but looks at the modem lines once a second where the
// carrier is the DCD line. The screen is given what it takes while the
// wait sleeps. Returns at once when one of them already holds, and says
// why it woke. kFailed when the poll itself fails. Where the system gives
// no timer on the real-time clock, it sleeps a second at most.
WakeReason Wait(int port, WaitFor what, unsigned max_ms);

// Platform::Lock(): the lock taken at once when it is free; else, after
// the hand-over, waits as Wait(port, WaitFor::kNothing, ...) does for at
// most `max_ms`, trying again every kLockRetryMs. kBusy with *woke when the
// wait ended without the lock.
FileError WaitForLock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke);

// Sleeps `ms` milliseconds after the hand-over; a stop signal does not
// shorten it.
void Pause(unsigned ms);

}  // namespace platform::posix

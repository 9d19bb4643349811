// The clocks of the POSIX face: the monotonic milliseconds by which waits,
// escape sequences and reused readings are timed, the local date and time
// of day the watchdogs count, and the pause.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// Milliseconds of the monotonic clock, exact: deadlines of waits and of the
// keyboard's escape sequences. Never fails.
inline std::int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds of the monotonic clock as of the last timer tick. Read in
// user space without entering the kernel, so the checks that run for every
// character can ask it freely; they only need to know that a few
// milliseconds have passed. Never fails.
inline std::int64_t CoarseMs() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
  return MonotonicMs();
#endif
}

// Reads the time zone from the environment and the coarse clock's
// resolution; called once at start, before the first LocalNow().
void ClockStart();

// The system's local date and time of day, to the millisecond, as the
// coarse real-time clock reads now. Cheap: the time-zone conversion runs
// once a second at most. With TZ unset the zone is read afresh for each
// conversion, so a changed /etc/localtime counts from the next reading of
// a new second. A time the system cannot convert reads as 1980-01-01
// 00:00:00. Never fails.
LocalTime LocalNow();

// LocalNow() for the real-time clock's `reading`, through the same cache.
LocalTime LocalTimeAt(const timespec& reading);

// Milliseconds by which the coarse real-time clock (what LocalNow() reads)
// may lag the exact one: its resolution, one timer tick. Never fails.
std::int64_t CoarseLagMs();

// Sleeps `ms` milliseconds of the monotonic clock. A signal neither
// shortens nor stretches it. Never fails.
void SleepFor(unsigned ms);

}  // namespace platform::posix

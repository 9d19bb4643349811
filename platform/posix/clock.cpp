#include "platform/posix/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace platform::posix {
namespace {

// The broken-down local time of the last second asked for: the time-zone
// conversion runs once a second at most, however often the door looks.
// Every second is a possible reading (-1 is the last one of 1969), so the
// empty cache is told by a flag of its own.
struct ClockCache {
  bool filled = false;
  time_t second = 0;
  LocalTime local;
};
ClockCache g_clock;

// Without TZ the zone is the system's file, which the sysop may replace
// while a door waits; glibc reads it again only when told to.
bool g_zone_from_system = false;

std::int64_t g_coarse_lag_ms = 4;

LocalTime ToLocalTime(time_t second) {
  struct tm parts {};
  LocalTime local;
  if (g_zone_from_system) tzset();
  if (localtime_r(&second, &parts) == nullptr) return local;
  local.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  local.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
  local.day = static_cast<std::uint8_t>(parts.tm_mday);
  local.hour = static_cast<std::uint8_t>(parts.tm_hour);
  local.minute = static_cast<std::uint8_t>(parts.tm_min);
  // A leap second is shown as the last second of its minute.
  local.second = static_cast<std::uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  return local;
}

}  // namespace

void ClockStart() {
  // The zone itself is loaded by the first reading of the local time, so
  // a run that never reads it never reads the zone.
  g_zone_from_system = std::getenv("TZ") == nullptr;
  g_clock.filled = false;
  timespec resolution;
  if (clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0) {
    std::int64_t ms = static_cast<std::int64_t>(resolution.tv_sec) * 1000 +
                      (resolution.tv_nsec + 999999L) / 1000000L;
    // A tick is 1 to 10 ms on any kernel; anything else is not believed.
    g_coarse_lag_ms = ms < 1 ? 1 : ms > 10 ? 10 : ms;
  }
}

LocalTime LocalTimeAt(const timespec& reading) {
  if (!g_clock.filled || reading.tv_sec != g_clock.second) {
    g_clock.filled = true;
    g_clock.second = reading.tv_sec;
    g_clock.local = ToLocalTime(reading.tv_sec);
  }
  LocalTime local = g_clock.local;
  local.millis = static_cast<std::uint16_t>(reading.tv_nsec / 1000000L);
  return local;
}

LocalTime LocalNow() {
  timespec now;
  // The coarse clock is read from memory the kernel keeps up to date: a
  // check before every text may read it, and a few milliseconds of
  // lateness at a minute change show nowhere.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return LocalTimeAt(now);
}

std::int64_t CoarseLagMs() {
  return g_coarse_lag_ms;
}

void SleepFor(unsigned ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // An absolute deadline keeps a signal from stretching or shortening the
  // pause: the sleep resumes for exactly what is left.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace platform::posix

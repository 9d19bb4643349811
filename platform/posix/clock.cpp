#include "platform/posix/clock.h"

#include <cerrno>
#include <ctime>

namespace platform::posix {
namespace {

// The broken-down local time of the last second asked for: the time-zone
// conversion runs once a second at most, however often the door looks.
struct ClockCache {
  time_t second = -1;
  LocalTime local;
};
ClockCache g_clock;

LocalTime ToLocalTime(time_t second) {
  struct tm parts {};
  LocalTime local;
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
  tzset();
}

LocalTime LocalNow() {
  timespec now;
  // The coarse clock is read from memory the kernel keeps up to date: a
  // check before every text may read it, and a few milliseconds of
  // lateness at a minute change show nowhere.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != g_clock.second) {
    g_clock.second = now.tv_sec;
    g_clock.local = ToLocalTime(now.tv_sec);
  }
  LocalTime local = g_clock.local;
  local.millis = static_cast<std::uint16_t>(now.tv_nsec / 1000000L);
  return local;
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

// The local clock of the POSIX face: the conversion of a reading through
// its one-second cache, and the time zone it converts with. The cache and
// the zone belong to the whole process, so each case runs in a child.
#include "platform/posix/clock.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "child_support.h"
#include "gtest/gtest.h"

namespace platform::posix {
namespace {

// A status a child gives when the case cannot be set up here.
constexpr int kCannot = 77;

bool Is(const LocalTime& t, int year, int month, int day, int hour, int minute, int second) {
  return t.year == year && t.month == month && t.day == day && t.hour == hour &&
         t.minute == minute && t.second == second;
}

// Every second is a reading the clock can give, the last one of 1969
// (-1) too, and the first reading of a run is converted whatever it is.
TEST(ClockTest, EveryReadingIsConvertedTheLastSecondOf1969Too) {
  int status = posixtest::InChild([] {
    setenv("TZ", "UTC", 1);
    ClockStart();
    if (!Is(LocalTimeAt({-1, 250000000}), 1969, 12, 31, 23, 59, 59)) return 1;
    if (LocalTimeAt({-1, 250000000}).millis != 250) return 2;
    if (!Is(LocalTimeAt({0, 0}), 1970, 1, 1, 0, 0, 0)) return 3;
    if (!Is(LocalTimeAt({-1, 999000000}), 1969, 12, 31, 23, 59, 59)) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// With TZ unset the zone is the system's /etc/localtime, which a sysop may
// replace while a door runs: the next reading of a new second counts in
// the new zone. The replacement is made in a private mount namespace of
// the child, so the machine's own zone is never touched.
TEST(ClockTest, AReplacedSystemZoneCountsFromTheNextSecond) {
  const std::string utc = "/usr/share/zoneinfo/Etc/UTC";
  const std::string plus5 = "/usr/share/zoneinfo/Etc/GMT-5";
  if (!std::filesystem::exists(utc) || !std::filesystem::exists(plus5)) {
    GTEST_SKIP() << "no zone files (tzdata)";
  }
  if (!std::filesystem::exists("/etc/localtime")) GTEST_SKIP() << "no /etc/localtime";
  int status = posixtest::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return kCannot;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannot;
    if (mount(utc.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return kCannot;
    unsetenv("TZ");
    ClockStart();
    const time_t noon = 1798200000 / 86400 * 86400 + 12 * 3600;
    if (!Is(LocalTimeAt({noon, 0}), 2026, 12, 25, 12, 0, 0)) return 1;
    // Replaced as a package update replaces it: another file in its place.
    if (mount(plus5.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return kCannot;
    // The same second is the cache's: converted once, as before.
    if (!Is(LocalTimeAt({noon, 500000000}), 2026, 12, 25, 12, 0, 0)) return 2;
    if (!Is(LocalTimeAt({noon + 1, 0}), 2026, 12, 25, 17, 0, 1)) return 3;
    return 0;
  });
  if (status == kCannot) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace platform::posix

// A waiting door sleeps until something it must see happens: input or a
// hang-up on the link, a key, a stop signal, room where it waits for room,
// or the end of its time, which the door sets at the next change of the
// clock's minute. The end is an absolute timer on the real-time clock that
// the kernel cancels when the clock is set (`date -s`, a step of NTP, a
// machine waking from suspend), so a setting wakes the wait at once and the
// door takes its next sleep from the new time. poll's own timeout stands
// behind the timer: it would end a one-minute sleep tens of milliseconds
// late, the timer ends it on time.
#include "platform/posix/wait.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/posix/clock.h"
#include "platform/posix/file_io.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/link_io.h"
#include "platform/posix/screen.h"
#include "platform/posix/signals.h"

namespace platform::posix {
namespace {

// poll's own timeout ends a timed wait this long after the timer should
// have: only when the timer never rings.
constexpr std::int64_t kBehindTheTimerMs = 1000;
// Without the timer a wait is cut into slices of this length, so that a
// setting of the clock is seen within one.
constexpr unsigned kUntimedSliceMs = 1000;
// A timer that rings this much before its time was not moved by the kernel
// (that would have been a setting of the clock): the clock it was set by is
// not the one the kernel keeps (a library that fakes the time). The wait
// then does without it for the rest of the run.
constexpr std::int64_t kEarlyMs = 100;
// Where the carrier is the DCD line, whose drop wakes nothing, a wait looks
// at it this often.
constexpr int kModemLookMs = 1000;

void HandOverOutput() {
  LinksFlushAll();
  // A failed screen write sticks and is reported by the door's next one;
  // what the screen does not take now goes while the wait sleeps.
  ScreenHandOver();
}

// The real-time timer, made at the first wait that sleeps; -1 when it
// cannot be made or is not to be trusted.
int g_timer = -1;
bool g_timer_made = false;

int Timer() {
  if (!g_timer_made) {
    g_timer_made = true;
    g_timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  }
  return g_timer;
}

void DistrustTimer() {
  if (g_timer >= 0) close(g_timer);
  g_timer = -1;
}

timespec Later(timespec at, std::int64_t ms) {
  at.tv_sec += static_cast<time_t>(ms / 1000);
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

std::int64_t RealtimeMsOf(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000L;
}

// The end of one wait: when it is due on the monotonic clock (for poll),
// and the timer armed for it, if any.
struct WaitEnd {
  int timer = -1;
  std::int64_t poll_end_ms = 0;
  std::int64_t realtime_end_ms = 0;
};

// `max_ms` count from the clock the door reads (the coarse real-time
// clock), which lags the exact one by up to a tick: the timer is set that
// much later, so the door's first look after it sees the new minute.
WaitEnd StartWaitEnd(unsigned max_ms, std::int64_t now_ms) {
  WaitEnd end;
  int timer = Timer();
  if (timer >= 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    itimerspec spec{};
    spec.it_value = Later(now, max_ms + CoarseLagMs());
    if (timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0) {
      end.timer = timer;
      end.realtime_end_ms = RealtimeMsOf(spec.it_value);
      end.poll_end_ms = now_ms + max_ms + CoarseLagMs() + kBehindTheTimerMs;
      return end;
    }
  }
  end.poll_end_ms = now_ms + (max_ms < kUntimedSliceMs ? max_ms : kUntimedSliceMs);
  return end;
}

// What the timer's ringing means.
enum class TimerNews : std::uint8_t { kNone, kEnd, kClockSet };

TimerNews ReadTimer(const WaitEnd& end) {
  std::uint64_t expirations = 0;
  ssize_t got = read(end.timer, &expirations, sizeof expirations);
  if (got < 0) return errno == ECANCELED ? TimerNews::kClockSet : TimerNews::kNone;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (RealtimeMsOf(now) < end.realtime_end_ms - kEarlyMs) DistrustTimer();
  return TimerNews::kEnd;
}

// The signal's pipe, the link's descriptors, the keyboard, the screen and
// the timer, in one list.
struct WatchList {
  pollfd entries[6];
  int count = 0;
  int signal = -1;
  int link_first = -1;
  int keyboard = -1;
  int screen = -1;
  int timer = -1;
  LinkPoll link;

  int Add(int fd, short events) {
    if (fd < 0) return -1;
    entries[count] = pollfd{fd, events, 0};
    return count++;
  }
  short Events(int index) const { return index < 0 ? 0 : entries[index].revents; }
};

// A wait for room takes no local key, so it does not watch the keyboard:
// a key would wake it again and again for input nobody takes, and the
// door would spin on a stuck link or screen.
WatchList WatchFor(int port, WaitFor what, int timer) {
  WatchList list;
  list.signal = list.Add(SignalsWakeFd(), POLLIN);
  list.link = LinkPollFor(port, what);
  list.link_first = list.count;
  for (int i = 0; i < list.link.count; ++i) list.entries[list.count++] = list.link.entries[i];
  if (what == WaitFor::kInput) list.keyboard = list.Add(KeyboardPollFd(), POLLIN);
  list.screen = list.Add(ScreenPollFd(), POLLOUT);
  list.timer = list.Add(timer, POLLIN);
  return list;
}

void TakeLinkEvents(int port, WatchList& list) {
  for (int i = 0; i < list.link.count; ++i) {
    list.link.entries[i].revents = list.entries[list.link_first + i].revents;
  }
  LinkPolled(port, list.link);
}

// Why a wait on `port` for `what` should return now, if it should.
bool WakeNow(int port, WaitFor what, WakeReason* reason) {
  if (StopRequested()) {
    *reason = WakeReason::kSignal;
    return true;
  }
  switch (LinkConditionFor(port, what)) {
    case LinkCondition::kInput:
      *reason = WakeReason::kLinkInput;
      return true;
    case LinkCondition::kHangUp:
      *reason = WakeReason::kHangUp;
      return true;
    case LinkCondition::kRoom:
      *reason = WakeReason::kLinkRoom;
      return true;
    case LinkCondition::kNothing:
      break;
  }
  if (what == WaitFor::kScreen && ScreenHasRoomForAPiece()) {
    *reason = WakeReason::kScreenRoom;
    return true;
  }
  if (what == WaitFor::kInput && KeyboardKeyQueued()) {
    *reason = WakeReason::kLocalKey;
    return true;
  }
  // Only a wait that nobody but the sysop can answer ends with the
  // keyboard; a caller on a port may still type.
  if (what == WaitFor::kInput && port < 0 && KeyboardEnded()) {
    *reason = WakeReason::kKeyboardEnded;
    return true;
  }
  return false;
}

// How long the next poll may sleep, and whether its end is the wait's.
struct Sleep {
  int ms;
  bool to_the_end;

  void NoLongerThan(int other) {
    if (other >= 0 && other < ms) {
      ms = other;
      to_the_end = false;
    }
  }
};

Sleep NextSleep(int port, WaitFor what, const WaitEnd& end, std::int64_t now) {
  Sleep sleep{static_cast<int>(end.poll_end_ms - now), true};
  // An escape sequence that falls due only matters to a wait that can
  // deliver the key; a wait for room would find it due again at once.
  if (what == WaitFor::kInput) sleep.NoLongerThan(KeyboardMsUntilDue(now));
  if (what == WaitFor::kScreen) sleep.NoLongerThan(ScreenMsUntilGiveUp(now));
  if (LinkCarrierNeedsLooking(port)) sleep.NoLongerThan(kModemLookMs);
  return sleep;
}

}  // namespace

WakeReason Wait(int port, WaitFor what, unsigned max_ms) {
  HandOverOutput();
  if (max_ms > kMaxWaitMs) max_ms = kMaxWaitMs;
  WaitEnd end;
  bool started = false;
  TimerNews news = TimerNews::kNone;
  for (;;) {
    WakeReason reason;
    if (WakeNow(port, what, &reason)) return reason;
    if (news == TimerNews::kClockSet) return WakeReason::kClockSet;
    if (news == TimerNews::kEnd) return WakeReason::kDeadline;
    std::int64_t now = MonotonicMs();
    if (!started) {
      end = StartWaitEnd(max_ms, now);
      started = true;
    }
    if (now >= end.poll_end_ms) return WakeReason::kDeadline;
    Sleep sleep = NextSleep(port, what, end, now);

    WatchList list = WatchFor(port, what, end.timer);
    int ready = poll(list.entries, static_cast<nfds_t>(list.count), sleep.ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WakeReason::kFailed;
    }
    // The end of poll's own sleep is the end of the wait, whatever the
    // clocks read now: a clock that jumped back must not stretch it.
    if (ready == 0 && sleep.to_the_end) return WakeReason::kDeadline;
    if (list.Events(list.signal) != 0) SignalsDrainWake();
    TakeLinkEvents(port, list);
    if (list.Events(list.keyboard) != 0) KeyboardPump();
    if (list.Events(list.screen) != 0) ScreenHandOver();
    if (list.Events(list.timer) != 0) news = ReadTimer(end);
  }
}

FileError WaitForLock(FileHandle handle, int port, unsigned max_ms, WakeReason* woke) {
  FileError error = HostTryLock(handle);
  if (error != FileError::kBusy) return error;
  if (max_ms > kMaxWaitMs) max_ms = kMaxWaitMs;
  const std::int64_t end = MonotonicMs() + max_ms;
  for (;;) {
    const std::int64_t left = end - MonotonicMs();
    const unsigned slice = left <= 0             ? 0u
                           : left < kLockRetryMs ? static_cast<unsigned>(left)
                                                 : kLockRetryMs;
    WakeReason why = Wait(port, WaitFor::kNothing, slice);
    error = HostTryLock(handle);
    if (error != FileError::kBusy) return error;
    // A deadline of one retry slice is no reason to stop; the wait's own
    // end is.
    if (why != WakeReason::kDeadline || left <= kLockRetryMs) {
      *woke = why;
      return FileError::kBusy;
    }
  }
}

void Pause(unsigned ms) {
  HandOverOutput();
  SleepFor(ms);
}

}  // namespace platform::posix

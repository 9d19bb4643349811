#include "platform/posix/wait.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/clock.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/link_io.h"
#include "platform/posix/screen.h"
#include "platform/posix/signals.h"

namespace platform::posix {
namespace {

void HandOverOutput() {
  LinksFlushAll();
  // A failed screen write sticks and is reported by the door's next one;
  // what the screen does not take now goes while the wait sleeps.
  ScreenHandOver();
}

// The signal's pipe, the link's descriptors, the keyboard and the screen,
// in one list.
struct WatchList {
  pollfd entries[5];
  int count = 0;
  int signal = -1;
  int link_first = -1;
  int keyboard = -1;
  int screen = -1;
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
WatchList WatchFor(int port, WaitFor what) {
  WatchList list;
  list.signal = list.Add(SignalsWakeFd(), POLLIN);
  list.link = LinkPollFor(port, what);
  list.link_first = list.count;
  for (int i = 0; i < list.link.count; ++i) list.entries[list.count++] = list.link.entries[i];
  if (what == WaitFor::kInput) list.keyboard = list.Add(KeyboardPollFd(), POLLIN);
  list.screen = list.Add(ScreenPollFd(), POLLOUT);
  return list;
}

void TakeLinkEvents(int port, WatchList& list) {
  for (int i = 0; i < list.link.count; ++i) {
    list.link.entries[i].revents = list.entries[list.link_first + i].revents;
  }
  LinkPolled(port, list.link);
}

}  // namespace

WakeReason Wait(int port, WaitFor what, unsigned max_ms) {
  HandOverOutput();
  unsigned longest = max_ms < kMaxWaitMs ? max_ms : kMaxWaitMs;
  std::int64_t deadline = MonotonicMs() + longest;
  bool for_input = what == WaitFor::kInput;
  for (;;) {
    if (StopRequested()) return WakeReason::kSignal;
    switch (LinkConditionFor(port, what)) {
      case LinkCondition::kInput:
        return WakeReason::kLinkInput;
      case LinkCondition::kHangUp:
        return WakeReason::kHangUp;
      case LinkCondition::kRoom:
        return WakeReason::kLinkRoom;
      case LinkCondition::kNothing:
        break;
    }
    if (what == WaitFor::kScreen && ScreenHasRoomForAPiece()) return WakeReason::kScreenRoom;
    if (for_input && KeyboardKeyQueued()) return WakeReason::kLocalKey;
    std::int64_t now = MonotonicMs();
    if (now >= deadline) return WakeReason::kDeadline;
    std::int64_t timeout = deadline - now;
    // An escape sequence that falls due only matters to a wait that can
    // deliver the key; a wait for room would find it due again at once.
    int key_due = for_input ? KeyboardMsUntilDue(now) : -1;
    if (key_due >= 0 && key_due < timeout) timeout = key_due;

    WatchList list = WatchFor(port, what);
    int ready = poll(list.entries, static_cast<nfds_t>(list.count), static_cast<int>(timeout));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WakeReason::kFailed;
    }
    if (list.Events(list.signal) != 0) SignalsDrainWake();
    TakeLinkEvents(port, list);
    if (list.Events(list.keyboard) != 0) KeyboardPump();
    if (list.Events(list.screen) != 0) ScreenHandOver();
  }
}

void Pause(unsigned ms) {
  HandOverOutput();
  SleepFor(ms);
}

}  // namespace platform::posix

#include "platform/posix/link_drain.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/clock.h"
#include "platform/posix/link_io.h"
#include "platform/posix/link_opening.h"
#include "platform/posix/port_table.h"

namespace platform::posix {
namespace {

constexpr std::int64_t kFinishMs = 10000;
constexpr int kQueuePollMs = 10;
constexpr int kStallPollMs = 1000;

// The system's own queue of output not yet on the line, where it can tell.
bool QueuedBySystem(const Port& p, int* bytes) {
  if (isatty(p.ends.write_fd)) return ioctl(p.ends.write_fd, TIOCOUTQ, bytes) == 0;
#ifdef SIOCOUTQ
  if (p.ends.write_tcp) return ioctl(p.ends.write_fd, SIOCOUTQ, bytes) == 0;
#endif
  return false;
}

// Gives pending output until `deadline_ms` to reach the line. False when
// some of it is still waiting then, or the line is gone and what the
// system holds for it will never leave.
bool DrainOutput(int port, Port& p, std::int64_t deadline_ms) {
  while (!p.output_failed && p.output_used > 0) {
    LinkFlush(port);
    std::int64_t left = deadline_ms - MonotonicMs();
    if (p.output_used == 0 || left <= 0) break;
    LinkAwaitRoom(port, static_cast<int>(left < kStallPollMs ? left : kStallPollMs));
  }
  if (p.output_failed || p.output_used > 0) return false;
  int queued = 0;
  while (QueuedBySystem(p, &queued) && queued > 0) {
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return false;
    // A connection reset or a terminal hung up keeps counting what it
    // never sent; the poll ends the wait for it at once.
    pollfd entry{p.ends.write_fd, 0, 0};
    int ready = poll(&entry, 1, static_cast<int>(left < kQueuePollMs ? left : kQueuePollMs));
    if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

// What the caller has not received in time is dropped, so that neither
// the restore of the settings nor the close waits for a stuck line.
void CloseLink(Port& p, bool drained) {
  p.output_used = 0;
  CloseLinkEnds(p.ends, !drained);
  p.state = LinkState::kUnusable;
}

}  // namespace

void LinksFinish() {
  std::int64_t deadline = MonotonicMs() + kFinishMs;
  bool drained[kPortCount] = {};
  for (int port = 0; port < kPortCount; ++port) {
    Port* p = OpenPortAt(port);
    if (p != nullptr) drained[port] = DrainOutput(port, *p, deadline);
  }
  for (int port = 0; port < kPortCount; ++port) {
    Port* p = OpenPortAt(port);
    if (p != nullptr) CloseLink(*p, drained[port]);
  }
}

}  // namespace platform::posix

// The four ports: what the host set for each (port_settings.h), where its
// link stands, and its buffers. The link's files (link_io.cpp and
// link_drain.cpp) work on these records; the rest of the face reaches a
// port by its index through link_io.h, and asks the table the few
// questions that the start of the run needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/link_opening.h"
#include "platform/posix/port_settings.h"
#include "platform/posix/telnet.h"

namespace platform::posix {

inline constexpr std::size_t kInputSize = 4096;
// Output is handed to the system when a block is gathered; the port reports
// no room only when a whole block waits that the system will not take.
inline constexpr std::size_t kBlockSize = 32768;
// A block, plus room for a transmit that tops it up with doubled bytes.
inline constexpr std::size_t kOutputSize = 2 * kBlockSize;

enum class LinkState : std::uint8_t {
  kClosed,    // not opened yet
  kOpen,      // in use (perhaps hung up)
  kUnusable,  // could not be opened, or the run has finished with it
};

struct Port {
  PortConfig config;
  // The host's setting leaves the link to its drop file (LinkAdopt).
  bool left_to_drop_file = false;
  LinkState state = LinkState::kClosed;
  LinkEnds ends;
  bool hung_up = false;        // the caller is gone (or going: input ended)
  bool output_failed = false;  // the system takes no more output
  bool losing = false;         // taking in what came before a lost line
  // Where the caller's stream stands between reads; a link without telnet
  // uses only its place after a CR.
  TelnetDecoder decoder;
  std::int64_t input_read_ms = 0;
  // A link whose input signals (ends.input_signals): the SIGIO count at the
  // last read, and whether that read took something, so that more may wait
  // behind it without a signal of its own.
  int seen_signals = 0;
  bool look_again = true;
  std::size_t input_head = 0;
  std::size_t input_tail = 0;
  std::size_t output_used = 0;
};

// A port's buffers, apart from its record: the four records share a page,
// and a port that is never opened leaves its buffers untouched, so a run
// that ends at once does not fault them in.
struct PortBuffers {
  std::uint8_t input[kInputSize];
  std::uint8_t output[kOutputSize];
};

// The four records. Reached through PortAt() and OpenPortAt(), which the
// link asks around every character, so they are inline.
extern Port g_ports[kPortCount];
extern PortBuffers g_port_buffers[kPortCount];

// The buffers of the record `p` (one of g_ports).
inline PortBuffers& BuffersOf(const Port& p) {
  return g_port_buffers[&p - g_ports];
}

// The record of port index `port`; null outside 0..3.
inline Port* PortAt(int port) {
  return port >= 0 && port < kPortCount ? &g_ports[port] : nullptr;
}

// The record of port index `port` while its link is open; null otherwise.
inline Port* OpenPortAt(int port) {
  Port* p = PortAt(port);
  return p != nullptr && p->state == LinkState::kOpen ? p : nullptr;
}

// Whether port index `port` has a link that is yet to be opened: asked by
// every receive, transmit and carrier check, so it is inline.
inline bool LinkAwaitsOpening(int port) {
  const Port* p = PortAt(port);
  return p != nullptr && p->state == LinkState::kClosed;
}

// Reads GRDV_COM1..GRDV_COM4 into the four records, every link closed and
// its buffers empty, and notes which `fd:N` descriptors are open: called
// before the door opens anything of its own, so those are the ones the
// host passed. Opens nothing. Never fails.
void LinksConfigure();

// Makes `link`, which the host's drop file names, the link of `port` when
// the port's setting leaves it to the drop file and the link is not opened
// yet: a descriptor as `fd:N` (the host passed it when it is open and not
// close-on-exec, as every descriptor of the door's own is), standard input
// and output as `stdio`, an unusable
// link as a descriptor the host did not pass; the setting's telnet choice
// stays. True when the port's link changed. Opens nothing.
bool LinkAdopt(int port, const HostLink& link);

// Whether any port is `stdio` (then the local screen is standard error and
// there is no local keyboard).
bool AnyPortIsStdio();

// Whether descriptor `fd` is the same open file (device and inode) as the
// link of any port: an inherited descriptor, standard input or output of
// `stdio`, or a device the host named (by its path while not open yet; the
// default device of an unset port does not count). False when `fd` cannot
// be looked at.
bool LinkSharesFileWith(int fd);

}  // namespace platform::posix

// The caller's link on the four ports (port index 0..3, COM1..COM4): what
// the door sends and receives, the status word and the carrier, as a
// FOSSIL driver gave them.
//
// The door asks for the status and the carrier around every character and
// text it sends, as it asked the driver. None of that may cost a system
// call each, so output is gathered into blocks and handed to the system a
// block at a time. The carrier check at the start of every text looks
// afresh at the input, its end and the modem lines; on a socket or a pipe,
// whose input raises SIGIO, that costs a system call only when something
// came. Any failed read, write or status query on an open link is a
// hang-up.
//
// A link is opened by LinkOpen(); every other operation on a port that is
// not open answers as a port without a driver would, and opens nothing.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// A port whose link could not be opened, for the line that tells the
// sysop why.
struct OpenFailure {
  bool failed = false;
  int port = -1;            // the port index, 0..3
  std::string_view shown;   // the port's value, as the line shows it
  const char* reason = "";  // the system's text for the error
  bool stopped = false;     // a stop signal ended the wait for the link
};

// Whether a driver answers for `port`: for every port but `none` (and an
// index outside 0..3). Opens nothing, sends nothing. Never fails.
DriverInfo LinkDetect(int port);

// Opens `port`'s link if it is not open yet. Does nothing for a port that
// is open, that carries nothing (`none`, an index outside 0..3), or that
// the run is done with. A link that cannot be opened is not tried again:
// its failure is returned this once, and from then on the port carries
// nothing.
OpenFailure LinkOpen(int port);

// The status word: kStatusCharWaiting when a received character is
// waiting, kStatusOutputEmpty when the port takes output now (a full block
// is first offered to the system). Looks at the input when something may
// have come: on a link whose input does not signal, unless it looked
// within the last few milliseconds. Once the caller is gone and every character
// received before has been taken, it reports output empty and nothing
// waiting. A port not open answers kStatusOutputEmpty alone.
std::uint16_t LinkStatus(int port);

// The next received character; 0 when there is none after one more look,
// or the port is not open. On every link an LF or NUL right after a CR
// (the rest of an Enter) is dropped before it counts as received.
std::uint8_t LinkReceive(int port);

// Takes bytes for the caller, after those before them: as many as fit now
// without waiting (a full block is handed to the system on the way).
// Returns how many it took; fewer than `size` means the port is full until
// the system takes some. A port that is not open, or whose caller is gone,
// takes all of them and discards them.
std::size_t LinkTransmit(int port, const std::uint8_t* data, std::size_t size);

// Hands what is gathered for `port` to the system, as far as it takes it
// without blocking. Never fails; a failed write is a hang-up.
void LinkFlush(int port);

// LinkFlush() of every open port.
void LinksFlushAll();

// Sleeps until the system can take output on `port`, or `ms` pass. A
// failed sleep is a lost line. Returns at once for a port not open.
void LinkAwaitRoom(int port, int ms);

// Whether the caller is still there: false once the input has ended, the
// line is lost or the DCD line dropped (where the modem lines count), but
// only when every byte received before has been taken. Looks afresh at the
// input and the modem lines, reusing nothing. False for a port not open.
bool LinkCarrier(int port);

// ---- For the wait -----------------------------------------------------------

// Whether a wait on `port` has to look at the modem lines from time to
// time: the carrier is the DCD line (a serial device whose CLOCAL the host
// cleared), whose drop wakes nothing, and the caller is still there. False
// for every other link and for a port not open.
bool LinkCarrierNeedsLooking(int port);

// What a wait on `port` finds without sleeping, looking afresh at the
// modem lines.
enum class LinkCondition : std::uint8_t {
  kNothing,  // nothing to wake for (or the port is not open)
  kInput,    // a character is waiting (only for WaitFor::kInput)
  kHangUp,   // the caller is gone
  kRoom,     // the port takes output (only for WaitFor::kRoom)
};
LinkCondition LinkConditionFor(int port, WaitFor what);

// The descriptors a wait on `port` polls, and for what: input while it can
// be taken (a wait for room, on the link or on the screen, watches it only
// while the buffer has room, so
// input that nobody takes does not wake it again and again), room while
// output is gathered. None for a port not open.
struct LinkPoll {
  pollfd entries[2]{};
  int count = 0;
  int read = -1;   // the entry whose readiness means input (or its end)
  int write = -1;  // the entry whose readiness means room
};
LinkPoll LinkPollFor(int port, WaitFor what);

// Acts on what a poll found in `polled`'s entries: gathered output is
// handed on where there is room, input is read where some came.
void LinkPolled(int port, const LinkPoll& polled);

}  // namespace platform::posix

// Opening and closing the descriptors of a link: a serial device or
// pseudo-terminal by path, a descriptor the host passed, the door's own
// standard input and output, or a TCP connection the door makes. What the
// run changes on them (terminal settings, file status flags) is noted, so
// that closing gives it back and the host gets its descriptors as it left
// them.
#pragma once

#include <termios.h>

#include "platform/posix/port_settings.h"

namespace platform::posix {

struct SavedTerminal {
  bool active = false;
  int fd = -1;
  termios settings{};
};

struct SavedFlags {
  bool active = false;
  int fd = -1;
  int flags = 0;
};

// What switching the read side to signal its input changed: its O_ASYNC
// flag and the owner the system signals.
struct SavedSignalling {
  bool active = false;
  int fd = -1;
  int async = 0;  // O_ASYNC as it was
  int owner = 0;  // F_GETOWN as it was
};

// The descriptors of an open link, how to use them, and what the run
// changed on them.
struct LinkEnds {
  int read_fd = -1;
  int write_fd = -1;
  bool owned = false;  // opened by the door, closed at the end
  bool read_socket = false;
  bool write_socket = false;
  bool write_tcp = false;    // a TCP socket: unsent data is lost to a reset on close
  bool telnet = false;       // what the caller sends is telnet, decoded on arrival
  bool telnet_out = false;   // what the door sends is telnet-encoded (255 doubled)
  bool modem_lines = false;  // the carrier is the DCD line
  // The read side is a socket or a pipe that raises SIGIO when input or its
  // end arrives (signals.h): a look finds nothing new until one has come.
  bool input_signals = false;
  SavedTerminal terminals[2];
  SavedFlags flags[2];
  SavedSignalling signalling;
};

// Why a link could not be opened: an errno value, or a stop signal that
// came while the door waited for a connection (the run then ends on the
// signal, and there is no reason to tell).
struct OpenError {
  int error = 0;
  bool stopped = false;

  bool failed() const { return error != 0 || stopped; }
};

// The system's text for `error`.
const char* OpenErrorText(const OpenError& error);

// Opens the link that `config` describes into `ends`:
//   kDevice      the path, with O_NOCTTY and O_NONBLOCK; anything but a
//                character device fails with ENODEV before it is read or
//                written; a terminal is set up for the run;
//   kDescriptor  the descriptor the host passed (EBADF for one it did not,
//                whatever the number holds now), kStdio standard input and
//                output: used as they are, a terminal set up, anything
//                but a socket made non-blocking for the run;
//   kTcp         a connection made within 10 seconds; only `localhost` is
//                looked up by name; a stop signal ends the wait for it
//                (`stopped`).
// A terminal passes bytes untouched for the run, while what the host set
// for the line (speed, character size, parity, flow control by the modem
// lines, CLOCAL, HUPCL) stays. Telnet is on as the setting asks, by default
// for TCP. A read side that is a socket or a pipe is switched to raise
// SIGIO for its owner, this process, when input or its end arrives
// (`input_signals`); where that cannot be done, the link looks itself. kNone and kInvalid fail with
// EINVAL. On failure nothing the run changed stays changed, nothing it opened stays open, and
// `ends` holds no descriptor.
OpenError OpenLinkEnds(const PortConfig& config, LinkEnds* ends);

// Closes the link. With `discard_output`, what a terminal still holds for
// the caller is dropped first, so that neither the restore nor the close
// waits for a stuck line. Terminal settings and file status flags are put
// back, and so are the O_ASYNC flag and the owner of a read side that
// signalled its input; what the door opened is closed, an inherited
// descriptor stays open and is never shut down. `ends` holds no descriptor afterwards. Never
// fails.
void CloseLinkEnds(LinkEnds& ends, bool discard_output);

}  // namespace platform::posix

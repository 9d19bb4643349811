// Local-only text: start-up messages, the configuration echo, fatal errors
// and the failure report go straight to the local screen and never reach
// the caller.
#pragma once

#include <string_view>

// Untested, as the main sequence's own messages are: the text, and the
// text followed by CR LF. Never waits; a screen that has no room for it
// loses it.
void WriteLocal(std::string_view text);
void WriteLocalLine(std::string_view text);

// Tested: a screen that refuses the text ends the run as a run-time
// failure of the local screen. The door layer first waits for room on the
// screen (door/fossil_link.h), so that the wait sees its watchdogs.
void WriteLocalChecked(std::string_view text);

// Hands the local screen's buffered output to the system as far as it
// takes it now; a failure ends the run as a run-time failure of the local
// screen.
void FlushLocalScreen();

// For the exit procedure: gives the local screen its last chance at what
// is buffered, and turns an end that is not a failure already into the
// run-time failure of a local screen write when door output could not be
// written to it during the run.
void SettleLocalScreen();

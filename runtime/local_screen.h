// Local-only text: start-up messages, the configuration echo, fatal errors
// and the failure report go straight to the local screen and never reach
// the caller.
#pragma once

#include <string_view>

// Untested, as the main sequence's own messages are: the text, and the
// text followed by CR LF.
void WriteLocal(std::string_view text);
void WriteLocalLine(std::string_view text);

// Tested: a screen that refuses the text ends the run as a run-time
// failure of the local screen.
void WriteLocalChecked(std::string_view text);

// Hands the local screen's buffered output to the system; a failure ends
// the run as a run-time failure of the local screen.
void FlushLocalScreen();

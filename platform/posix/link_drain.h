// The end of the run for the caller's link: output still pending gets its
// last bounded chance to reach the caller, then every link is closed.
#pragma once

namespace platform::posix {

// Gives the output still pending on the open links, the system's own queue
// included where it can tell, at most 10 seconds in all to reach the line;
// what has not gone by then is discarded. Then every open link is closed
// (link_opening.h: settings and flags back, inherited descriptors left
// open), and its port carries nothing for the rest of the process. Never
// fails.
void LinksFinish();

}  // namespace platform::posix

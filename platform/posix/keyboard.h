// The local keyboard: the sysop's terminal on standard input, or whatever
// standard input holds when it is not a terminal. Keys are queued in the
// order they come; a terminal's escape sequences for cursor and function
// keys arrive as 0 and the PC scan code.
#pragma once

#include <cstdint>

namespace platform::posix {

// Takes standard input as the keyboard; `enabled` false: there is none and
// no key ever waits. A terminal is switched to keys without echo, line
// editing, key signals, CR translation or flow control; a terminal whose
// settings cannot be changed keeps them.
void KeyboardStart(bool enabled);

// Gives the terminal its settings back. Safe to call more than once, and
// from a signal's path. Never fails.
void KeyboardRestore();

// Whether a key can be read now. Looks at standard input without waiting,
// reusing a look taken within the last few milliseconds. Never fails.
bool KeyWaiting();

// The next key; 0 when none is waiting.
std::uint8_t ReadKey();

// ---- For the wait ---------------------------------------------------------

// Whether a key is queued now, once an escape sequence whose time is up
// has been given its meaning. Reads nothing.
bool KeyboardKeyQueued();

// The descriptor the wait watches for keys; -1 when there is none (no
// keyboard, its input has ended, or the queue has no room).
int KeyboardPollFd();

// Reads what standard input has, after the wait saw it ready. The end of
// the input, or a failed read, ends the keyboard: no further key.
void KeyboardPump();

// Whether the keyboard has ended: no key is queued or being typed, and
// none can come (no keyboard, or its input has ended). Reads nothing.
bool KeyboardEnded();

// Milliseconds until an escape sequence still being typed is complete by
// time, from `now_ms` of MonotonicMs(); -1 when none is pending.
int KeyboardMsUntilDue(std::int64_t now_ms);

}  // namespace platform::posix

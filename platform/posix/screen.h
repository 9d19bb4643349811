// The local screen: the sysop's view of the run. The door writes CP437; on
// a UTF-8 terminal the bytes 128..255 are shown as the characters they
// stand for, anywhere else every byte passes as it is.
//
// What is written is gathered in a buffer and handed to the screen without
// waiting, as far as it takes it; a screen that takes nothing (a pipe
// nobody reads, a stopped terminal) only fills the buffer. The door waits
// for room itself (ScreenHasRoom and the wait), so that its watchdogs go
// on, and a screen that takes nothing for the give-up time (10 seconds)
// while text waits for it is given up for the rest of the run: the door
// goes on as if the screen took everything. Door output that the screen
// could not be given because it failed is remembered for the end of the
// run; local-only text is not checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// Starts the screen on descriptor `fd` (standard output, or standard error
// when the caller is on standard input and output). `silent`: `fd` is the
// caller's own link, and nothing is ever written to it. On a terminal,
// asks the user's locale once whether it speaks UTF-8, then puts the
// process back into the "C" locale. The descriptor's own flags are never
// changed: a terminal is written through an open file of the door's own.
// A screen that takes nothing for `give_up_ms` of the monotonic clock
// while text waits for it is given up.
void ScreenStart(int fd, bool silent, unsigned give_up_ms = kScreenGiveUpMs);

// Moves the screen to descriptor `fd` (`silent` as for ScreenStart), when
// the caller's link turns out to be another than the one the screen was
// chosen for. What was gathered and not handed over yet goes to the new
// screen, in the form it needs; a silent one drops it.
void ScreenMove(int fd, bool silent);

// Whether `size` bytes of door output fit now, room kept for local-only
// text; when they do not, what is buffered is first handed to the screen
// as far as it takes it. Never fails.
bool ScreenHasRoom(std::size_t size);

// Gathers door output. A piece that does not fit (no ScreenHasRoom() asked
// first) is waited for here, until the screen takes it or a stop signal
// comes (the rest of the local text is then dropped, which is no failure).
// False when this write or an earlier one failed; the failure sticks.
bool ScreenPut(const std::uint8_t* data, std::size_t size);

// Gathers local-only text; what does not fit after a hand-over is dropped.
void ScreenPutLocal(const std::uint8_t* data, std::size_t size);

// Has a pipe screen that does not block take `size` bytes of door output
// straight from the file the door has open as `handle`, from `offset` on
// (PosixPlatform::ScreenWriteFromFile()). False when the screen is no such
// pipe, failed or given up, something gathered is still waiting, or the
// range does not follow on from the one owed: the door writes the bytes.
bool ScreenPutFromFile(int handle, std::uint64_t offset, std::size_t size);

// The door closes `handle`: no range of it follows on from the one owed.
void ScreenFileClosed(int handle);

// Hands what is gathered to the screen as far as it takes it now, without
// waiting. False when this write or an earlier one failed.
bool ScreenHandOver();

// Writes out what is gathered, waiting for a screen that takes it slowly;
// a screen that takes nothing for the give-up time is given up, and a stop
// signal has the rest dropped, neither of which is a failure. False when
// this write or an earlier one failed.
bool ScreenDrain();

// Whether door output could not be written: a write failed while some was
// gathered, or door output came after a failure. Sticks.
bool ScreenLostDoorOutput();

// Whether the screen was given up for taking nothing. Sticks.
bool ScreenGivenUp();

// Gives the screen up from the start (a screen file that cannot be
// opened): nothing is written, and ScreenGivenUp() tells of it.
void ScreenMarkGivenUp();

// ---- For the wait ---------------------------------------------------------

// The descriptor a wait polls for room on the screen, while something is
// gathered that the screen has not taken; -1 otherwise.
int ScreenPollFd();

// Whether the screen has room for a whole piece of door output
// (platform::kScreenPieceMax bytes), or is given up. Never fails.
bool ScreenHasRoomForAPiece();

// Milliseconds from `now_ms` (MonotonicMs()) until a screen that takes
// nothing is given up; -1 when nothing waits for the screen.
int ScreenMsUntilGiveUp(std::int64_t now_ms);

}  // namespace platform::posix

// The local screen: the sysop's view of the run. The door writes CP437; on
// a UTF-8 terminal the bytes 128..255 are shown as the characters they
// stand for, anywhere else every byte passes as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

// Starts the screen on descriptor `fd` (standard output, or standard error
// when the caller is on standard input and output). `silent`: `fd` is the
// caller's own link, and nothing is ever written to it. On a terminal,
// asks the user's locale once whether it speaks UTF-8, then puts the
// process back into the "C" locale.
void ScreenStart(int fd, bool silent);

// Gathers bytes for the screen; a full buffer is written out on the way.
// False when this write or an earlier one failed; the failure sticks.
bool ScreenPut(const std::uint8_t* data, std::size_t size);

// Writes out what is gathered, waiting for a screen that takes it slowly.
// A stop signal gives the waiting up: the rest of the local text is then
// dropped for good, and that is no failure. False when this write or an
// earlier one failed.
bool ScreenDrain();

}  // namespace platform::posix

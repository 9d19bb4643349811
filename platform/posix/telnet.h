// The telnet protocol on a link that speaks it. The door negotiates
// nothing: what the caller sends loses its commands, what the door sends
// has its byte 255 doubled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

// Where a telnet stream stands between two reads.
struct TelnetDecoder {
  std::uint8_t state = 0;
  bool after_cr = false;  // the last character delivered was a CR
};

// Takes the protocol out of `size` received bytes, in place: IAC IAC is
// the byte 255, every other command is dropped, and an LF or NUL right
// after a CR is dropped (the CR went at once). A command split across calls
// is handled whole. Returns how many characters survive; they are at the
// start of `data`. Never fails.
std::size_t TelnetDecode(TelnetDecoder& decoder, std::uint8_t* data, std::size_t size);

// Copies `data` to `out` with every 255 doubled, for as long as two bytes
// of the `room` left at `out` remain (a doubled byte takes both). Returns
// how many bytes of `data` went; *written is what they took of `out`.
// Never fails.
std::size_t TelnetEncode(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t room, std::size_t* written);

}  // namespace platform::posix

// Enter as terminals and relays send it: CR LF or CR NUL. The CR is the
// key; the byte that follows it is no key of its own, on every link,
// whether it speaks telnet or not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

// Whether `byte`, received next, is a key: false for an LF or NUL right
// after a CR. `after_cr` says whether the key before it was a CR, and is
// updated for the next byte, so the rule holds across reads.
inline bool IsKeyAfter(bool& after_cr, std::uint8_t byte) {
  if (after_cr && (byte == '\n' || byte == '\0')) {
    after_cr = false;
    return false;
  }
  after_cr = byte == '\r';
  return true;
}

// Drops, in place, every LF or NUL right after a CR from `size` received
// bytes; `after_cr` as for IsKeyAfter(). Returns how many keys survive;
// they are at the start of `data`. Never fails.
std::size_t DropLineEndAfterCr(bool& after_cr, std::uint8_t* data, std::size_t size);

}  // namespace platform::posix

/*
 * Compacts a received run through IsKeyAfter(), one byte at a time.
 */
#include "platform/posix/line_end.h"

namespace platform::posix {

std::size_t DropLineEndAfterCr(bool& after_cr, std::uint8_t* data, std::size_t size) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // `kept` never passes `i`, so no unread byte is overwritten.
    if (IsKeyAfter(after_cr, data[i])) data[kept++] = data[i];
  }
  return kept;
}

}  // namespace platform::posix

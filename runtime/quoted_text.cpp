/*
 * Turns one byte into its quoted form, held by value.
 */
#include "runtime/quoted_text.h"

QuotedByte QuoteByte(unsigned char c) {
  if (c == '"' || c == '\\') return QuotedByte{{'\\', static_cast<char>(c)}, 2};
  if (c >= 32 && c <= 126) return QuotedByte{{static_cast<char>(c)}, 1};
  constexpr const char* kHex = "0123456789ABCDEF";
  // High half first: byte 0x1B becomes \x1B.
  return QuotedByte{{'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]}, 4};
}

#include "runtime/whole_lines.h"

#include <cstring>

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;

std::uint8_t EndByteOf(LineEnds ends) {
  return ends == LineEnds::kCr ? kCr : kLf;
}

// How far past a line's start its end byte may lie.
std::size_t Reach(LineEnds ends, std::size_t max_length) {
  return ends == LineEnds::kCr ? max_length : max_length + 1;
}

// The start of the next line, for the line at `line` whose end byte is at
// `found`; null when the line is not whole.
const std::uint8_t* NextLine(const std::uint8_t* line, const std::uint8_t* found,
                             const std::uint8_t* end, LineEnds ends, std::size_t reach) {
  if (static_cast<std::size_t>(found - line) > reach) return nullptr;
  if (ends == LineEnds::kCr) {
    if (found + 1 >= end || found[1] != kLf) return nullptr;
    return found + 2;
  }
  if (found == line || found[-1] != kCr) return nullptr;
  return found + 1;
}

// The search one line at a time, from `line` (`count` lines after `start`).
WholeLines OneByOneFrom(const std::uint8_t* start, const std::uint8_t* line, std::size_t count,
                        const std::uint8_t* end, LineEnds ends, std::size_t max_lines,
                        std::size_t max_length) {
  const std::uint8_t end_byte = EndByteOf(ends);
  const std::size_t reach = Reach(ends, max_length);
  while (count < max_lines && line < end) {
    // It looks no further than a whole line can reach.
    const auto left = static_cast<std::size_t>(end - line);
    const auto* found = static_cast<const std::uint8_t*>(
        std::memchr(line, end_byte, left < reach + 1 ? left : reach + 1));
    if (found == nullptr) break;
    const std::uint8_t* next = NextLine(line, found, end, ends, reach);
    if (next == nullptr) break;
    line = next;
    ++count;
  }
  return {static_cast<std::size_t>(line - start), count};
}

}  // namespace

WholeLines FindWholeLinesOneByOne(const std::uint8_t* start, const std::uint8_t* end, LineEnds ends,
                                  std::size_t max_lines, std::size_t max_length) {
  return OneByOneFrom(start, start, 0, end, ends, max_lines, max_length);
}

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// A search of its own for each short line costs a call and its set-up
// every time; looked at 64 bytes at a time, the places of the end byte
// come as the bits of one word, and each line costs a few instructions
// (about half the time for a screen of 80-column lines).
constexpr std::size_t kStep = 64;
constexpr std::size_t kPiece = 16;
using Piece = char __attribute__((vector_size(kPiece)));

// One bit for each of the 64 bytes at `at` that is `byte`, the first in
// the lowest.
std::uint64_t StepMask(const std::uint8_t* at, std::uint8_t byte) {
  std::uint64_t mask = 0;
  for (std::size_t piece = 0; piece < kStep; piece += kPiece) {
    Piece bytes;
    std::memcpy(&bytes, at + piece, kPiece);
    const Piece matches = bytes == static_cast<char>(byte);
    const auto bits = static_cast<std::uint64_t>(
        static_cast<unsigned>(__builtin_ia32_pmovmskb128(matches)) & 0xFFFFu);
    mask |= bits << piece;
  }
  return mask;
}

}  // namespace

WholeLines FindWholeLines(const std::uint8_t* start, const std::uint8_t* end, LineEnds ends,
                          std::size_t max_lines, std::size_t max_length) {
  const std::uint8_t end_byte = EndByteOf(ends);
  const std::size_t reach = Reach(ends, max_length);
  const auto size = static_cast<std::size_t>(end - start);
  const std::uint8_t* line = start;
  std::size_t count = 0;
  for (std::size_t at = 0; at + kStep <= size && count < max_lines; at += kStep) {
    for (std::uint64_t found = StepMask(start + at, end_byte); found != 0; found &= found - 1) {
      const std::uint8_t* next =
          NextLine(line, start + at + __builtin_ctzll(found), end, ends, reach);
      if (next == nullptr) return {static_cast<std::size_t>(line - start), count};
      line = next;
      if (++count == max_lines) return {static_cast<std::size_t>(line - start), count};
    }
    // No end byte in the rest of the step: a line that ends past it
    // reaches too far.
    const auto line_at = static_cast<std::size_t>(line - start);
    if (at + kStep > line_at && at + kStep - line_at > reach) {
      return {line_at, count};
    }
  }
  // The lines that end in the last, shorter step.
  return OneByOneFrom(start, line, count, end, ends, max_lines, max_length);
}

#else

WholeLines FindWholeLines(const std::uint8_t* start, const std::uint8_t* end, LineEnds ends,
                          std::size_t max_lines, std::size_t max_length) {
  return FindWholeLinesOneByOne(start, end, ends, max_lines, max_length);
}

#endif

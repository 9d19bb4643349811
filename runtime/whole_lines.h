// The run of whole lines at the start of a block of DOS text: the lines
// that go to the caller exactly as they lie, each with its CR LF and no
// longer than the reader keeps whole. The text reader (dos_text.h) asks
// here; a text screen is mostly such lines, and this search is most of
// what showing one costs the door.
#pragma once

#include <cstddef>
#include <cstdint>

// Which byte ends the lines of a file; known from the first line end on.
// The searches here take kCr or kLf.
enum class LineEnds : std::uint8_t {
  kUnknown,  // no line has ended yet
  kCr,       // DOS: a CR, with an LF right after it
  kLf,       // Unix: an LF, with a CR right before it
};

struct WholeLines {
  std::size_t bytes = 0;  // of the lines, their line ends included
  std::size_t count = 0;
};

// Up to `max_lines` whole lines from `start` on, before `end`, of at most
// `max_length` characters: with kCr the CR lies within `max_length` bytes
// of the line's start and the LF right after it; with kLf the LF lies
// within `max_length` + 1 bytes and the CR right before it. The run stops
// at the first line that is not whole, or that `end` cuts.
WholeLines FindWholeLines(const std::uint8_t* start, const std::uint8_t* end, LineEnds ends,
                          std::size_t max_lines, std::size_t max_length);

// The same run, found one line at a time with a byte search for each: the
// form every processor has, and the measure FindWholeLines() is held to.
WholeLines FindWholeLinesOneByOne(const std::uint8_t* start, const std::uint8_t* end, LineEnds ends,
                                  std::size_t max_lines, std::size_t max_length);

// The DOS text-line reader that every text file of the door goes through.
//
// A line ends at its CR; an LF right after the CR belongs to the line end,
// an LF anywhere else is an ordinary character. A file whose first line
// ends with a lone LF was written on Unix: there each LF ends a line, and a
// CR right before it belongs to the line end, while a CR anywhere else is
// an ordinary character. A Ctrl-Z or the physical end of the file ends the
// text. Of a line longer than the reader's maximum only the first
// characters are kept and the rest of the line is skipped. A line that is
// not there reads as empty. Nothing is trimmed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "runtime/dos_string.h"
#include "runtime/io_check.h"
#include "runtime/open_file.h"
#include "runtime/whole_lines.h"

// Open from DosTextOpen() on; a run that ends while it is open leaves it
// closed.
struct DosTextFile {
  OpenFile open_file;
  FailSite site = FailSite::kConfig;
  // Only the bytes up to `fill` are ever read, so it needs no clearing.
  std::uint8_t buffer[16384];
  // A larger block that the reader uses in place of `buffer`, where one is
  // given (DosTextUseBlock()); null for `buffer`.
  std::uint8_t* block = nullptr;
  std::size_t block_size = 0;
  std::size_t fill = 0;
  std::size_t pos = 0;
  std::size_t text_end = 0;    // the block's first Ctrl-Z, or its end
  std::uint64_t read_end = 0;  // where in the file the last read ended
  bool at_physical_end = false;
  bool ended = false;  // Ctrl-Z or end of file reached
  LineEnds line_ends = LineEnds::kUnknown;
};

// Opens `path` for reading. A failure ends the run at `site`.
void DosTextOpen(DosTextFile& file, platform::FilePath path, FailSite site);

// Opens `path` for reading; false (and nothing open) when it cannot be
// opened, whatever the reason.
bool DosTextTryOpen(DosTextFile& file, platform::FilePath path, FailSite site);

// Has the file read in blocks of `size` bytes at `block` from its next
// read on, in place of its own 16 KiB: a long text streams with fewer
// reads. Call it before the first line is read; the block must outlive the
// file's use.
void DosTextUseBlock(DosTextFile& file, std::uint8_t* block, std::size_t size);

// True when the text has ended (end of file or Ctrl-Z). A read failure ends
// the run.
bool DosTextEnded(DosTextFile& file);

// Reads the next line into `line`, cut to `max_length` (at most N).
template <std::size_t N>
void DosTextReadLine(DosTextFile& file, Str<N>& line, std::size_t max_length = N);

// Lines that are already in their CR LF form: a run of whole lines at the
// position, each ending in CR LF, none of them longer than `max_length`
// characters before its CR LF, all of them in the block read last, up to
// `max_lines` of them. Such a line reads as its characters, and the CR LF
// it is shown with is its own, so the run is shown as it lies. Empty (no
// lines) where the next line is not of that kind, or before the first line
// end has told which byte ends the lines; the position moves past the run.
// Where the block ends in the start of a line that goes on in the file,
// that piece is first moved to the block's start and the file read on
// behind it, so the line goes out with the lines after it.
struct DosTextLines {
  std::string_view text;  // the lines, their CR LFs included
  std::size_t count = 0;
  std::uint64_t offset = 0;  // where in the file `text` lies
};
DosTextLines DosTextTakeWholeLines(DosTextFile& file, std::size_t max_lines,
                                   std::size_t max_length);

// Closes the file; a close that fails ends the run. Nothing when it is not
// open.
void DosTextClose(DosTextFile& file);

// Implementation detail of DosTextReadLine: appends up to `max_length`
// characters of the next line to `out`, returns how many.
std::size_t DosTextReadLineInto(DosTextFile& file, char* out, std::size_t max_length);

template <std::size_t N>
void DosTextReadLine(DosTextFile& file, Str<N>& line, std::size_t max_length) {
  std::size_t limit = max_length < N ? max_length : N;
  line.FillWith([&](char* out, std::size_t) { return DosTextReadLineInto(file, out, limit); });
}

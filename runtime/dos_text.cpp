#include "runtime/dos_text.h"

#include <cstring>

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCtrlZ = 26;

std::uint8_t* Block(DosTextFile& file) {
  return file.block != nullptr ? file.block : file.buffer;
}

std::size_t BlockSize(const DosTextFile& file) {
  return file.block != nullptr ? file.block_size : sizeof file.buffer;
}

// Reads the next block. Its first Ctrl-Z is found here once, so that each
// line costs one search, for its CR.
void Refill(DosTextFile& file) {
  std::size_t got = 0;
  platform::FileError error =
      platform::Sys().Read(file.open_file.Handle(), Block(file), BlockSize(file), &got);
  CheckIo(error, file.site, FailOp::kRead);
  file.read_end += got;
  file.fill = got;
  file.pos = 0;
  const void* ctrl_z = std::memchr(Block(file), kCtrlZ, got);
  file.text_end =
      ctrl_z != nullptr
          ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ctrl_z) - Block(file))
          : got;
  if (got < BlockSize(file)) file.at_physical_end = true;
}

// Whether the text goes on at the position; reads the next block when the
// buffer is used up, so a CR LF split across two blocks is still one line
// end. False once the text has ended (a Ctrl-Z or the end of the file).
bool TextGoesOn(DosTextFile& file) {
  if (file.ended) return false;
  if (file.pos < file.text_end) return true;
  if (file.text_end < file.fill || file.at_physical_end || !file.open_file.IsOpen()) {
    file.ended = true;
    return false;
  }
  Refill(file);
  if (file.pos < file.text_end) return true;
  file.ended = true;
  return false;
}

const std::uint8_t* Find(const std::uint8_t* start, std::size_t size, std::uint8_t byte) {
  return static_cast<const std::uint8_t*>(std::memchr(start, byte, size));
}

// Where the first line of the `size` bytes at `start` ends, or null. Until
// a line of the file has ended, either byte may end it, and the first line
// end settles which one ends every line.
const std::uint8_t* FindLineEnd(DosTextFile& file, const std::uint8_t* start, std::size_t size) {
  switch (file.line_ends) {
    case LineEnds::kCr:
      return Find(start, size, kCr);
    case LineEnds::kLf:
      return Find(start, size, kLf);
    case LineEnds::kUnknown:
      break;
  }
  const std::uint8_t* cr = Find(start, size, kCr);
  const std::uint8_t* lf =
      Find(start, cr != nullptr ? static_cast<std::size_t>(cr - start) : size, kLf);
  if (lf != nullptr) {
    file.line_ends = LineEnds::kLf;
    return lf;
  }
  if (cr != nullptr) file.line_ends = LineEnds::kCr;
  return cr;
}

void Reset(DosTextFile& file, FailSite site) {
  file.site = site;
  file.fill = 0;
  file.pos = 0;
  file.text_end = 0;
  file.read_end = 0;
  file.at_physical_end = false;
  file.ended = false;
  file.line_ends = LineEnds::kUnknown;
}

// Whether the block ends in a short piece of a line that goes on in the
// file: nothing past it in the block, no Ctrl-Z, more of the file to read.
bool EndsInPartOfALine(DosTextFile& file, std::size_t max_length) {
  if (file.pos == 0 || file.at_physical_end || file.text_end != file.fill ||
      !file.open_file.IsOpen()) {
    return false;
  }
  const std::size_t rest = file.fill - file.pos;
  if (rest > max_length + 1) return false;
  const std::uint8_t* start = Block(file) + file.pos;
  return FindWholeLinesOneByOne(start, start + rest, file.line_ends, 1, max_length).count == 0;
}

// Moves what is left of the block to its start and reads the file on
// behind it, so that a line the block's end cut in two lies whole in the
// block with the lines after it. The Ctrl-Z search covers the new bytes.
void ReadOnBehindTheRest(DosTextFile& file) {
  std::uint8_t* block = Block(file);
  const std::size_t rest = file.fill - file.pos;
  std::memmove(block, block + file.pos, rest);
  const std::size_t room = BlockSize(file) - rest;
  std::size_t got = 0;
  platform::FileError error =
      platform::Sys().Read(file.open_file.Handle(), block + rest, room, &got);
  CheckIo(error, file.site, FailOp::kRead);
  file.read_end += got;
  file.pos = 0;
  file.fill = rest + got;
  const void* ctrl_z = std::memchr(block + rest, kCtrlZ, got);
  file.text_end = ctrl_z != nullptr
                      ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ctrl_z) - block)
                      : file.fill;
  if (got < room) file.at_physical_end = true;
}

}  // namespace

DosTextLines DosTextTakeWholeLines(DosTextFile& file, std::size_t max_lines,
                                   std::size_t max_length) {
  DosTextLines lines;
  if (file.ended || file.line_ends == LineEnds::kUnknown) return lines;
  if (EndsInPartOfALine(file, max_length)) ReadOnBehindTheRest(file);
  const std::uint8_t* start = Block(file) + file.pos;
  const std::uint8_t* end = Block(file) + file.text_end;
  const WholeLines found = FindWholeLines(start, end, file.line_ends, max_lines, max_length);
  lines.count = found.count;
  const std::size_t size = found.bytes;
  lines.text = std::string_view(reinterpret_cast<const char*>(start), size);
  lines.offset = file.read_end - file.fill + file.pos;
  file.pos += size;
  return lines;
}

void DosTextOpen(DosTextFile& file, platform::FilePath path, FailSite site) {
  Reset(file, site);
  CheckIo(file.open_file.Open(path, platform::OpenMode::kRead), site, FailOp::kOpen);
}

bool DosTextTryOpen(DosTextFile& file, platform::FilePath path, FailSite site) {
  Reset(file, site);
  return file.open_file.Open(path, platform::OpenMode::kRead) == platform::FileError::kNone;
}

void DosTextUseBlock(DosTextFile& file, std::uint8_t* block, std::size_t size) {
  file.block = block;
  file.block_size = size;
}

bool DosTextEnded(DosTextFile& file) {
  return !TextGoesOn(file);
}

std::size_t DosTextReadLineInto(DosTextFile& file, char* out, std::size_t max_length) {
  std::size_t kept = 0;
  // Whether the last byte taken was a CR and is among the kept ones: on a
  // Unix line it belongs to the line end when the LF follows.
  bool cr_kept_last = false;
  while (TextGoesOn(file)) {
    // The run of ordinary characters up to the line end is taken at once;
    // beyond the maximum the line is read on to its end and dropped.
    const std::uint8_t* start = Block(file) + file.pos;
    std::size_t size = file.text_end - file.pos;
    const std::uint8_t* end = FindLineEnd(file, start, size);
    std::size_t run = end != nullptr ? static_cast<std::size_t>(end - start) : size;
    std::size_t keep = max_length - kept < run ? max_length - kept : run;
    std::memcpy(out + kept, start, keep);
    kept += keep;
    if (run > 0) cr_kept_last = keep == run && start[run - 1] == kCr;
    file.pos += run;
    if (end != nullptr) {
      ++file.pos;
      if (file.line_ends == LineEnds::kCr) {
        if (TextGoesOn(file) && Block(file)[file.pos] == kLf) ++file.pos;
      } else if (cr_kept_last) {
        --kept;
      }
      break;
    }
  }
  return kept;
}

void DosTextClose(DosTextFile& file) {
  if (!file.open_file.IsOpen()) return;
  file.ended = true;
  CheckIo(file.open_file.Close(), file.site, FailOp::kClose);
}

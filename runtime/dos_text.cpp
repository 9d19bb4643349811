#include "runtime/dos_text.h"

#include <cstring>

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCtrlZ = 26;

void Refill(DosTextFile& file) {
  std::size_t got = 0;
  platform::FileError error =
      platform::Sys().Read(file.handle, file.buffer, sizeof file.buffer, &got);
  if (error != platform::FileError::kNone) {
    // The run ends here; the file is not left open behind it.
    platform::Sys().Close(file.handle);
    file.handle = platform::kNoFile;
    FailIo(error, file.site, FailOp::kRead);
  }
  file.fill = got;
  file.pos = 0;
  if (got < sizeof file.buffer) file.at_physical_end = true;
}

// The next character of the text without taking it; false once the text
// has ended. Reads the next block when the buffer is used up, so a CR LF
// split across two blocks is still one line end.
bool Peek(DosTextFile& file, std::uint8_t* c) {
  if (file.ended) return false;
  if (file.pos == file.fill) {
    if (file.at_physical_end || file.handle == platform::kNoFile) {
      file.ended = true;
      return false;
    }
    Refill(file);
    if (file.fill == 0) {
      file.ended = true;
      return false;
    }
  }
  if (file.buffer[file.pos] == kCtrlZ) {
    file.ended = true;
    return false;
  }
  *c = file.buffer[file.pos];
  return true;
}

// How many characters from the position on are neither a CR nor a Ctrl-Z,
// within what the buffer holds.
std::size_t RunLength(const DosTextFile& file) {
  const std::uint8_t* start = file.buffer + file.pos;
  std::size_t size = file.fill - file.pos;
  if (const void* cr = std::memchr(start, kCr, size)) {
    size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - start);
  }
  if (const void* eof = std::memchr(start, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(eof) - start);
  }
  return size;
}

void Reset(DosTextFile& file, FailSite site) {
  file.handle = platform::kNoFile;
  file.site = site;
  file.fill = 0;
  file.pos = 0;
  file.at_physical_end = false;
  file.ended = false;
}

}  // namespace

void DosTextOpen(DosTextFile& file, std::string_view path, FailSite site) {
  Reset(file, site);
  CheckIo(platform::Sys().Open(path, platform::OpenMode::kRead, &file.handle), site, FailOp::kOpen);
}

bool DosTextTryOpen(DosTextFile& file, std::string_view path, FailSite site) {
  Reset(file, site);
  if (platform::Sys().Open(path, platform::OpenMode::kRead, &file.handle) ==
      platform::FileError::kNone) {
    return true;
  }
  file.handle = platform::kNoFile;
  return false;
}

bool DosTextEnded(DosTextFile& file) {
  std::uint8_t c = 0;
  return !Peek(file, &c);
}

std::size_t DosTextReadLineInto(DosTextFile& file, char* out, std::size_t max_length) {
  std::size_t kept = 0;
  std::uint8_t c = 0;
  while (Peek(file, &c)) {
    if (c == kCr) {
      ++file.pos;
      if (Peek(file, &c) && c == kLf) ++file.pos;
      break;
    }
    // The run of ordinary characters left in the buffer is taken at once;
    // beyond the maximum the line is read on to its end and dropped.
    std::size_t run = RunLength(file);
    std::size_t keep = max_length - kept < run ? max_length - kept : run;
    std::memcpy(out + kept, file.buffer + file.pos, keep);
    kept += keep;
    file.pos += run;
  }
  return kept;
}

void DosTextClose(DosTextFile& file) {
  if (file.handle == platform::kNoFile) return;
  platform::FileHandle handle = file.handle;
  file.handle = platform::kNoFile;
  file.ended = true;
  CheckIo(platform::Sys().Close(handle), file.site, FailOp::kClose);
}

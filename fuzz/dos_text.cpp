// The DOS text-line reader on a file of arbitrary bytes, read with a
// different maximum for each line, against the plain rules of
// dos_text_model.h.
//
// Input: one byte choosing where in the table of maxima the reads start
// (its low bits) and whether the filler lines end with LF alone (its top
// bit), one byte placing the payload near the reader's block boundary (0:
// at the start of the file; n: the payload starts n bytes before the
// boundary, after filler lines), then the file's payload.
#include "runtime/dos_text.h"

#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kBlock = sizeof(DosTextFile::buffer);

// The maxima the door's readers use, and the edges around them. 0 stands
// for a Str<12> read at its own capacity.
constexpr std::size_t kMaxima[] = {80, 255, 1, 0, 79, 254, 35, 2};
constexpr std::size_t kMaximaCount = sizeof kMaxima / sizeof kMaxima[0];

// Filler lines that end `before` bytes short of the block boundary; the
// last one may stop inside a line, so the payload goes on with it.
std::string Filler(std::size_t before, bool unix_ends) {
  std::string filler;
  const std::string line = std::string(250, 'f') + (unix_ends ? "\n" : "\r\n");
  while (filler.size() < kBlock - before) filler += line;
  filler.resize(kBlock - before);
  return filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t first = in.Byte();
  std::size_t first_max = first % kMaximaCount;
  std::uint8_t before_boundary = in.Byte();
  std::string bytes =
      before_boundary == 0 ? std::string() : Filler(before_boundary, (first & 0x80) != 0);
  bytes += in.Rest();
  fuzz::PutFile("TEXT.TXT", bytes);
  const std::vector<std::string> want = fuzz::DosLines(bytes);

  fuzz::Machine machine;
  std::vector<std::string> got;
  bool ended_before_end = false;
  std::string after_end;
  int code = machine.Run([&] {
    DosTextFile file;
    DosTextOpen(file, "text.txt", FailSite::kTextScreen);
    while (!DosTextEnded(file)) {
      std::size_t max = kMaxima[(first_max + got.size()) % kMaximaCount];
      if (max == 0) {
        Str<12> line;
        DosTextReadLine(file, line);
        got.emplace_back(line.View());
      } else {
        String line;
        DosTextReadLine(file, line, max);
        got.emplace_back(line.View());
      }
      if (got.size() > want.size()) {
        ended_before_end = true;
        break;
      }
    }
    // Lines past the end read as empty, however often they are asked for.
    for (int i = 0; i < 2; ++i) {
      String line = "stale";
      DosTextReadLine(file, line);
      after_end += line.View();
      if (!DosTextEnded(file)) ended_before_end = true;
    }
    DosTextClose(file);
  });
  machine.ExpectCleanEnd(code, "dos_text: the read of a whole file ends by itself");
  fuzz::Expect(!ended_before_end, "dos_text: the text ends where its bytes end");
  fuzz::ExpectCode(static_cast<int>(got.size()), static_cast<int>(want.size()),
                   "dos_text: number of lines");
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::size_t max = kMaxima[(first_max + i) % kMaximaCount];
    fuzz::ExpectSame(got[i], fuzz::DosLine(want, i, max == 0 ? 12 : max), "dos_text: line");
  }
  fuzz::ExpectSame(after_end, "", "dos_text: a line past the end is empty");
  return 0;
}

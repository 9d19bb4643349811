// The caller's byte stream through telnet decoding, split into reads at
// points the fuzzer chooses.
//
// Input: one byte for the number of cuts (0..15), that many bytes for where
// the cuts fall, then the stream. However the stream is split, the
// characters that survive and the decoder's state after the last read must
// be the same as for the stream in one read and in reads of one byte each.
// A stream without IAC keeps every byte but an LF or NUL right after a CR,
// and so does any stream on a link without telnet, however it is split.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

struct Decoded {
  std::string chars;
  fuzz::TelnetDecoder decoder;
};

Decoded DecodeInReads(std::string_view stream, const std::vector<std::size_t>& cuts) {
  Decoded out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    std::string read(stream.substr(from, to - from));
    std::size_t kept =
        fuzz::TelnetDecode(out.decoder, reinterpret_cast<std::uint8_t*>(read.data()), read.size());
    if (kept > read.size()) fuzz::Finding("telnet: more characters kept than read");
    out.chars.append(read, 0, kept);
    from = to;
  }
  return out;
}

// The stream as a link without telnet takes it, in the same reads.
std::string WithoutTelnetInReads(std::string_view stream, const std::vector<std::size_t>& cuts) {
  std::string chars;
  bool after_cr = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    std::string read(stream.substr(from, to - from));
    std::size_t kept = fuzz::DropLineEndAfterCr(
        after_cr, reinterpret_cast<std::uint8_t*>(read.data()), read.size());
    chars.append(read, 0, kept);
    from = to;
  }
  return chars;
}

std::string StateOf(const Decoded& d) {
  return std::to_string(d.decoder.state) + (d.decoder.after_cr ? " after CR" : "");
}

void ExpectSameDecoding(const Decoded& got, const Decoded& want, const char* what) {
  fuzz::ExpectSame(got.chars, want.chars, what);
  fuzz::ExpectSame(StateOf(got), StateOf(want), what);
}

std::string WithoutLineEndAfterCr(std::string_view stream) {
  std::string out;
  bool after_cr = false;
  for (char c : stream) {
    if (after_cr && (c == '\n' || c == '\0')) {
      after_cr = false;
      continue;
    }
    out += c;
    after_cr = c == '\r';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string_view cut_bytes = in.Take(in.Byte() % 16);
  const std::string_view stream = in.Rest();

  std::vector<std::size_t> cuts;
  for (char c : cut_bytes) cuts.push_back(static_cast<std::uint8_t>(c) % (stream.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);

  const Decoded whole = DecodeInReads(stream, {});
  ExpectSameDecoding(DecodeInReads(stream, cuts), whole,
                     "telnet: the stream split at the chosen points");
  ExpectSameDecoding(DecodeInReads(stream, every_byte), whole,
                     "telnet: the stream a byte at a time");
  fuzz::ExpectSame(WithoutTelnetInReads(stream, cuts), WithoutLineEndAfterCr(stream),
                   "telnet: a link without telnet loses only the LF or NUL after a CR");
  if (stream.find('\xFF') == std::string_view::npos) {
    fuzz::ExpectSame(whole.chars, WithoutLineEndAfterCr(stream),
                     "telnet: a stream without IAC loses only the LF or NUL after a CR");
  }
  return 0;
}

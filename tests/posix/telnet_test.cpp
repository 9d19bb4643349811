// The telnet protocol in what the caller sends, whole and split across
// reads.
#include "platform/posix/telnet.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "link_support.h"

namespace platform::posix {
namespace {

using linktest::Bytes;

// Runs each received string through TelnetDecode whole, then cut in two at each possible place,
// and expects the same delivered bytes every time. The decoder works in place and returns how many
// bytes at the front of the buffer are kept, so the helpers hand it a copy and cut that copy to
// the count.
struct TelnetCase {
  std::string received;
  std::string delivered;
};

std::string DecodeWhole(const std::string& bytes) {
  TelnetDecoder decoder;
  std::string copy = bytes;
  std::size_t kept =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(copy.data()), copy.size());
  return copy.substr(0, kept);
}

// One decoder serves both calls, because what the first piece leaves unfinished must carry over.
// With "a\r\nb" split at 2, the second call starts at the LF, whose CR came in the first.
std::string DecodeInTwo(const std::string& bytes, std::size_t split) {
  TelnetDecoder decoder;
  std::string first = bytes.substr(0, split);
  std::string second = bytes.substr(split);
  std::size_t kept1 =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(first.data()), first.size());
  std::size_t kept2 =
      TelnetDecode(decoder, reinterpret_cast<std::uint8_t*>(second.data()), second.size());
  return first.substr(0, kept1) + second.substr(0, kept2);
}

TEST(TelnetTest, CommandsAreDroppedAndLineEndsGiveOneCr) {
  // Strings holding a NUL are given a length, since a plain literal would end there: "a\r\0b"
  // would arrive as two characters.
  const std::vector<TelnetCase> cases = {
      {"hello", "hello"},
      {Bytes({255, 255}), Bytes({255})},
      {"a" + Bytes({255, 251, 1}) + "b", "ab"},                       // WILL ECHO
      {Bytes({255, 252, 3, 255, 253, 24, 255, 254, 31}) + "x", "x"},  // WONT, DO, DONT
      {Bytes({255, 250, 24, 1, 255, 240}) + "y", "y"},                // SB TERMINAL-TYPE SEND SE
      {Bytes({255, 250, 31, 255, 255, 0, 80, 255, 240}) + "z", "z"},  // 255 inside SB
      {Bytes({255, 241}) + "n", "n"},                                 // NOP
      {Bytes({255, 244, 255, 246}) + "q", "q"},                       // IP, AYT
      {"a\r\nb", "a\rb"},
      {std::string("a\r\0b", 4), "a\rb"},
      {"\r\r\n", "\r\r"},
      {std::string("\n\0", 2), std::string("\n\0", 2)},  // no CR before them
      {"\r\n\n", "\r\n"},                                // only the first goes
      {"\r" + Bytes({255, 241}) + "\n", "\r"},           // a command in between
      {"\r" + Bytes({255, 255}) + "\n", "\r" + Bytes({255}) + "\n"},
  };
  for (const TelnetCase& c : cases) {
    EXPECT_EQ(DecodeWhole(c.received), c.delivered)
        << "received " << testing::PrintToString(c.received);
    // Both ends are included, so one of the two reads is empty and must leave the result
    // unchanged.
    for (std::size_t split = 0; split <= c.received.size(); ++split) {
      EXPECT_EQ(DecodeInTwo(c.received, split), c.delivered)
          << "received " << testing::PrintToString(c.received) << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace platform::posix

// The search for the run of whole lines at the start of a block of text,
// which looks at the text 64 bytes at a time where the processor allows:
// it must find exactly the lines that the search one line at a time finds,
// wherever a line end falls against its steps.
#include "runtime/whole_lines.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr std::size_t kMaxLength = 253;
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

WholeLines Fast(const std::string& text, LineEnds ends, std::size_t max_lines = kAll) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(text.data());
  return FindWholeLines(start, start + text.size(), ends, max_lines, kMaxLength);
}

WholeLines OneByOne(const std::string& text, LineEnds ends, std::size_t max_lines = kAll) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(text.data());
  return FindWholeLinesOneByOne(start, start + text.size(), ends, max_lines, kMaxLength);
}

std::string Line(std::size_t length, char fill = 'a') {
  return std::string(length, fill) + "\r\n";
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// What each case must come to, both ways: the bytes and the count of the
// whole lines at the start.
TEST(WholeLinesTest, RunsEndWhereTheFirstLineThatIsNotWholeBegins) {
  const struct {
    const char* name;
    std::string text;
    LineEnds ends;
    std::size_t max_lines;
    std::size_t bytes;
    std::size_t count;
  } cases[] = {
      {"empty", "", LineEnds::kCr, kAll, 0, 0},
      {"80-column lines", Repeat(Line(78), 40), LineEnds::kCr, kAll, 3200, 40},
      {"the last line without its CR", Repeat(Line(78), 3) + "tail", LineEnds::kCr, kAll, 240, 3},
      {"a CR as the last byte", Repeat(Line(78), 3) + "x\r", LineEnds::kCr, kAll, 240, 3},
      {"the longest whole line", Line(253) + Line(5), LineEnds::kCr, kAll, 262, 2},
      {"a line one too long", Line(5) + Line(254) + Line(5), LineEnds::kCr, kAll, 7, 1},
      {"a long line past many steps", Line(3) + std::string(1000, 'b') + "\r\n", LineEnds::kCr,
       kAll, 5, 1},
      {"a lone CR", Line(10) + "ab\rcd\r\n", LineEnds::kCr, kAll, 12, 1},
      {"CR CR LF", Line(10) + "ab\r\r\n", LineEnds::kCr, kAll, 12, 1},
      {"an LF inside a DOS line", "a\nb\r\n" + Line(2), LineEnds::kCr, kAll, 9, 2},
      {"a CR at each step's end", Repeat(Line(62), 10), LineEnds::kCr, kAll, 640, 10},
      {"its LF in the next step", Line(63) + Line(5), LineEnds::kCr, kAll, 72, 2},
      {"its LF past the text's end", Line(70) + std::string(61, 'c') + "\r", LineEnds::kCr, kAll,
       72, 1},
      {"as many lines as asked", Repeat(Line(20), 30), LineEnds::kCr, 24, 24 * 22, 24},
      {"none asked", Repeat(Line(20), 3), LineEnds::kCr, 0, 0, 0},
      {"Unix lines", Repeat(std::string(30, 'u') + "\r\n", 9), LineEnds::kLf, kAll, 288, 9},
      {"a Unix line of the longest", std::string(253, 'u') + "\r\n" + "u\r\n", LineEnds::kLf, kAll,
       258, 2},
      {"a lone LF in Unix lines", "ab\r\ncd\nef\r\n", LineEnds::kLf, kAll, 4, 1},
      {"an empty Unix line", "ab\r\n\n", LineEnds::kLf, kAll, 4, 1},
      {"a CR inside a Unix line", "a\rb\r\n" + std::string(100, 'x') + "\r\n", LineEnds::kLf, kAll,
       107, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const WholeLines found :
         {Fast(c.text, c.ends, c.max_lines), OneByOne(c.text, c.ends, c.max_lines)}) {
      EXPECT_EQ(found.bytes, c.bytes);
      EXPECT_EQ(found.count, c.count);
    }
  }
}

// Texts of lines of every length around the longest, lone line ends and
// both kinds of file, cut at random places: the two searches agree.
TEST(WholeLinesTest, TheFastSearchFindsWhatTheSearchOneLineAtATimeFinds) {
  std::mt19937 random(23);
  const char pieces[] = {'a', '\r', '\n', 'b', 'c'};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t lines = random() % 40;
    for (std::size_t i = 0; i < lines; ++i) {
      const std::size_t length = random() % 4 == 0 ? 240 + random() % 20 : random() % 100;
      for (std::size_t j = 0; j < length; ++j) {
        text += random() % 50 == 0 ? pieces[random() % 5] : 'x';
      }
      text += random() % 20 == 0 ? "\r" : "\r\n";
    }
    text.resize(text.size() - std::min<std::size_t>(text.size(), random() % 4));
    const std::size_t max_lines = random() % 3 == 0 ? random() % 30 : kAll;
    for (LineEnds ends : {LineEnds::kCr, LineEnds::kLf}) {
      const WholeLines fast = Fast(text, ends, max_lines);
      const WholeLines each = OneByOne(text, ends, max_lines);
      ASSERT_EQ(fast.bytes, each.bytes) << "round " << round;
      ASSERT_EQ(fast.count, each.count) << "round " << round;
    }
  }
}

}  // namespace

// The DOS text-line reader.
#include "runtime/dos_text.h"

#include <string>
#include <vector>

#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;

class DosTextTest : public simtest::SimFixture {
 protected:
  // Every line of `bytes` until the text ends, each cut to `max_length`.
  std::vector<std::string> Lines(const std::string& bytes, std::size_t max_length = 255) {
    WriteFile("TEXT.TXT", bytes);
    std::vector<std::string> lines;
    int code = Run([&] {
      DosTextFile file;
      DosTextOpen(file, "text.txt", FailSite::kTextScreen);
      while (!DosTextEnded(file)) {
        String line;
        DosTextReadLine(file, line, max_length);
        lines.emplace_back(line.View());
        if (lines.size() > 10000) break;
      }
      DosTextClose(file);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Sim().OpenFiles(), 0);
    return lines;
  }
  using L = std::vector<std::string>;
};

TEST_F(DosTextTest, LinesEndAtCrWithAnLfRightAfterIt) {
  EXPECT_EQ(Lines("one\r\ntwo\r\n"), (L{"one", "two"}));
  EXPECT_EQ(Lines("one\r\ntwo"), (L{"one", "two"}));
  EXPECT_EQ(Lines("one\rtwo\r"), (L{"one", "two"}));
  EXPECT_EQ(Lines("a\r\rb"), (L{"a", "", "b"}));
  EXPECT_EQ(Lines("a\r\n\r\n"), (L{"a", ""}));
  EXPECT_EQ(Lines("a\r\n\nb\r\n"), (L{"a", "\nb"}));
  EXPECT_EQ(Lines(""), L{});
  EXPECT_EQ(Lines("  pad  \r\n"), (L{"  pad  "}));  // nothing trimmed
}

TEST_F(DosTextTest, TheFirstLineEndSettlesWhichByteEndsTheLines) {
  const struct {
    const char* name;
    std::string bytes;
    L lines;
  } cases[] = {
      // A first line ended by a CR: an LF alone is an ordinary character.
      {"dos: LF alone is ordinary", "a\r\nb\nc\n", {"a", "b\nc\n"}},
      {"dos: CR alone first", "a\rb\nc\r\n", {"a", "b\nc"}},
      // A first line ended by a lone LF: each LF ends a line.
      {"unix: LF ends each line", "a\nb\nc\n", {"a", "b", "c"}},
      {"unix: no LF at the end", "a\nb", {"a", "b"}},
      {"unix: CR before the LF is the line end", "a\nb\r\nc\r\n", {"a", "b", "c"}},
      {"unix: only one CR belongs to it", "a\nb\r\r\n", {"a", "b\r"}},
      {"unix: CR alone is ordinary", "a\nb\rc\n", {"a", "b\rc"}},
      {"unix: CR at the very end is ordinary", "a\nb\r", {"a", "b\r"}},
      {"unix: empty lines", "\n\na\n", {"", "", "a"}},
      {"unix: Ctrl-Z ends the text",
       "a\nb\x1a"
       "c\n",
       {"a", "b"}},
      // The first line end is looked for up to the Ctrl-Z only.
      {"no line end before Ctrl-Z", "ab\x1a\n", {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.bytes), c.lines);
  }
}

TEST_F(DosTextTest, UnixLinesAreCutAtTheMaximumWithoutTheirLineEnd) {
  // A CR that is the maximum-th character of the line still belongs to its
  // end; one beyond the maximum is skipped with the rest.
  EXPECT_EQ(Lines("u\nabcd\r\nx\n", 5), (L{"u", "abcd", "x"}));
  EXPECT_EQ(Lines("u\nabcde\r\nx\n", 5), (L{"u", "abcde", "x"}));
  EXPECT_EQ(Lines("u\nabcdef\nx\n", 5), (L{"u", "abcde", "x"}));
  EXPECT_EQ(Lines("u\nabcd\rz\nx\n", 5), (L{"u", "abcd\r", "x"}));
}

TEST_F(DosTextTest, UnixLineEndsAcrossBlocks) {
  constexpr std::size_t kBlock = sizeof(DosTextFile{}.buffer);
  // The first line end is past the first block.
  std::string first(kBlock + 10, 'a');
  EXPECT_EQ(Lines(first + "\nb\nc\r\n"), (L{first.substr(0, 255), "b", "c"}));
  EXPECT_EQ(Lines(first + "\rb\nc\r"), (L{first.substr(0, 255), "b\nc"}));
  // A CR last in one block and its LF first in the next are one line end;
  // the same CR with something else behind it is part of the line.
  std::string filler;
  for (std::size_t i = 0; i < (kBlock - 4) / 2; ++i) filler += "x\n";
  L lines((kBlock - 4) / 2, "x");
  lines.push_back("abc");
  lines.push_back("y");
  EXPECT_EQ(Lines(filler + "abc\r\ny\n"), lines);
  lines.pop_back();
  lines.back() = "abc\rz";
  EXPECT_EQ(Lines(filler + "abc\rz\n"), lines);
}

TEST_F(DosTextTest, CtrlZEndsTheText) {
  EXPECT_EQ(Lines("a\r\nb\x1A"
                  "c\r\nd\r\n"),
            (L{"a", "b"}));
  EXPECT_EQ(Lines("a\r\x1A\n"), (L{"a"}));
  EXPECT_EQ(Lines("\x1A"
                  "a\r\n"),
            L{});
}

TEST_F(DosTextTest, BinaryBytesPassUnchanged) {
  std::string bytes("\0\x01\x7F\x80\xFE\xFF", 6);
  EXPECT_EQ(Lines(bytes + "\r\n"), (L{bytes}));
}

TEST_F(DosTextTest, LongLineKeepsItsStartAndSkipsTheRest) {
  std::string longline(300, 'x');
  longline[79] = 'E';
  EXPECT_EQ(Lines(longline + "\r\nnext\r\n", 80), (L{longline.substr(0, 80), "next"}));
  // The type's own capacity is a maximum too.
  WriteFile("TEXT.TXT", longline + "\r\nnext\r\n");
  std::string first, second;
  ASSERT_EQ(Run([&] {
              DosTextFile file;
              DosTextOpen(file, "TEXT.TXT", FailSite::kConfig);
              Str<12> small;
              DosTextReadLine(file, small);
              first = std::string(small.View());
              DosTextReadLine(file, small);
              second = std::string(small.View());
              DosTextClose(file);
            }),
            0);
  EXPECT_EQ(first, std::string(12, 'x'));
  EXPECT_EQ(second, "next");
}

TEST_F(DosTextTest, CrLfSplitAcrossBlocksIsOneLineEnd) {
  // The reader takes a buffer's worth at a time: put the CR last in the
  // first block and its LF first in the second.
  constexpr std::size_t kBlock = sizeof(DosTextFile{}.buffer);
  std::string first(kBlock - 1, 'a');
  EXPECT_EQ(Lines(first + "\r\nsecond\r\n"), (L{first.substr(0, 255), "second"}));
  // A file of exactly one block whose last byte is the CR.
  EXPECT_EQ(Lines(std::string(kBlock - 1, 'b') + "\r"), (L{std::string(255, 'b')}));
  // A line that runs across the block boundary.
  std::string filler(kBlock - 12, 'c');
  EXPECT_EQ(Lines(filler + "\r\n0123456789abcdefghij\r\n"),
            (L{filler.substr(0, 255), "0123456789abcdefghij"}));
}

// Runs of whole lines read through a small block, the way a text screen
// takes them: each step a run (its lines counted) or one line read by
// itself. What goes out must be the file's text in its CR LF form whatever
// the block's ends cut, and a line cut by a block's end goes with the
// lines after it rather than by itself.
struct WholeLinesCase {
  const char* name;
  std::string bytes;
  std::string shown;            // the runs and the lines, each line with CR LF
  std::size_t lines_by_itself;  // lines read one at a time
};

TEST_F(DosTextTest, RunsOfWholeLinesGoOnAcrossTheBlocksEnd) {
  // Ten-byte lines through a 32-byte block: the fourth line is cut by the
  // first block's end, and the block's ends fall within lines from then on.
  std::string ten_lines;
  for (char c = 'a'; c < 'a' + 10; ++c) ten_lines += std::string(8, c) + "\r\n";
  const WholeLinesCase cases[] = {
      {"lines cut by the blocks' ends", ten_lines, ten_lines, 1},
      {"a lone CR after the cut", "aaaaaaaa\r\nbbbbbbbb\r\ncccccccc\r\ndd\rddddd\r\ne\r\n",
       "aaaaaaaa\r\nbbbbbbbb\r\ncccccccc\r\ndd\r\nddddd\r\ne\r\n", 2},
      {"the last line without its CR LF", ten_lines + "end", ten_lines + "end\r\n", 2},
      {"a Ctrl-Z after the cut",
       "aaaaaaaa\r\nbbbbbbbb\r\ncccccccc\r\ndd\r\n\x1a"
       "ee\r\n",
       "aaaaaaaa\r\nbbbbbbbb\r\ncccccccc\r\ndd\r\n", 1},
  };
  for (const WholeLinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("TEXT.TXT", c.bytes);
    std::string shown;
    std::size_t by_itself = 0;
    int code = Run([&] {
      static std::uint8_t block[32];
      DosTextFile file;
      DosTextOpen(file, "text.txt", FailSite::kTextScreen);
      DosTextUseBlock(file, block, sizeof block);
      while (!DosTextEnded(file) && shown.size() < 1000) {
        DosTextLines run = DosTextTakeWholeLines(file, 100, 253);
        if (run.count > 0) {
          shown += run.text;
          continue;
        }
        String line;
        DosTextReadLine(file, line, 255);
        shown += std::string(line.View()) + "\r\n";
        ++by_itself;
      }
      DosTextClose(file);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shown, c.shown);
    // The first line, which tells which byte ends the lines, and any line
    // that is not whole in the file, are read by themselves; no other.
    EXPECT_EQ(by_itself, c.lines_by_itself);
  }
}

TEST_F(DosTextTest, MissingLinesReadEmpty) {
  WriteFile("TEXT.TXT", "only\r\n");
  std::vector<std::string> lines;
  ASSERT_EQ(Run([&] {
              DosTextFile file;
              DosTextOpen(file, "TEXT.TXT", FailSite::kDropFile);
              for (int i = 0; i < 4; ++i) {
                Str<80> line = "junk";
                DosTextReadLine(file, line);
                lines.emplace_back(line.View());
              }
              DosTextClose(file);
            }),
            0);
  EXPECT_EQ(lines, (L{"only", "", "", ""}));
}

TEST_F(DosTextTest, ReadFailureEndsTheRunAtTheFilesSite) {
  WriteFile("TEXT.TXT", std::string(sizeof(DosTextFile{}.buffer) + 100, 'x') + "\r\n");
  Sim().FailFile(SimFileOp::kRead, FileError::kIo, 2);  // the second block
  std::size_t got = 0;
  EXPECT_EQ(Run([&] {
              DosTextFile file;
              DosTextOpen(file, "TEXT.TXT", FailSite::kPhoneList);
              String line;
              DosTextReadLine(file, line);
              got = line.Length();
            }),
            100);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(LastEnd().failed);
  EXPECT_EQ(LastEnd().where.segment, 4);
  EXPECT_EQ(Sim().OpenFiles(), 0) << "the failed file is closed before the run ends";
  EXPECT_EQ(LastEnd().where.offset, 2);
}

TEST_F(DosTextTest, OpenAndCloseFailuresCarryTheirCodes) {
  struct {
    SimFileOp op;
    FileError error;
    int code;
    std::uint16_t offset;
  } cases[] = {
      {SimFileOp::kOpen, FileError::kNotFound, 102, 1},
      {SimFileOp::kOpen, FileError::kIo, 102, 1},
      {SimFileOp::kOpen, FileError::kNotAFile, 102, 1},
      {SimFileOp::kOpen, FileError::kAccessDenied, 103, 1},
      {SimFileOp::kClose, FileError::kIo, 104, 6},
  };
  WriteFile("TEXT.TXT", "x\r\n");
  for (const auto& c : cases) {
    Sim().FailFile(c.op, c.error);
    EXPECT_EQ(Run([] {
                DosTextFile file;
                DosTextOpen(file, "TEXT.TXT", FailSite::kTrashCan);
                DosTextClose(file);
              }),
              c.code);
    EXPECT_EQ(LastEnd().where.segment, 8);
    EXPECT_EQ(LastEnd().where.offset, c.offset);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(DosTextTest, TryOpenReportsAMissingFileWithoutEnding) {
  bool opened = true;
  ASSERT_EQ(Run([&] {
              DosTextFile file;
              opened = DosTextTryOpen(file, "NOPE.TXT", FailSite::kTextScreen);
              EXPECT_TRUE(DosTextEnded(file));
              DosTextClose(file);
            }),
            0);
  EXPECT_FALSE(opened);
}

}  // namespace

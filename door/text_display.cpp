#include "door/text_display.h"

#include "door/door_state.h"
#include "door/key_input.h"
#include "door/text_output.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"

namespace {

constexpr unsigned kPageLines = 24;
constexpr std::size_t kMaxScreenLine = 255;
// The longest line that WriteLine() sends with its whole CR LF.
constexpr std::size_t kMaxWholeLine = kMaxScreenLine - 2;

// The block a text screen is read in: as large as `cat` reads, so that a
// long screen streams from the file in as few reads. One screen is open at
// a time.
std::uint8_t g_screen_block[128 * 1024];

constexpr const char* kMorePromptText = "More? (Y,n) ";
// Must equal the length of kMorePromptText, since AskForMore rubs out this many characters.
constexpr std::size_t kMorePromptLength = 12;

// Asks "More? (Y,n) " and rubs the prompt out again; true to go on.
bool AskForMore() {
  WriteText(kBlack, kWhite, kSteady, kMorePromptText);
  const char answer = GetYesNoKey();
  for (std::size_t i = 0; i < kMorePromptLength; ++i) BackSpace();
  return answer == 'Y';
}

// The pause after a full page; false when the caller wants no more.
bool PageBreak(PagingMode paging_mode) {
  if (paging_mode == kPausePrompt) {
    PromptWait("---PAUSED---", 11);
    return true;
  }
  if (paging_mode == kMorePrompt) return AskForMore();
  return true;
}

// How many lines may go out before the next pause: up to the end of the
// page, or any number when no page ends in a pause.
std::size_t LinesBeforePause(PagingMode paging_mode, unsigned lines) {
  if (paging_mode == kNoPaging) return static_cast<std::size_t>(-1);
  return kPageLines - lines % kPageLines;
}

}  // namespace

void ShowTextFile(std::uint8_t color, PagingMode paging_mode, const String& file_name) {
  ShowTextFile(color, paging_mode, FormedPath{file_name, 0});
}

void ShowTextFile(std::uint8_t color, PagingMode paging_mode, const FormedPath& file_name) {
  if (color == 0 || color > 15) color = 15;
  if (paging_mode > kMorePrompt) paging_mode = kNoPaging;

  DosTextFile file;
  if (!DosTextTryOpen(file, file_name.File(), FailSite::kTextScreen)) {
    WriteText(kBlack, color, kSteady, "ShowTextFile error: missing file: ");
    WriteLine(kBlack, kMagenta, kSteady, file_name.text);
    return;
  }

  DosTextUseBlock(file, g_screen_block, sizeof g_screen_block);
  unsigned lines = 0;
  String line;
  while (!DosTextEnded(file)) {
    // Lines that are shown as they lie in the file go out together; any
    // other line is read and sent by itself.
    DosTextLines run{};
    if (!Door.AbortEnabled) {
      run = DosTextTakeWholeLines(file, LinesBeforePause(paging_mode, lines), kMaxWholeLine);
    }
    if (run.count > 0) {
      WriteLines(kBlack, color, kSteady, run.text, {file.open_file.Handle(), run.offset});
      lines += static_cast<unsigned>(run.count);
    } else {
      DosTextReadLine(file, line, kMaxScreenLine);
      WriteLine(kBlack, color, kSteady, line);
      ++lines;
    }
    if (Door.AbortEnabled && Door.OutputAborted) break;
    if (lines % kPageLines == 0 && !PageBreak(paging_mode)) break;
  }
  DosTextClose(file);
}

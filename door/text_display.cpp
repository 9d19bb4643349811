#include "door/text_display.h"

#include "door/door_state.h"
#include "door/key_input.h"
#include "door/text_output.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"

namespace {

constexpr unsigned kPageLines = 24;
constexpr std::size_t kMaxScreenLine = 255;

constexpr const char* kMorePromptText = "More? (Y,n) ";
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

  unsigned lines = 0;
  String line;
  while (!DosTextEnded(file)) {
    DosTextReadLine(file, line, kMaxScreenLine);
    WriteLine(kBlack, color, kSteady, line);
    ++lines;
    if (Door.AbortEnabled && Door.OutputAborted) break;
    if (lines % kPageLines == 0 && !PageBreak(paging_mode)) break;
  }
  DosTextClose(file);
}

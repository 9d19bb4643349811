/*
 * Shared steps of the screening dialogues: they prompt, echo an answer back for a one-key
 * decision, and report a missing text screen or record field as a bool that the calling step acts
 * on.
 */
#include "screening/dialogue.h"

#include "door/key_input.h"
#include "door/text_display.h"
#include "door/text_output.h"
#include "runtime/file_helpers.h"
#include "runtime/local_screen.h"
#include "screening/screening_state.h"

bool ConfirmedWithYes() {
  const char answer = GetYesNoKey();
  // The view spans exactly one character, because `answer` has no terminating zero and its address
  // alone is no C string.
  WriteLine(kBlack, kWhite, kSteady, String(std::string_view(&answer, 1)));
  return answer == 'Y';
}

bool ShowScreenIfPresent(const String& name, std::uint8_t color) {
  FormedPath path;
  if (!FindDoorFile(name, &path)) return false;
  ShowTextFile(color, kNoPaging, path);
  return true;
}

void ShowPrompt(const String& screen, const String& request) {
  NewLine();
  ShowScreenIfPresent(screen, kLightRed);
  NewLine();
  WriteLine(kBlack, kYellow, kSteady, request);
  WriteText(kBlack, kWhite, kSteady, "> ");
}

bool AnswerConfirmed(const String& answer) {
  NewLine();
  WriteLine(kBlack, kLightRed, kSteady, answer);
  WriteText(kBlack, kWhite, kSteady, "Correct? [Y,n]:");
  return ConfirmedWithYes();
}

bool LeftOutWithout(ExitInfoField field, std::string_view line, SkippedStep step) {
  if (RecordHas(Screening.UserRecord, field)) return false;
  WriteLocalLine(line);
  // Or-ed in, so steps noted earlier stay noted and noting the same one twice changes nothing.
  Screening.SkippedSteps |= step;
  return true;
}

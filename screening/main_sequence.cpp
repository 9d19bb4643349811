#include "screening/main_sequence.h"

#include <cstdint>
#include <string_view>

#include "door/door_state.h"
#include "door/fossil_link.h"
#include "door/text_output.h"
#include "door/user_flags.h"
#include "hostfiles/drop_file.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/file_lock.h"
#include "runtime/local_screen.h"
#include "runtime/number_text.h"
#include "screening/birth_date_entry.h"
#include "screening/caller_record.h"
#include "screening/configuration.h"
#include "screening/handle_selection.h"
#include "screening/phone_verification.h"
#include "screening/run_log.h"
#include "screening/screening_state.h"

namespace {

// The exit procedure that was registered before ExitHandler; put back when
// ExitHandler runs so the chain goes on.
platform::ExitProc g_previous_exit_proc = nullptr;

void WriteReportLine(std::string_view label, std::string_view number) {
  WriteLocal(label);
  WriteLocalLine(number);
}

// The report goes to the local screen only. Its writes are not checked: a
// screen that fails here cannot report it, and the exit code must stay the
// code of the failure that ended the run.
void WriteFailureReport(const platform::RunEnd& end) {
  WriteLocalLine("Run-time error occurred");
  WriteReportLine("Exitcode = ", Decimal(end.exit_code).View());
  WriteLocalLine("Address of error:");
  WriteReportLine("  Segment: ", Decimal(end.where.segment).View());
  WriteReportLine("  Offset:  ", Decimal(end.where.offset).View());
}

void CheckDriver() {
  if (!DetectFossil()) {
    constexpr std::string_view kNoDriver = "\aFossil not detected!";
    WriteLocalLine(kNoDriver);
    platform::Halt(platform::kExitNormal, kNoDriver);
  }
  WriteLocalLine("Fossil detected");
}

void SayGoodbye() {
  WriteLine(kBlack, kWhite, kSteady, "Thank you!");
  NewLine();
  WriteText(kBlack, kLightMagenta, kSteady, "Returning to ");
  WriteLine(kBlack, kLightGray, kSteady, Door.OnLine.BbsName);
  NewLine();
}

}  // namespace

void RunMainSequence() {
  // Start-up. Local text goes to the platform's local screen from the
  // first message on; there is nothing to open for it here.
  InitDoorState();
  InitScreeningState();
  // Every wait of the door runs the watchdogs, a wait for a file lock too.
  InstallLockWaiter(WaitForFileLock);
  StartRunLog();
  g_previous_exit_proc = platform::SetExitProc(ExitHandler);

  // Guarded start: the driver is asked on COM1 before the drop file can
  // name another port.
  CheckDriver();
  WriteLocalLine(kBanner);
  FindCallerRecord();
  ReadConfig();
  ReadDropFile("");
  TakeCallerRecord();
  ParseCommandLine();
  // The caller's terminal is put into the colour the output starts from.
  SetColor(kBlack, kWhite, kSteady);

  // Screening.
  VerifyPhoneNumbers();
  if (Screening.AskHandle) SelectHandle();
  if (Screening.AskBirthDate) EnterBirthDate();
  ApplyFlagCode(Screening.FlagCode);

  SayGoodbye();
  // The local copy may still be buffered; a screen that cannot take it
  // fails the run here, as each of its writes would have on its own.
  FlushLocalScreen();
  Screening.RunCompleted = true;
  platform::Halt(platform::kExitNormal);
}

void ExitHandler() {
  platform::SetExitProc(g_previous_exit_proc);
  // Whatever file the run held open when it ended, its owner closed on
  // the way here.
  const platform::RunEnd& end = platform::EndingRun();
  // Door output still buffered for the local screen goes now; a screen
  // that failed to take door output fails an end that had not failed.
  SettleLocalScreen();
  if (end.failed) WriteFailureReport(end);
  // Every ending has its line, a failure's with its location: the line is
  // written before the location is cleared.
  WriteRunLog();
  if (end.failed) platform::ClearFailureLocation();
  // Whatever the ending wrote must reach the screen; a failure here has no
  // one left to tell.
  platform::Sys().ScreenFlushAtEnd();
}

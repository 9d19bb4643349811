#include "screening/configuration.h"

#include "door/text_output.h"
#include "platform/exit_codes.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "runtime/dos_text.h"
#include "runtime/file_helpers.h"
#include "runtime/io_check.h"
#include "runtime/letter_case.h"
#include "runtime/local_screen.h"
#include "screening/screening_state.h"

namespace {

constexpr std::string_view kConfigName = "GRDV.CFG";

// The paths are used as plain prefixes, so each must end in a backslash;
// one is added only when the line has room for it.
template <std::size_t N>
void EndWithBackslash(Str<N>& path) {
  if (path.Last() != '\\') path.Append('\\');
}

}  // namespace

void ReadConfig() {
  FormedPath path;
  if (!FindDoorFile(kConfigName, &path)) {
    constexpr std::string_view kNoConfig = "\aError opening configuration file: GRDV.CFG";
    WriteLocalLine(kNoConfig);
    WriteLocalLine("");
    platform::Halt(platform::kExitNormal, kNoConfig);
  }
  DosTextFile file;
  DosTextOpen(file, path.File(), FailSite::kConfig);
  Str<80> ctl_line;
  DosTextReadLine(file, ctl_line, 80);
  EndWithBackslash(ctl_line);
  Str<255> users_line;
  DosTextReadLine(file, users_line, 255);
  EndWithBackslash(users_line);
  Screening.UsersXiPath = users_line;

  // The echo shows the control-file line as read (up to 80 characters);
  // the path the door uses keeps 79 of them.
  WriteLocal("\xFE Path to CTL files   = ");
  WriteLocalLine(ctl_line.View());
  WriteLocal("\xFE Path to USERSXI.BBS = ");
  WriteLocalLine(Screening.UsersXiPath.View());
  Screening.CtlPath = ctl_line;
  DosTextClose(file);
}

void ParseCommandLine() {
  Screening.AskHandle = false;
  Screening.AskBirthDate = false;
  platform::Platform& sys = platform::Sys();
  int count = sys.ParamCount();
  if (count <= 0) {
    Screening.FlagCode.Clear();
    return;
  }
  Screening.FlagCode = UpperStr(Str<3>(sys.ParamStr(1)));
  // The first parameter is the flag code and never a switch.
  for (int i = 2; i <= count; ++i) {
    String parameter = UpperStr(String(sys.ParamStr(i)));
    if (parameter == "/H") Screening.AskHandle = true;
    if (parameter == "/B") Screening.AskBirthDate = true;
  }
}

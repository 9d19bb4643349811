// GRDV.CFG: the whole input is the file. ReadConfig must end by itself,
// set both paths by the file's first two lines (a backslash appended where
// there is room, the control-file path cut to 79) and echo them.
#include "screening/configuration.h"

#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"
#include "screening/screening_state.h"

namespace {

std::string WithBackslash(std::string line, std::size_t room) {
  if ((line.empty() || line.back() != '\\') && line.size() < room) line += '\\';
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::PutFile("GRDV.CFG", bytes);
  const std::vector<std::string> lines = fuzz::DosLines(bytes);
  const std::string ctl_line = WithBackslash(fuzz::DosLine(lines, 0, 80), 80);
  const std::string users_line = WithBackslash(fuzz::DosLine(lines, 1, 255), 255);

  fuzz::Machine machine;
  Screening.CtlPath = "left from before";
  Screening.UsersXiPath = "left from before";
  int code = machine.Run([] { ReadConfig(); });
  machine.ExpectCleanEnd(code, "configuration: ReadConfig ends by itself");
  fuzz::ExpectSame(Screening.CtlPath.View(), ctl_line.substr(0, 79), "configuration: CtlPath");
  fuzz::ExpectSame(Screening.UsersXiPath.View(), users_line, "configuration: UsersXiPath");
  fuzz::ExpectSame(machine.Sim().Screen(),
                   "\xFE Path to CTL files   = " + ctl_line +
                       "\r\n\xFE Path to USERSXI.BBS = " + users_line + "\r\n",
                   "configuration: the local echo");
  return 0;
}

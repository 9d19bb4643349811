// dorinfo1.def and its number rule: the whole input is the drop file and,
// as one line, the text of a number line. ReadDropFile must fill the door
// state from the first twelve lines as the drop file's table says, and
// DropFileNumber must follow the number rule.
#include "hostfiles/drop_file.h"

#include <cstdint>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "fuzz/dos_text_model.h"
#include "fuzz/drop_file_model.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Joined(const std::string& first, const std::string& last) {
  return (last.empty() ? first : first + " " + last).substr(0, 35);
}

void ExpectNumber(std::string_view line) {
  std::int16_t got = DropFileNumber(line);
  std::int16_t want = fuzz::NumberRule(line);
  if (got != want) {
    fuzz::Finding(("drop_file: DropFileNumber of \"" + fuzz::Escaped(line) + "\"").c_str(),
                  std::to_string(got), std::to_string(want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ExpectNumber(bytes);

  fuzz::PutFile("DORINFO1.DEF", bytes);
  const std::vector<std::string> all = fuzz::DosLines(bytes);
  std::string line[12];
  for (std::size_t i = 0; i < 12; ++i) line[i] = fuzz::DosLine(all, i, 255);
  ExpectNumber(line[10]);
  ExpectNumber(line[11]);

  fuzz::Machine machine;
  // Values the drop file leaves alone when its port line names no port.
  Door.PortIndex = 2;
  int code = machine.Run([] { ReadDropFile(""); });
  machine.ExpectCleanEnd(code, "drop_file: ReadDropFile ends by itself");

  fuzz::ExpectSame(Door.OnLine.BbsName.View(), line[0], "drop_file: BbsName");
  fuzz::ExpectSame(Door.OnLine.SysopFirstName.View(), line[1].substr(0, 35),
                   "drop_file: SysopFirstName");
  fuzz::ExpectSame(Door.OnLine.SysopLastName.View(), line[2].substr(0, 35),
                   "drop_file: SysopLastName");
  fuzz::ExpectSame(Door.OnLine.SysopName.View(), Joined(line[1], line[2]), "drop_file: SysopName");
  fuzz::ExpectSame(Door.OnLine.BaudText.View(), line[4].substr(0, 35), "drop_file: BaudText");
  fuzz::ExpectSame(Door.OnLine.UserFirstName.View(), line[6].substr(0, 35),
                   "drop_file: UserFirstName");
  fuzz::ExpectSame(Door.OnLine.UserLastName.View(), line[7].substr(0, 35),
                   "drop_file: UserLastName");
  fuzz::ExpectSame(Door.OnLine.UserName.View(), Joined(line[6], line[7]), "drop_file: UserName");
  fuzz::ExpectSame(Door.OnLine.City.View(), line[8], "drop_file: City");
  fuzz::Expect(Door.OnLine.AnsiEnabled == (line[9] == "1" || line[9] == "2"),
               "drop_file: AnsiEnabled");
  fuzz::ExpectCode(Door.OnLine.SecurityLevel, fuzz::NumberRule(line[10]),
                   "drop_file: SecurityLevel");
  fuzz::ExpectCode(Door.OnLine.MinutesLeft, fuzz::NumberRule(line[11]), "drop_file: MinutesLeft");

  bool local = true;
  int port = 2;
  if (line[3].size() == 4 && line[3].compare(0, 3, "COM") == 0 && line[3][3] >= '0' &&
      line[3][3] <= '4') {
    local = line[3][3] == '0';
    if (!local) port = line[3][3] - '1';
  }
  fuzz::Expect(Door.LocalMode == local, "drop_file: LocalMode from the port line");
  fuzz::ExpectCode(Door.PortIndex, port, "drop_file: PortIndex from the port line");
  return 0;
}

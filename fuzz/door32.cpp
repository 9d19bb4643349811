// door32.sys: the whole input is the file. ReadDropFile must fill the door
// state from its eleven lines as door32.sys gives them (the user number
// included, which names the record GRDV_USERS keeps), and hand the
// platform the caller's link for every caller on line: where the handle
// line names a descriptor, that one; else a link that cannot be opened,
// shown as the line names it.
#include <cstdint>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "fuzz/dos_text_model.h"
#include "fuzz/drop_file_model.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string WithoutTrailingBlanks(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string WithoutBlanksAround(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : WithoutTrailingBlanks(line.substr(first));
}

// A decimal number, blanks around it allowed, of at most 2^31 - 1; -1 for
// anything else.
long WholeRule(const std::string& line) {
  std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return -1;
  std::string digits = WithoutTrailingBlanks(line.substr(first));
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) return -1;
  }
  return value;
}

// The handle line: such a number that is 0 or 3 and up; -1 for anything
// else.
long HandleRule(const std::string& line) {
  long value = WholeRule(line);
  return value == 0 || value >= 3 ? value : -1;
}

// The user number line: such a number of 1 or more; 0 for anything else.
long UserNumberRule(const std::string& line) {
  long value = WholeRule(line);
  return value >= 1 ? value : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::PutFile("door32.sys", bytes);
  const std::vector<std::string> all = fuzz::DosLines(bytes);
  std::string line[11];
  for (std::size_t i = 0; i < 11; ++i) line[i] = fuzz::DosLine(all, i, 255);

  fuzz::Machine machine;
  // Values the drop file leaves alone when its comm type names no link.
  Door.PortIndex = 2;
  int code = machine.Run([] { ReadDropFile(""); });
  machine.ExpectCleanEnd(code, "door32: ReadDropFile ends by itself");

  fuzz::ExpectSame(Door.OnLine.BbsName.View(), line[3], "door32: BbsName from line 4");
  fuzz::ExpectSame(Door.OnLine.UserName.View(), line[5].substr(0, 35),
                   "door32: UserName from line 6");
  fuzz::ExpectSame(Door.OnLine.BaudText.View(), line[2].substr(0, 35), "door32: BaudText");
  fuzz::ExpectCode(Door.OnLine.UserNumber, static_cast<int>(UserNumberRule(line[4])),
                   "door32: UserNumber from line 5");
  fuzz::ExpectCode(Door.OnLine.SecurityLevel, fuzz::NumberRule(WithoutTrailingBlanks(line[7])),
                   "door32: SecurityLevel");
  fuzz::ExpectCode(Door.OnLine.MinutesLeft, fuzz::NumberRule(WithoutTrailingBlanks(line[8])),
                   "door32: MinutesLeft");
  fuzz::Expect(Door.OnLine.AnsiEnabled == (fuzz::NumberRule(WithoutTrailingBlanks(line[9])) >= 1),
               "door32: AnsiEnabled from line 10");

  const int comm = fuzz::NumberRule(WithoutTrailingBlanks(line[0]));
  const bool on_line = comm == 1 || comm == 2;
  fuzz::Expect(Door.LocalMode == !on_line, "door32: LocalMode from the comm type");
  fuzz::ExpectCode(Door.PortIndex, on_line ? 0 : 2, "door32: PortIndex from the comm type");

  const long handle = HandleRule(line[1]);
  const auto& adopted = machine.Sim().Adoptions();
  fuzz::ExpectCode(static_cast<int>(adopted.size()), on_line ? 1 : 0,
                   "door32: a link handed to the platform");
  if (on_line && adopted.size() == 1) {
    const platform::HostLink& link = adopted[0].link;
    fuzz::ExpectCode(adopted[0].port, 0, "door32: the link is COM1's");
    const platform::HostLinkKind kind = handle < 0    ? platform::HostLinkKind::kUnusable
                                        : handle == 0 ? platform::HostLinkKind::kStandardIo
                                                      : platform::HostLinkKind::kDescriptor;
    fuzz::Expect(link.kind == kind, "door32: the link's kind from the handle");
    if (handle > 0) fuzz::ExpectCode(link.fd, static_cast<int>(handle), "door32: the descriptor");
    if (handle < 0) {
      fuzz::ExpectSame(adopted[0].named, WithoutBlanksAround(line[1]),
                       "door32: what an unusable handle names");
    }
  }
  return 0;
}

#include "hostfiles/drop_file.h"

#include "door/door_state.h"
#include "door/dos_text.h"
#include "door/io_check.h"
#include "door/string_file_helpers.h"
#include "platform/run_end.h"

namespace {

constexpr std::size_t kDropLines = 12;
constexpr std::size_t kDropLineMax = 255;

// A first name alone when there is no last name, so no trailing blank.
Str<35> JoinNames(const String& first, const String& last) {
  String joined = first;
  if (!last.Empty()) {
    joined.Append(' ');
    joined.Append(last);
  }
  return joined;
}

// The link line is compared whole and case-sensitively; anything the door
// does not know leaves the start-up values, i.e. a local run.
void SetLink(const String& line) {
  if (line == "COM0") {
    Door.LocalMode = true;
    return;
  }
  static constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4"};
  for (std::uint8_t port = 0; port < 4; ++port) {
    if (line == kPorts[port]) {
      Door.LocalMode = false;
      Door.PortIndex = port;
      return;
    }
  }
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The whole line must be the number: blanks, an optional sign, then decimal
// digits, or "$" and hexadecimal digits (so "-$10" is -16, while "$-10",
// "- 5" and "$" alone are not numbers). The magnitude must fit 31 bits;
// the value kept is its low 16 bits read as signed, as the host's
// 16-bit fields wrap.
std::int16_t DropFileNumber(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < line.size() && line[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == line.size()) return 0;  // no digits at all
  constexpr std::uint32_t kLargest = 0x7FFFFFFF;
  std::uint32_t magnitude = 0;
  for (; i < line.size(); ++i) {
    int digit = base == 16 ? HexValue(line[i]) : (IsDigit(line[i]) ? line[i] - '0' : -1);
    if (digit < 0) return 0;
    if (magnitude > (kLargest - static_cast<std::uint32_t>(digit)) / base) return 0;
    magnitude = magnitude * base + static_cast<std::uint32_t>(digit);
  }
  std::uint32_t value = negative ? 0u - magnitude : magnitude;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

void ReadDropFile(const String& directory) {
  String name;
  if (!directory.Empty()) name = DirCheck(directory);
  name.Append("dorinfo1.def");
  if (!FileExists(name)) platform::Halt(5);

  String lines[kDropLines];
  DosTextFile file;
  DosTextOpen(file, name.View(), FailSite::kDropFile);
  for (String& line : lines) DosTextReadLine(file, line, kDropLineMax);
  DosTextClose(file);

  Door.BbsName = lines[0];
  Door.SysopFirstName = lines[1];
  Door.SysopLastName = lines[2];
  Door.SysopName = JoinNames(lines[1], lines[2]);
  SetLink(lines[3]);
  Door.BaudText = lines[4];
  // Line 6 is read past and not used.
  Door.UserFirstName = lines[6];
  Door.UserLastName = lines[7];
  Door.UserName = JoinNames(lines[6], lines[7]);
  Door.City = lines[8];
  Door.AnsiEnabled = lines[9] == "1";
  Door.SecurityLevel = DropFileNumber(lines[10].View());
  Door.MinutesLeft = DropFileNumber(lines[11].View());
}

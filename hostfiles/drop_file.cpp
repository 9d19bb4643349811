#include "hostfiles/drop_file.h"

#include "platform/exit_codes.h"
#include "platform/run_end.h"
#include "runtime/dos_text.h"
#include "runtime/io_check.h"
#include "runtime/string_file_helpers.h"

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

DropLink ParseLink(const String& line) {
  static constexpr struct {
    const char* text;
    DropLink link;
  } kLinks[] = {{"COM0", DropLink::kLocal},
                {"COM1", DropLink::kCom1},
                {"COM2", DropLink::kCom2},
                {"COM3", DropLink::kCom3},
                {"COM4", DropLink::kCom4}};
  for (const auto& known : kLinks) {
    if (line == known.text) return known.link;
  }
  return DropLink::kUnknown;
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

DropFile ParseDropFile(const String& directory) {
  String name;
  if (!directory.Empty()) name = DirCheck(directory);
  name.Append("dorinfo1.def");
  if (!FileExists(name)) platform::Halt(platform::kExitNoDropFile);

  String lines[kDropLines];
  DosTextFile file;
  DosTextOpen(file, name.View(), FailSite::kDropFile);
  for (String& line : lines) DosTextReadLine(file, line, kDropLineMax);
  DosTextClose(file);

  DropFile drop;
  drop.BbsName = lines[0];
  drop.SysopFirstName = lines[1];
  drop.SysopLastName = lines[2];
  drop.SysopName = JoinNames(lines[1], lines[2]);
  drop.Link = ParseLink(lines[3]);
  drop.BaudText = lines[4];
  // Line 6 is read past and not used.
  drop.UserFirstName = lines[6];
  drop.UserLastName = lines[7];
  drop.UserName = JoinNames(lines[6], lines[7]);
  drop.City = lines[8];
  drop.AnsiEnabled = lines[9] == "1";
  drop.SecurityLevel = DropFileNumber(lines[10].View());
  drop.MinutesLeft = DropFileNumber(lines[11].View());
  return drop;
}

// The record the door keeps in GRDV_USERS: its file name from the drop
// file's user number or, without one, from the caller's name, which comes
// from outside and may hold anything.
//
// Input: four bytes (low first) for the user number as a signed number,
// then the caller's name lines as a drop file gives them: the first up to
// a newline, the second after it (each cut to the 255 characters a line
// holds). The name must be "user-" and the number's digits for a number of
// 1 or more; else "name-" and the whole name (the lines joined by a blank
// when the second is not empty) with letters upper-cased, digits kept, a
// blank as "_" and every other byte as "-" and two hexadecimal digits,
// which reads back to the upper-cased name; when that is longer than 105
// characters, its longest start of whole pieces within 72, "~" and 32
// hexadecimal digits instead; none for an empty name; always ".bbs" last.
// StartKeptRecord must make exactly that one file, a blank record, inside
// the directory, and nothing anywhere else.
#include "hostfiles/kept_record.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"
#include "hostfiles/exitinfo_record.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name read back from the middle of a file name; false when the
// middle holds anything the rule does not write.
bool ReadBack(std::string_view middle, std::string* name) {
  for (std::size_t i = 0; i < middle.size(); ++i) {
    char c = middle[i];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      *name += c;
    } else if (c == '_') {
      *name += ' ';
    } else if (c == '-' && i + 2 < middle.size() && HexDigit(middle[i + 1]) >= 0 &&
               HexDigit(middle[i + 2]) >= 0) {
      *name += static_cast<char>(HexDigit(middle[i + 1]) * 16 + HexDigit(middle[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// One byte of the name as the rule writes it.
std::string SafePiece(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
  if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  if (c == ' ') return "_";
  constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  return std::string{'-', kHex[byte >> 4], kHex[byte & 0x0F]};
}

bool UpperHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::vector<std::string> Tree() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fuzz::Scratch())) {
    names.push_back(std::filesystem::relative(e.path(), fuzz::Scratch()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= static_cast<std::uint32_t>(in.Byte()) << (8 * i);
  const auto number = static_cast<std::int32_t>(raw);
  const std::string_view rest = in.Rest();
  const std::size_t newline = rest.find('\n');
  const std::string first(rest.substr(0, std::min<std::size_t>(newline, 255)));
  const std::string last(newline == std::string_view::npos ? std::string_view()
                                                           : rest.substr(newline + 1, 255));
  const std::string name = last.empty() ? first : first + " " + last;
  WholeName whole;
  whole.First = first;
  whole.Last = last;

  String file;
  const bool named = CallerRecordName(number, whole, &file);
  const std::string got(file.View());
  if (number >= 1) {
    fuzz::ExpectSame(got, "user-" + std::to_string(number) + ".bbs", "kept: the number's name");
  } else if (name.empty()) {
    fuzz::Expect(!named, "kept: no number and no name names no record");
    return 0;
  } else {
    fuzz::Expect(named, "kept: a name names a record");
    fuzz::Expect(got.size() > 9 && got.starts_with("name-") && got.ends_with(".bbs"),
                 "kept: name- and .bbs around the name");
    std::string safe, kept;
    bool cut = false;
    for (char c : name) {
      const std::string piece = SafePiece(c);
      safe += piece;
      cut = cut || kept.size() + piece.size() > 72;
      if (!cut) kept += piece;
    }
    const std::string_view middle = std::string_view(got).substr(5, got.size() - 9);
    if (safe.size() <= 105) {
      std::string back;
      fuzz::Expect(ReadBack(middle, &back), "kept: only the rule's characters in the name");
      fuzz::ExpectSame(back, fuzz::UpperAscii(name), "kept: the name reads back");
    } else {
      fuzz::Expect(middle.size() == kept.size() + 33, "kept: a long name's start and digest");
      fuzz::ExpectSame(std::string(middle.substr(0, kept.size())), kept,
                       "kept: a long name keeps its start made safe");
      fuzz::Expect(middle.size() > kept.size() && middle[kept.size()] == '~' &&
                       UpperHex(middle.substr(kept.size() + 1)),
                   "kept: then ~ and 32 hexadecimal digits");
    }
  }

  fuzz::MakeDir("users");
  fuzz::Machine machine;
  int code = machine.Run([&] { StartKeptRecord("users", number, whole); });
  machine.ExpectCleanEnd(code, "kept: StartKeptRecord ends by itself");
  fuzz::ExpectSame(KeptRecordPath().View(), "users/" + got, "kept: the record's path");
  fuzz::ExpectSame(fuzz::GetFile("users/" + got), std::string(kExitInfoSize, '\0'),
                   "kept: a blank record");
  const std::vector<std::string> tree = Tree();
  fuzz::Expect(tree == std::vector<std::string>{"users", "users/" + got},
               "kept: one file, inside the directory, and nothing else");
  fuzz::RemoveFile("users/" + got);
  UseHostRecord();
  return 0;
}

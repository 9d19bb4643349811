// The record the door keeps in GRDV_USERS: its file name from the drop
// file's user number or, without one, from the caller's name, which comes
// from outside and may hold anything.
//
// Input: four bytes (low first) for the user number as a signed number,
// then the caller's name (cut to the 35 characters the door keeps). The
// name must be "user-" and the number's digits for a number of 1 or more;
// else "name-" and the name with letters upper-cased, digits kept, a blank
// as "_" and every other byte as "-" and two hexadecimal digits, which
// reads back to the upper-cased name; none for an empty name; always
// ".bbs" last. StartKeptRecord must make exactly that one file, a blank
// record, inside the directory, and nothing anywhere else.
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
  const std::string name(in.Rest().substr(0, 35));

  String file;
  const bool named = CallerRecordName(number, name, &file);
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
    std::string back;
    fuzz::Expect(ReadBack(std::string_view(got).substr(5, got.size() - 9), &back),
                 "kept: only the rule's characters in the name");
    fuzz::ExpectSame(back, fuzz::UpperAscii(name), "kept: the name reads back");
  }

  fuzz::MakeDir("users");
  fuzz::Machine machine;
  int code = machine.Run([&] { StartKeptRecord("users", number, name); });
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

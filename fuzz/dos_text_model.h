// The DOS text rules written out plainly, over the whole text at once, as
// the oracle the targets hold the door's block-wise reader to: a Ctrl-Z or
// the end of the bytes ends the text, a line ends at its CR, an LF right
// after the CR belongs to the line end, nothing is trimmed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Every line of `bytes`, whole; a reader with a maximum keeps the first
// characters of each.
inline std::vector<std::string> DosLines(std::string_view bytes) {
  constexpr char kCr = 13, kLf = 10, kCtrlZ = 26;
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t cr = bytes.find(kCr);
    lines.emplace_back(bytes.substr(0, cr));
    if (cr == std::string_view::npos) break;
    bytes.remove_prefix(cr + 1);
    if (!bytes.empty() && bytes.front() == kLf) bytes.remove_prefix(1);
  }
  return lines;
}

// Line `index` (from 0) cut to `max_length`; a line that is not there is
// empty.
inline std::string DosLine(const std::vector<std::string>& lines, std::size_t index,
                           std::size_t max_length) {
  if (index >= lines.size()) return {};
  return lines[index].substr(0, max_length);
}

inline std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The host-list rule written out plainly: a value is listed when a line of
// the list, cut to `line_max` and upper-cased when `upper`, occurs in it;
// an empty line occurs in every value that is not empty.
inline bool ListedByModel(const std::vector<std::string>& lines, std::string_view value,
                          std::size_t line_max, bool upper) {
  for (const std::string& line : lines) {
    std::string entry = line.substr(0, line_max);
    if (upper) entry = UpperAscii(entry);
    if (entry.empty() ? !value.empty() : value.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace fuzz

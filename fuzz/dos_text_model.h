// The DOS text rules written out plainly, over the whole text at once, as
// the oracle the targets hold the door's block-wise reader to: a Ctrl-Z or
// the end of the bytes ends the text, a line ends at its CR, an LF right
// after the CR belongs to the line end, nothing is trimmed. When the first
// line end of the text is a lone LF, each LF ends a line instead, and a CR
// right before it belongs to the line end.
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
  const bool unix_ends = bytes.find(kLf) < bytes.find(kCr);
  const char line_end = unix_ends ? kLf : kCr;
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find(line_end);
    std::string line(bytes.substr(0, end));
    if (unix_ends && end != std::string_view::npos && !line.empty() && line.back() == kCr) {
      line.pop_back();
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    if (!unix_ends && !bytes.empty() && bytes.front() == kLf) bytes.remove_prefix(1);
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

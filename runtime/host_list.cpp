/*
 * Goes through a list line by line and closes it at the first match or at its end.
 */
#include "runtime/host_list.h"

#include "runtime/letter_case.h"

bool EntryOccursIn(std::string_view entry, std::string_view value) {
  // find() answers 0 for an empty entry even in an empty value, so this case is decided first.
  if (entry.empty()) return !value.empty();
  return value.find(entry) != std::string_view::npos;
}

bool ListedIn(DosTextFile& list, std::string_view value, std::size_t line_max,
              EntryCase entry_case) {
  while (!DosTextEnded(list)) {
    String entry;
    DosTextReadLine(list, entry, line_max);
    if (entry_case == EntryCase::kUpperCase) entry = UpperStr(entry);
    if (EntryOccursIn(entry.View(), value)) {
      DosTextClose(list);
      return true;
    }
  }
  DosTextClose(list);
  return false;
}

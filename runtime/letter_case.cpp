/*
 * Folds the caller's text in a copy, byte by byte, so its length never changes.
 */
#include "runtime/letter_case.h"

#include <cstddef>

#include "platform/dos_paths.h"

using platform::dos::FoldLower;
using platform::dos::FoldUpper;

String UpperStr(String s) {
  for (std::size_t i = 0; i < s.Length(); ++i) s[i] = FoldUpper(s[i]);
  return s;
}

String ProperStr(String s) {
  for (std::size_t i = 0; i < s.Length(); ++i) {
    // "MARY-ANN O'NEIL" becomes "Mary-Ann O'neil": an apostrophe starts no word.
    const bool starts_word = i == 0 || s[i - 1] == ' ' || s[i - 1] == '-';
    s[i] = starts_word ? FoldUpper(s[i]) : FoldLower(s[i]);
  }
  return s;
}

// The letter case the door gives a text.
#include "runtime/letter_case.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/dos_paths.h"

namespace {

// A capital follows the start of the text, a space or a hyphen; an apostrophe, a full stop or a
// digit does not begin a new word, so "J.R." becomes "J.r.". The \x81 literal is split because a
// hex escape would otherwise swallow the b and e after it.
TEST(LetterCaseTest, ProperStrCapitalisesEachWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"dARK knight-rider", "Dark Knight-Rider"},
      {"o'hara", "O'hara"},
      {"r2d2", "R2d2"},
      {"  bob", "  Bob"},
      {"", ""},
      {"   ", "   "},
      {"ab--cd", "Ab--Cd"},
      {"J.R. EWING", "J.r. Ewing"},
      {"\x81"
       "ber \x9A",
       "\x81"
       "ber \x9A"},  // CP437 letters stay as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ProperStr(in).View(), out) << in;
}

// The characters @, [, ` and { sit just outside A-Z and a-z, so a range that is off by one at
// either end shows up here.
TEST(LetterCaseTest, CaseConversionTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperStr("abc XYZ 09 @[`{ \x84\xE1").View(), "ABC XYZ 09 @[`{ \x84\xE1");
  EXPECT_EQ(platform::dos::FoldLower('A'), 'a');
  EXPECT_EQ(platform::dos::FoldLower('Z'), 'z');
  EXPECT_EQ(platform::dos::FoldLower('@'), '@');
  EXPECT_EQ(platform::dos::FoldLower('['), '[');
  EXPECT_EQ(platform::dos::FoldUpper('a'), 'A');
  EXPECT_EQ(platform::dos::FoldUpper('`'), '`');
  EXPECT_EQ(platform::dos::FoldUpper('{'), '{');
  EXPECT_EQ(platform::dos::FoldUpper('\x84'), '\x84');
}

}  // namespace

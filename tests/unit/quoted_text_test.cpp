// The one quoting of values that the run log and grdv-record share: each
// byte's form, and that every byte comes back from its form alone and none
// of the forms holds a byte a line or a field could end at.
#include "runtime/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedTextTest, EachByteHasItsForm) {
  const struct {
    unsigned char byte;
    const char* form;
  } cases[] = {
      {0x00, "\\x00"}, {0x07, "\\x07"}, {0x09, "\\x09"}, {0x0A, "\\x0A"}, {0x0B, "\\x0B"},
      {0x0C, "\\x0C"}, {0x0D, "\\x0D"}, {0x1A, "\\x1A"}, {0x1B, "\\x1B"}, {0x1F, "\\x1F"},
      {' ', " "},      {'!', "!"},      {'"', "\\\""},   {'=', "="},      {'A', "A"},
      {'\\', "\\\\"},  {'z', "z"},      {'~', "~"},      {0x7F, "\\x7F"}, {0x80, "\\x80"},
      {0xAB, "\\xAB"}, {0xFE, "\\xFE"}, {0xFF, "\\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(QuoteByte(c.byte).View(), c.form);
  }
}

// Reads one form back; the byte, with its form's length in `*used`.
unsigned char Unquote(std::string_view form, std::size_t* used) {
  if (form[0] != '\\') {
    *used = 1;
    return static_cast<unsigned char>(form[0]);
  }
  if (form[1] != 'x') {
    *used = 2;
    return static_cast<unsigned char>(form[1]);
  }
  *used = 4;
  return static_cast<unsigned char>(std::stoi(std::string(form.substr(2, 2)), nullptr, 16));
}

TEST(QuotedTextTest, EveryByteComesBackAndNoFormCanEndALineOrAValue) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string form(QuoteByte(static_cast<unsigned char>(b)).View());
    for (std::size_t i = 0; i < form.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(form[i]);
      EXPECT_TRUE(c >= 32 && c <= 126) << "byte " << i << " of the form";
      // A quote only ever follows the backslash that escapes it.
      if (c == '"') {
        EXPECT_EQ(form, "\\\"");
      }
    }
    std::size_t used = 0;
    EXPECT_EQ(Unquote(form, &used), b);
    EXPECT_EQ(used, form.size());
  }
}

}  // namespace

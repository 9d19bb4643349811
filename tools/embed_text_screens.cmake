# Writes a header that holds the sample text screens as C++ byte strings,
# so grdv-record setup can give a new home the same screens the sample
# node has, without any file to find at run time.
#   cmake -DSOURCE_DIR=... -DOUT=... -P embed_text_screens.cmake
set(screens VPHONE.TXT DPHONE.TXT IPHONE.TXT handle.txt bday.txt)
set(body "// Made by tools/embed_text_screens.cmake from sample/node; do not edit.\n")
string(APPEND body "#pragma once\n#include <string_view>\n\nstruct EmbeddedScreen {\n")
string(APPEND body "  const char* name;\n  std::string_view bytes;\n};\n\n")
string(APPEND body "inline constexpr EmbeddedScreen kTextScreens[] = {\n")
foreach(screen IN LISTS screens)
  file(READ ${SOURCE_DIR}/sample/node/${screen} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "    {\"${screen}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
string(APPEND body "};\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

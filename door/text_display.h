// Text screens: a DOS text file shown line by line in one colour, with
// optional paging.
#pragma once

#include <cstdint>

#include "door/dos_string.h"

void ShowTextFile(std::uint8_t color, std::uint8_t paging_mode, const String& file_name);

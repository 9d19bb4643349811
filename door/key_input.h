// Key input: the first key from the caller or the local keyboard, with the
// watchdogs running while the door waits.
#pragma once

#include <cstdint>

#include "door/dos_string.h"

char GetKey();
char GetKeyRemote();
void PromptWait(const String& prompt, std::uint8_t foreground);

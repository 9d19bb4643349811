// Lets GoogleTest name a wake reason in a failure message instead of
// showing its byte.
#pragma once

#include <ostream>

#include "platform/platform.h"

namespace platform {

inline void PrintTo(WakeReason reason, std::ostream* out) {
  static const char* const kNames[] = {"kLinkInput", "kLinkRoom",     "kScreenRoom", "kLocalKey",
                                       "kHangUp",    "kSignal",       "kDeadline",   "kClockSet",
                                       "kFailed",    "kKeyboardEnded"};
  unsigned index = static_cast<unsigned>(reason);
  *out << (index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "WakeReason?");
}

}  // namespace platform

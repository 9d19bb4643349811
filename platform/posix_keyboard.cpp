/*
 * Supplies a local keyboard that never reports a key and leaves terminal settings alone.
 */
#include "platform/posix_link.h"
#include "platform/posix_parts.h"

namespace platform::posix {

void KeyboardStart(bool) {}
void KeyboardRestore() {}
bool KeyWaiting() { return false; }
std::uint8_t ReadKey() { return 0; }

}  // namespace platform::posix

/*
 * SignalsStart() does nothing, and StopRequested() answers false on every call.
 */
#include "platform/posix_link.h"
#include "platform/posix_parts.h"

namespace platform::posix {

void SignalsStart() {}
bool StopRequested() { return false; }

}  // namespace platform::posix

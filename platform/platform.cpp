/*
 * Holds the one process-wide face pointer that Sys() reads, unowned.
 */
#include "platform/platform.h"

namespace platform {

Platform* g_installed_face = nullptr;

Platform* Install(Platform* face) {
  Platform* before = g_installed_face;
  g_installed_face = face;
  return before;
}

}  // namespace platform

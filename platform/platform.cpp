#include "platform/platform.h"

namespace platform {
namespace {
Platform* g_face = nullptr;
}  // namespace

Platform* Install(Platform* face) {
  Platform* before = g_face;
  g_face = face;
  return before;
}

Platform& Sys() {
  return *g_face;
}

}  // namespace platform

#include "door/door_state.h"

#include "hostfiles/drop_file.h"
#include "platform/platform.h"

DoorState Door;

void InitDoorState() {
  Door = DoorState{};
}

namespace {

void TakeLink(DropLink link) {
  switch (link) {
    case DropLink::kLocal:
      Door.LocalMode = true;
      return;
    case DropLink::kCom1:
    case DropLink::kCom2:
    case DropLink::kCom3:
    case DropLink::kCom4:
      Door.LocalMode = false;
      // Ports count from zero: kCom1 gives 0 and, with the enumerators consecutive, kCom3 gives 2.
      Door.PortIndex =
          static_cast<std::uint8_t>(static_cast<int>(link) - static_cast<int>(DropLink::kCom1));
      return;
    case DropLink::kUnknown:
      // LocalMode and PortIndex keep whatever they held before.
      return;
  }
}

// A host that hands the caller's link over names where it is; the port's
// setting may name one of its own, which then holds (the platform
// decides). A handle that names no descriptor still says the caller is on
// line somewhere the door cannot reach: the port is then a link that
// cannot be opened, never the port's default device, where somebody else
// may be.
void TakeHostLink(const WhoIsOnLine& on_line) {
  if (!on_line.LinkHandedOver || Door.LocalMode) return;
  platform::HostLink link;
  if (on_line.LinkHandle == kNoLinkHandle) {
    link.kind = platform::HostLinkKind::kUnusable;
    link.named = on_line.LinkHandleLine.View();
  } else if (on_line.LinkHandle == 0) {
    link.kind = platform::HostLinkKind::kStandardIo;
  } else {
    link.kind = platform::HostLinkKind::kDescriptor;
    link.fd = on_line.LinkHandle;
  }
  platform::Sys().LinkAdopt(Door.PortIndex, link);
}

}  // namespace

void ReadDropFile(const String& directory) {
  Door.OnLine = ParseDropFile(directory);
  TakeLink(Door.OnLine.Link);
  TakeHostLink(Door.OnLine);
}

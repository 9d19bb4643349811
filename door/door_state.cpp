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
      Door.PortIndex =
          static_cast<std::uint8_t>(static_cast<int>(link) - static_cast<int>(DropLink::kCom1));
      return;
    case DropLink::kUnknown:
      return;
  }
}

// door32.sys names where the caller's link is; the port's setting may
// name one of its own, which then holds (the platform decides). A handle
// that names no descriptor still says the caller is on line somewhere the
// door cannot reach: the port is then a link that cannot be opened, never
// the port's default device, where somebody else may be.
void TakeHostLink(const DropFile& drop) {
  if (drop.Kind != DropKind::kDoor32 || Door.LocalMode) return;
  platform::HostLink link;
  if (drop.LinkHandle == kNoLinkHandle) {
    link.kind = platform::HostLinkKind::kUnusable;
    link.named = drop.LinkHandleLine.View();
  } else if (drop.LinkHandle == 0) {
    link.kind = platform::HostLinkKind::kStandardIo;
  } else {
    link.kind = platform::HostLinkKind::kDescriptor;
    link.fd = drop.LinkHandle;
  }
  platform::Sys().LinkAdopt(Door.PortIndex, link);
}

}  // namespace

void ReadDropFile(const String& directory) {
  const DropFile drop = ParseDropFile(directory);
  Door.BbsName = drop.BbsName;
  Door.SysopFirstName = drop.SysopFirstName;
  Door.SysopLastName = drop.SysopLastName;
  Door.SysopName = drop.SysopName;
  TakeLink(drop.Link);
  TakeHostLink(drop);
  Door.BaudText = drop.BaudText;
  Door.UserFirstName = drop.UserFirstName;
  Door.UserLastName = drop.UserLastName;
  Door.UserName = drop.UserName;
  Door.UserWholeName = drop.UserWholeName;
  Door.City = drop.City;
  Door.AnsiEnabled = drop.AnsiEnabled;
  Door.SecurityLevel = drop.SecurityLevel;
  Door.UserNumber = drop.UserNumber;
  Door.MinutesLeft = drop.MinutesLeft;
}

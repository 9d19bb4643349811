#include "door/door_state.h"

DoorState Door;

void InitDoorState() {
  // Start from all zeros so that the variables with no default of their own
  // (PortStatus, WaitingForKey, the names, ...) are clean on every run.
  Door = DoorState{};
  Door.LastMinute = 0;
  Door.AnsiEnabled = false;
  Door.LocalMode = true;
  Door.CurrentColor = ColorTriple{0, 15, 0};
  Door.FossilPresent = false;
  Door.PortIndex = 0;
  Door.IdleLimit = 6;
  Door.IdleCountdown = Door.IdleLimit;
  Door.LocalEcho = true;
  Door.MinutesLeft = 2;
  Door.AllowControlKeys = false;
  Door.PendingKey = 0;
  Door.OutputAborted = false;
  Door.AbortEnabled = false;
  Door.AbortKeys.reset();
  Door.AbortKeys.set(0);
}

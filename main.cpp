// grendavo: the caller-screening door, on the POSIX face.
#include "platform/posix/posix_platform.h"
#include "platform/run_end.h"
#include "screening/main_sequence.h"

int main(int argc, char** argv) {
  platform::PosixPlatform face(argc, argv);
  platform::Install(&face);
  return platform::RunDoor(RunMainSequence);
}

// What the dialogue tests share: a fixture for a screening step with a
// remote caller who takes ANSI colour, and the host's record bytes. What the
// caller is expected to see comes from the shared model of the caller's
// screen (tests/support/caller_screen.h), whose default Transcript is that
// caller.
#pragma once

#include <random>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "hostfiles/kept_record.h"
#include "hostfiles/usersxi_file.h"
#include "screening/screening_state.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace simtest {

// `size` bytes of noise from `seed`: what the host left in the fields the
// door does not own, so a byte that goes back unchanged shows.
inline std::string ArbitraryBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Stores `value` in the string field of a raw record: the length byte and
// the characters; the bytes behind them keep what they held.
inline void PutField(std::string& record, ExitInfoField field, std::string_view value) {
  record[field.offset] = static_cast<char>(value.size());
  record.replace(field.offset + 1, value.size(), value);
}

// One record of the door's own USERSXI.BBS: the handle and its owner, the
// caller's record name.
inline std::string KeptEntry(std::string_view handle, std::string_view owner) {
  std::string record(kUsersXiRecordSize, '\0');
  record[kKeptHandleOffset] = static_cast<char>(handle.size());
  record.replace(kKeptHandleOffset + 1, handle.size(), handle);
  record[kKeptOwnerOffset] = static_cast<char>(owner.size());
  record.replace(kKeptOwnerOffset + 1, owner.size(), owner);
  return record;
}

// One record of a host's USERSXI.BBS: the handle, then arbitrary bytes.
inline std::string HostEntry(std::string_view handle, unsigned seed) {
  std::string record = ArbitraryBytes(kUsersXiRecordSize, seed);
  record[0] = static_cast<char>(handle.size());
  record.replace(1, handle.size(), handle);
  return record;
}

// A screening step on a remote run with ANSI colour: the caller is on
// kDialoguePort, types through CallerTypes() and sees Caller(), which a
// default screenmodel::Transcript models.
class DialogueFixture : public SimFixture {
 protected:
  static constexpr int kDialoguePort = 1;

  void SetUp() override {
    SimFixture::SetUp();
    GoRemote(kDialoguePort, /*ansi=*/true, /*minutes_left=*/60);
    InitScreeningState();
  }

  void CallerTypes(std::string_view keys) { Sim().ScriptLinkInput(kDialoguePort, keys); }
  const std::string& Caller() { return Sim().LinkOutput(kDialoguePort); }
  int Writes() { return Sim().FileCalls(platform::SimFileOp::kWrite); }

  // A further run in the same test: fresh captures, and the terminal in
  // white again as the main sequence leaves it before the step.
  void NextRun() {
    Sim().ClearCaptures();
    Door.CurrentColor = ColorTriple{0, 15, 0};
  }
};

}  // namespace simtest

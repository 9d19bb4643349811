// The handle refusal, HandleForbidden, on a TRASHCAN.CTL of any bytes and
// any handle, upper-cased as the handle step passes it.
//
// Input: a byte whose lowest bit leaves the list out, a length byte and the
// handle, then the list. The handle must be refused when it is "SYSOP"
// exactly (the list not even opened), or when some line of the list, cut
// to 255 characters and upper-cased, occurs inside it, never the other way
// round; an empty line occurs in every handle that is not empty. Without a
// list only "SYSOP" is refused. The list is closed either way.
#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"
#include "screening/configuration.h"
#include "screening/handle_selection.h"
#include "screening/screening_state.h"

namespace {

constexpr const char* kCtlPath = "C:ctl\\";
constexpr const char* kListFile = "CTL/trashcan.ctl";

bool Forbidden(std::string_view handle, bool list_missing, std::string_view list) {
  if (handle == "SYSOP") return true;
  if (list_missing) return false;
  return fuzz::ListedByModel(fuzz::DosLines(list), handle, 255, true);
}

struct Once {
  Once() { fuzz::MakeDir("CTL"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Once once;
  fuzz::Input in(data, size);
  const bool list_missing = (in.Byte() & 1) != 0;
  const std::string handle = fuzz::UpperAscii(std::string(in.Take(in.Byte())));
  const std::string_view list = in.Rest();
  if (list_missing) {
    fuzz::RemoveFile(kListFile);
  } else {
    fuzz::PutFile(kListFile, list);
  }
  const bool want = Forbidden(handle, list_missing, list);

  fuzz::Machine machine;
  Screening.CtlPath = kCtlPath;
  bool got = !want;
  int code = machine.Run([&] { got = HandleForbidden(String(handle)); });
  machine.ExpectCleanEnd(code, "trashcan: HandleForbidden ends by itself and closes the list");
  if (got != want) {
    fuzz::Finding("trashcan: HandleForbidden's answer", got ? "refused" : "passes",
                  want ? "refused" : "passes");
  }
  if (handle == "SYSOP" || list_missing) {
    fuzz::ExpectCode(machine.Sim().FileCalls(platform::SimFileOp::kOpen), 0,
                     "trashcan: the list is not opened for SYSOP or when it is missing");
  }
  fuzz::ExpectSame(machine.Sim().Screen(), "", "trashcan: the test shows nothing");
  return 0;
}

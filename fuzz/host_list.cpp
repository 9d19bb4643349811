// The host-list test on an arbitrary list, with entries as written
// (PHONENUM.CTL) and upper-cased (TRASHCAN.CTL).
//
// Input: one byte for the line maximum (0..255), one byte whose lowest bit
// chooses the entry case, one byte for the tested value's length (its
// characters follow), then the list file. The answer must be whether some
// line, cut to the maximum and upper-cased when asked, occurs inside the
// value; an empty line occurs in every value that is not empty. The list is
// closed either way.
#include "runtime/host_list.h"

#include <string>
#include <vector>

#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t line_max = in.Byte();
  const EntryCase entry_case = (in.Byte() & 1) ? EntryCase::kUpperCase : EntryCase::kAsWritten;
  const String value(in.Take(in.Byte()));
  const std::string_view list = in.Rest();
  fuzz::PutFile("LIST.CTL", list);
  const bool want = fuzz::ListedByModel(fuzz::DosLines(list), value.View(), line_max,
                                        entry_case == EntryCase::kUpperCase);

  fuzz::Machine machine;
  bool got = !want;
  int code = machine.Run([&] {
    DosTextFile file;
    DosTextOpen(file, "list.ctl", FailSite::kTrashCan);
    got = ListedIn(file, value.View(), line_max, entry_case);
  });
  machine.ExpectCleanEnd(code, "host_list: ListedIn ends by itself and closes the list");
  fuzz::Expect(got == want, entry_case == EntryCase::kUpperCase
                                ? "host_list: ListedIn with upper-cased entries"
                                : "host_list: ListedIn with entries as written");
  return 0;
}

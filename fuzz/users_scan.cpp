// The duplicate-handle scan, HandleInUse, on a USERSXI.BBS of any bytes and
// any size, across the blocks the scan reads the file in.
//
// Input: a byte whose top bit leaves the file out and whose next bit makes
// the run a remote one with ANSI colour; two bytes (low first) for how many
// times the head is repeated; a length byte and the key; two bytes (low
// first) for the head's length and the head; then the tail. The file is the
// head repeated, then the tail, so a few bytes reach any record and either
// side of a block boundary. The key must be found when some whole 253-byte
// record holds it as its handle (the length byte as stored, never past the
// record), both sides upper-cased; a trailing piece shorter than a record is
// not read, and no block after the one with the first match is. The scan's
// two messages come only when the file exists, and the file is closed.
#include <algorithm>
#include <string>

#include "door/colors.h"
#include "door/door_state.h"
#include "fuzz/dos_text_model.h"
#include "fuzz/fuzz_support.h"
#include "screening/configuration.h"
#include "screening/handle_selection.h"
#include "screening/screening_state.h"

namespace {

constexpr int kPort = 1;
constexpr std::size_t kRecordSize = 253;
// The bytes the scan asks for by one read: 256 KiB, whole pages, so that a
// record may be cut by a read's end and joined to its rest by the next.
constexpr std::size_t kReadSize = 256 * 1024;
// How far the head's repetitions and the tail each go: three reads and
// some, past which every boundary the scan meets is like the ones before.
constexpr std::size_t kMaxFile = 3 * kReadSize + 4 * kRecordSize;
constexpr const char* kUsersXiPath = "C:users\\";
constexpr const char* kUsersXiFile = "USERS/usersxi.bbs";

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// The handle a record carries: as many characters as its length byte says,
// as far as the record goes.
std::string_view RecordHandle(std::string_view record) {
  const std::size_t length = static_cast<unsigned char>(record[0]);
  return record.substr(1, length);
}

// The index of the first whole record whose handle is the key, letter case
// ignored on both sides.
std::size_t FirstMatch(std::string_view file, const std::string& key) {
  const std::string wanted = fuzz::UpperAscii(key);
  for (std::size_t r = 0; (r + 1) * kRecordSize <= file.size(); ++r) {
    const std::string_view record = file.substr(r * kRecordSize, kRecordSize);
    if (fuzz::UpperAscii(std::string(RecordHandle(record))) == wanted) return r;
  }
  return kNoMatch;
}

// The colour sequence for `foreground` on black, steady.
std::string ColorSequence(Color foreground) {
  static constexpr char kAnsiDigit[] = "04261537";
  return std::string("\x1b[0;") + (foreground > 7 ? '1' : '0') + ";3" + kAnsiDigit[foreground & 7] +
         ";40m";
}

struct Once {
  Once() { fuzz::MakeDir("USERS"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Once once;
  fuzz::Input in(data, size);
  const std::uint8_t shape = in.Byte();
  const bool file_missing = (shape & 0x80) != 0;
  const bool remote = (shape & 0x40) != 0;
  std::size_t repeats = in.Byte();
  repeats |= static_cast<std::size_t>(in.Byte()) << 8;
  const std::string key(in.Take(in.Byte()));
  std::size_t head_length = in.Byte();
  head_length |= static_cast<std::size_t>(in.Byte()) << 8;
  const std::string_view head = in.Take(head_length);
  const std::string_view tail = in.Rest();

  std::string file;
  if (!head.empty()) repeats = std::min(repeats, kMaxFile / head.size());
  for (std::size_t i = 0; i < repeats && !head.empty(); ++i) file += head;
  file += tail.substr(0, kMaxFile);
  if (file_missing) {
    fuzz::RemoveFile(kUsersXiFile);
  } else {
    fuzz::PutFile(kUsersXiFile, file);
  }

  fuzz::Machine machine;
  if (remote) {
    machine.GoRemote(kPort);
    Door.OnLine.AnsiEnabled = true;
  }
  Screening.UsersXiPath = kUsersXiPath;
  bool found = false;
  int code = machine.Run([&] { found = HandleInUse(ChosenHandleOf(String(key))); });
  machine.ExpectCleanEnd(code, "users_scan: HandleInUse ends by itself and closes the file");

  const std::string& shown = remote ? machine.Sim().LinkOutput(kPort) : machine.Sim().Screen();
  if (file_missing) {
    fuzz::Expect(!found, "users_scan: without USERSXI.BBS no handle is in use");
    fuzz::ExpectSame(shown, "", "users_scan: without USERSXI.BBS nothing is shown");
    fuzz::ExpectCode(machine.Sim().FileCalls(platform::SimFileOp::kOpen), 0,
                     "users_scan: a missing USERSXI.BBS is not opened");
    return 0;
  }

  const std::size_t match = FirstMatch(file, key);
  const std::string want_answer =
      match != kNoMatch ? "in use, record " + std::to_string(match) : std::string("not in use");
  if (found != (match != kNoMatch)) {
    fuzz::Finding("users_scan: HandleInUse's answer", found ? "in use" : "not in use", want_answer);
  }
  // Reads go on until one comes back short, or up to the one that brings
  // the end of the first match.
  const std::size_t reads = match != kNoMatch
                                ? ((match + 1) * kRecordSize + kReadSize - 1) / kReadSize
                                : file.size() / kReadSize + 1;
  fuzz::ExpectCode(machine.Sim().FileCalls(platform::SimFileOp::kRead), static_cast<int>(reads),
                   match != kNoMatch ? "users_scan: the scan stops at the block of the first match"
                                     : "users_scan: the scan reads the whole file once");

  std::string want = "\r\n";
  if (remote) want += ColorSequence(kLightRed);
  want += "Scanning for duplicate handles...";
  if (remote) want += ColorSequence(kWhite);
  want += "done.\r\n\r\n";
  fuzz::ExpectSame(shown, want, "users_scan: the scan's messages");
  return 0;
}

// grendavo: the caller-screening door, on the POSIX face.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/exit_codes.h"
#include "platform/posix/posix_platform.h"
#include "platform/run_end.h"
#include "runtime/number_text.h"
#include "screening/main_sequence.h"

#ifndef GRENDAVO_PACKAGE_VERSION
// Answers a lone request for help or version straight on standard output, and otherwise hands the
// process to the door's run. main() asks AnswerInfoRequest() first, and the platform face is built
// and installed only when that finds no such request. The help text is put together from a fixed
// start, the shared exit-code table and a fixed end, and the first failed write stops the rest.
// This fallback must be a string literal, as the version line joins it to its neighbours at
// compile time.
#define GRENDAVO_PACKAGE_VERSION "unknown"
#endif

namespace {

// "Grendavo 1.00c": the banner without its leading mark.
std::string_view ProgramVersion() {
  std::string_view banner = kBanner;
  // With no blank in the banner, find() gives npos, npos + 1 wraps to 0 and the whole banner comes
  // back.
  return banner.substr(banner.find(' ') + 1);
}

// The usage up to its exit codes, which the table of their words gives.
constexpr std::string_view kUsageStart =
    R"(Usage: grendavo [FLAGCODE] [/H] [/B]
       grendavo --help | --version

The host BBS starts grendavo in the node directory that holds EXITINFO.BBS
and dorinfo1.def, for the caller on line. The door checks the caller's voice
and data phone numbers and has bad or banned ones typed again; with /H it
makes sure the caller has a handle, with /B a birth date; a FLAGCODE of A1
to D8 clears that access flag. Changes go back into EXITINFO.BBS.

  FLAGCODE   first parameter, cut to three characters, any letter case
  /H, /B     from the second parameter on, any letter case

Environment (the caller's link for the ports COM1..COM4 that line 4 of
dorinfo1.def names; COM0 there is a local run):
  GRDV_COM1 .. GRDV_COM4
    not set          the serial device /dev/ttyS0 .. /dev/ttyS3
    /path            a serial device or pseudo-terminal
    fd:N             descriptor N (3 or more) that the host passed open
    tcp:HOST:PORT    a TCP connection the door makes to the host's server
    stdio            standard input and output; local screen on standard error
    none             no driver: GRDV_COM1=none ends every run at once
    a trailing ,telnet or ,raw switches telnet handling on or off
    a door32.sys handle names COM1's link unless GRDV_COM1 names one
  GRDV_LOG           a file to which each run appends one line
  GRDV_DROPFILE      the drop file's path (DORINFO*.DEF or door32.sys), when
                     the host puts it outside the node directory
  GRDV_HOME          a directory of GRDV.CFG and the text screens for every
                     node; the node's own copy wins
  GRDV_USERS         where the host writes no EXITINFO.BBS: a directory in
                     which the door keeps each caller's record itself
  GRDV_USERNUMBER    a door32.sys whose line 5 names the caller's record
                     there when the drop file is a DORINFO file
  GRDV_SCREEN        none: the local screen goes nowhere; else a file it
                     is appended to

Exit codes:
)";

// The line break right after the opening parenthesis is part of the text and sets a blank line
// between the last exit code and this paragraph.
constexpr std::string_view kUsageEnd =
    R"(
--help and --version, as the only parameter, print and exit 0 without
looking at the node. See grendavo(1).
)";

// Plain writes: the door's start stays free of the stream library's set-up.
bool WriteOut(std::string_view text) {
  // write() may take only part of the text, so each pass drops what went out and offers the rest;
  // an empty text succeeds without a call.
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since trying again without progress could loop for
    // ever.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One entry of the exit codes: the code in a column of five after two
// blanks, its words after it, each further line of them under the first.
bool WriteCodeEntry(std::string_view code, std::string_view words) {
  constexpr std::string_view kBeforeCode = "  ";
  constexpr std::string_view kCodeColumn = "     ";
  constexpr std::string_view kUnderWords = "       ";
  // The padding shrinks as the code grows: "0" leaves four blanks and "100+" one. The cap at four
  // keeps one blank even after a code of five or more characters.
  const std::string_view after_code =
      kCodeColumn.substr(std::min(code.size(), kCodeColumn.size() - 1));
  if (!WriteOut(kBeforeCode) || !WriteOut(code) || !WriteOut(after_code)) return false;
  for (bool first = true; !words.empty(); first = false) {
    const std::size_t end = words.find('\n');
    // On the last line end is npos, and substr() then takes all that is left.
    const std::string_view line = words.substr(0, end);
    if ((!first && !WriteOut(kUnderWords)) || !WriteOut(line) || !WriteOut("\n")) return false;
    words.remove_prefix(end == std::string_view::npos ? words.size() : end + 1);
  }
  return true;
}

bool WriteUsage() {
  if (!WriteOut(kUsageStart)) return false;
  for (const platform::ExitCodeWords& words : platform::kExitCodeWords) {
    // The temporary from Decimal() lives to the end of the full expression, so a view into it
    // holds throughout the call.
    if (!WriteCodeEntry(Decimal(words.code).View(), words.usage)) return false;
  }
  return WriteCodeEntry(platform::kRunTimeFailureCodes, platform::kRunTimeFailureUsage) &&
         WriteOut(kUsageEnd);
}

// kFailed is kept apart from kNone so that a request whose output failed ends the process instead
// of starting the door.
enum class InfoRequest { kNone, kAnswered, kFailed };

// Only a lone --help or --version: a host never passes either, and as one
// parameter among others it stays an ordinary parameter of the door.
InfoRequest AnswerInfoRequest(int argc, char** argv) {
  // argc counts the program name, so 2 means exactly one parameter and argv[1] can be read.
  if (argc != 2) return InfoRequest::kNone;
  bool written;
  if (std::strcmp(argv[1], "--help") == 0) {
    written = WriteUsage();
  } else if (std::strcmp(argv[1], "--version") == 0) {
    written = WriteOut(ProgramVersion()) && WriteOut(" (package " GRENDAVO_PACKAGE_VERSION ")\n");
  } else {
    return InfoRequest::kNone;
  }
  return written ? InfoRequest::kAnswered : InfoRequest::kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  switch (AnswerInfoRequest(argc, argv)) {
    case InfoRequest::kAnswered:
      return 0;
    case InfoRequest::kFailed:
      return 1;
    case InfoRequest::kNone:
      break;
  }
  // The face lives in main()'s frame because Install() takes its address and Sys() dereferences
  // the installed pointer; it has to outlast RunDoor() and be installed before it.
  platform::PosixPlatform face(argc, argv);
  platform::Install(&face);
  return platform::RunDoor(RunMainSequence);
}

// The BBS hosts of docs/hosts.md, each emulated: its drop files as it
// writes them (names, place, line ends, values), its link to the caller,
// and the door started from the entry `grdv-record setup` printed for it,
// the host's placeholders filled in, as that host starts a door (Synchronet
// cutting the line at 100 characters and relaying standard error to the
// caller, ENiGMA½ writing only the drop file the entry names). Each walks a
// caller's whole dialogue and checks what the caller saw, colours and all,
// the exit code, the run log and the record where that host keeps it; then
// the next caller on the node, two nodes choosing one handle at once, and a
// caller who hangs up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "tests/e2e/host_harness.h"
#include "tests/e2e/lock_waiters.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// ---- Callers and what hosts write for them -------------------------------------------

struct Caller {
  int number;  // the host's user number
  std::string first;
  std::string last;
  std::string alias;
  std::string RealName() const { return first + " " + last; }
};
const Caller kCarol{7, "Carol", "Caller", "Caz"};
const Caller kDave{12, "Dave", "Dialer", "Dee"};

// One call as the host prepares it.
struct Visit {
  Caller caller;
  int node;
  int socket;             // the descriptor number the host passes, or -1
  std::string drop_type;  // ENiGMA½: the entry's dropFileType
};

constexpr std::string_view kBoard = "Lakeside Relay BBS";

std::string Lines(const std::vector<std::string>& lines, std::string_view end) {
  std::string out;
  for (const std::string& line : lines) out += line + std::string(end);
  return out;
}
std::string Crlf(const std::vector<std::string>& lines) {
  return Lines(lines, "\r\n");
}
std::string Lf(const std::vector<std::string>& lines) {
  return Lines(lines, "\n");
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing " + path + ">";
  std::string bytes;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

// door32.sys's eleven lines: a telnet caller on `handle`, the host's
// software on line 4.
std::vector<std::string> Door32(const Visit& v, const std::string& handle,
                                std::string_view software) {
  return {"2",
          handle,
          "38400",
          std::string(software),
          std::to_string(v.caller.number),
          v.caller.RealName(),
          v.caller.alias,
          "30",
          "60",
          "1",
          std::to_string(v.node)};
}

// DORINFO's twelve lines, the caller's names and the graphics line given.
std::vector<std::string> DorInfo(const Visit& v, const std::string& port,
                                 const std::string& graphics) {
  return {std::string(kBoard), "Sam",         "Sysop",      port,     "38400", "0",
          v.caller.first,      v.caller.last, "Duluth, MN", graphics, "30",    "60"};
}

// The first lines of DOOR.SYS, which the door does not read.
std::vector<std::string> DoorSys(const Visit& v) {
  return {"COM1:", "38400", "8", std::to_string(v.node), "38400",     "Y",
          "Y",     "Y",     "Y", v.caller.RealName(),    "Duluth, MN"};
}

// ENiGMA½: a drop directory per node, CR LF, and in it only the drop file
// the entry's dropFileType names (none without one): DORINFO<n>.DEF (0 for
// node 10, letters from 11) with the first word of the username in both
// name lines and 2 for ANSI, on line 4 COM1 for a socket door and, in the
// newer version, 0 for a stdio door; door32.sys with -1 for the handle and
// the board's name on line 4; DOOR.SYS.
void EnigmaFiles(const std::string& dir, const Visit& v, bool stdio) {
  const char node_char = v.node < 10    ? static_cast<char>('0' + v.node)
                         : v.node == 10 ? '0'
                                        : static_cast<char>('A' + v.node - 11);
  const std::string word = v.caller.first;  // the username "Carol Caller"
  if (v.drop_type == "DORINFO") {
    WriteFile(dir + "/DORINFO" + node_char + ".DEF",
              Crlf({std::string(kBoard), "sam", "sam", stdio ? "0" : "COM1", "57600", "0", word,
                    word, "Duluth, MN", "2", "30", "60"}));
  } else if (v.drop_type == "DOOR32") {
    // Line 2 is -1 in both io modes: the entries name the link in GRDV_COM1.
    WriteFile(dir + "/door32.sys", Crlf(Door32(v, "-1", kBoard)));
  } else if (v.drop_type == "DOOR") {
    WriteFile(dir + "/DOOR.SYS", Crlf(DoorSys(v)));
  }
}
void EnigmaStdioFiles(const std::string& dir, const Visit& v) {
  EnigmaFiles(dir, v, true);
}
void EnigmaSocketFiles(const std::string& dir, const Visit& v) {
  EnigmaFiles(dir, v, false);
}

// Synchronet, native: DORINFO<hex n>.DEF in the node directory, LF, the
// text upper-cased, line 4 COM1. Its EXITINFO.BBS is the test's own.
void SynchronetFiles(const std::string& dir, const Visit& v) {
  char name[32];
  std::snprintf(name, sizeof name, "/DORINFO%X.DEF", static_cast<unsigned>(v.node));
  std::vector<std::string> lines = DorInfo(v, "COM1", "1");
  for (std::string& line : lines) line = Upper(line);
  WriteFile(dir + name, Lf(lines));
}

// Mystic on Linux: the node's temp directory, LF; DORINFO1.DEF whatever
// the node, door32.sys with handle 0.
void MysticFiles(const std::string& dir, const Visit& v) {
  WriteFile(dir + "/DORINFO1.DEF", Lf(DorInfo(v, "COM1", "1")));
  WriteFile(dir + "/DOOR.SYS", Lf(DoorSys(v)));
  WriteFile(dir + "/door32.sys", Lf(Door32(v, "0", "Mystic BBS v1.12 A48")));
}

// Magicka: the node directory, CR LF; door32.sys with the socket.
void MagickaFiles(const std::string& dir, const Visit& v) {
  WriteFile(dir + "/door32.sys", Crlf(Door32(v, std::to_string(v.socket), "Magicka BBS")));
  WriteFile(dir + "/dorinfo1.def", Crlf(DorInfo(v, "COM1", "1")));
  WriteFile(dir + "/door.sys", Crlf(DoorSys(v)));
}

// WWIV 5.9 on Linux: the instance's temp directory; dorinfo1.def CR LF
// with the caller's first name alone, upper-cased; the rest LF, door32.sys
// saying local (comm type 0) with the time left in seconds on line 9.
void WwivFiles(const std::string& dir, const Visit& v) {
  WriteFile(dir + "/chain.txt", Lf({std::to_string(v.caller.number), v.caller.alias,
                                    v.caller.RealName(), "", "30", "0", "M", "0"}));
  std::vector<std::string> dorinfo = DorInfo(v, "COM1", "1");
  dorinfo[6] = Upper(v.caller.first);
  dorinfo[7] = "";
  WriteFile(dir + "/dorinfo1.def", Crlf(dorinfo));
  WriteFile(dir + "/door.sys", Lf(DoorSys(v)));
  std::vector<std::string> door32 = Door32(v, std::to_string(v.socket), "WWIV 5.9");
  door32[0] = "0";
  door32[8] = "3600";
  WriteFile(dir + "/door32.sys", Lf(door32));
}

// Talisman: door32.sys alone in the node's temp directory.
void TalismanFiles(const std::string& dir, const Visit& v) {
  WriteFile(dir + "/door32.sys", Crlf(Door32(v, std::to_string(v.socket), "Talisman v0.50")));
}

// Maximus: the node's directory, two hexadecimal digits; Dorinfo1.Def of 13
// lines with the names upper-cased; door32.sys with the socket on line 2,
// or 0 under a pseudo-terminal.
void MaximusFiles(const std::string& dir, const Visit& v) {
  std::vector<std::string> dorinfo = DorInfo(v, "COM1", "1");
  for (std::size_t name : {1, 2, 6, 7}) dorinfo[name] = Upper(dorinfo[name]);
  dorinfo.push_back("-1");
  WriteFile(dir + "/Dorinfo1.Def", Crlf(dorinfo));
  const std::string handle = v.socket >= 0 ? std::to_string(v.socket) : "0";
  WriteFile(dir + "/door32.sys", Crlf(Door32(v, handle, "Maximus 3.03")));
}

// Envy: a per-node temp directory, CR LF.
void EnvyFiles(const std::string& dir, const Visit& v) {
  WriteFile(dir + "/dorinfo1.def", Crlf(DorInfo(v, "COM1", "1")));
  WriteFile(dir + "/door32.sys", Crlf(Door32(v, "0", "Envy 0.9")));
}

// ---- The hosts ------------------------------------------------------------------------

// Where the host keeps the caller's record.
enum class Record {
  kExitInfo903,  // the 903-byte EXITINFO.BBS it writes and reads back
  kKept,         // none: the door's own, in GRDV_USERS
};

// How the host lets the door know the caller has gone.
enum class Goodbye {
  kSignal,  // it sends the door SIGHUP, then closes the link
  kClose,   // it closes the link
};

struct HostCase {
  const char* name;
  const char* host;   // setup's HOST
  const char* entry;  // the id of the entry setup prints for it
  Launch launch;
  Layout layout;
  int socket_fd;                                          // an inherited socket's number
  std::string (*dir)(int node);                           // the drop files' directory
  void (*files)(const std::string& dir, const Visit& v);  // what the host writes there
  std::string_view software;                              // "Returning to" this
  std::string_view enter;  // Enter as the caller's terminal and the host hand it over
  bool telnet;             // the door gets the caller's telnet stream
  bool framed;             // the caller gets every 255 doubled
  bool first_name_only;    // the drop file names the caller by an upper-cased first name
  Record record;
  Goodbye goodbye;
  std::string_view hang_up_log;  // the run log's end for a caller who hangs up
  bool removes_dir;              // the host deletes the drop directory after the run
  bool screen_seen;              // the local screen reaches the test
};

void PrintTo(const HostCase& h, std::ostream* os) {
  *os << h.name;
}

std::string EnigmaDir(int node) {
  return "enigma/drop/node" + std::to_string(node);
}
std::string SynchronetDir(int node) {
  return "sbbs/node" + std::to_string(node);
}
std::string MysticDir(int node) {
  return "mystic/temp" + std::to_string(node);
}
std::string MagickaDir(int node) {
  return "magicka/node" + std::to_string(node);  // as the launch script goes there
}
std::string WwivDir(int node) {
  return "wwiv/e/" + std::to_string(node) + "/temp";
}
std::string TalismanDir(int node) {
  return "talisman/temp/" + std::to_string(node);  // as the launch script goes there
}
std::string MaximusDir(int node) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(node));
  return std::string("max/") + hex;
}
std::string EnvyDir(int node) {
  return "envy/temp/node" + std::to_string(node);
}

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kCrNul("\r\0", 2);
constexpr std::string_view kCr = "\r";
constexpr std::string_view kStopSignal = "exit=1 stop signal reason=\"stop signal\"";
constexpr std::string_view kCarrierLost =
    "exit=1 carrier lost or link not opened reason=\"carrier lost or link not opened\"";

const HostCase kHosts[] = {
    {"EnigmaStdio", "enigma", "enigma-stdio", Launch::kArguments, Layout::kPty, -1, EnigmaDir,
     EnigmaStdioFiles, kBoard, kCrLf, false, false, false, Record::kKept, Goodbye::kSignal,
     kStopSignal, true, false},
    {"EnigmaSocket", "enigma", "enigma-socket", Launch::kArguments, Layout::kPtyBridge, -1,
     EnigmaDir, EnigmaSocketFiles, kBoard, kCrNul, false, false, false, Record::kKept,
     Goodbye::kSignal, kStopSignal, true, false},
    // Standard I/O passes the door's bytes on as they are: the door doubles
    // 255 itself, so the caller's telnet client gets it as one character.
    {"SynchronetStandardIo", "synchronet", "synchronet-stdio", Launch::kSynchronet,
     Layout::kPtyErrorRelay, -1, SynchronetDir, SynchronetFiles, "LAKESIDE RELAY BBS", kCrLf, false,
     true, false, Record::kExitInfo903, Goodbye::kClose, kStopSignal, false, false},
    {"SynchronetSocketIo", "synchronet", "synchronet-socket", Launch::kSynchronet,
     Layout::kSocketNull, 11, SynchronetDir, SynchronetFiles, "LAKESIDE RELAY BBS", kCr, false,
     false, false, Record::kExitInfo903, Goodbye::kClose, kCarrierLost, false, false},
    {"Mystic", "mystic", "mystic", Launch::kWords, Layout::kPty, -1, MysticDir, MysticFiles,
     "Mystic BBS v1.12 A48", kCrLf, false, false, false, Record::kKept, Goodbye::kClose,
     kStopSignal, false, false},
    {"Magicka", "magicka", "magicka", Launch::kShellNodeSocket, Layout::kSocketPipe, 8, MagickaDir,
     MagickaFiles, "Magicka BBS", kCrNul, true, true, false, Record::kKept, Goodbye::kClose,
     kCarrierLost, false, true},
    {"Wwiv", "wwiv", "wwiv", Launch::kBash, Layout::kSocketPipe, 6, WwivDir, WwivFiles, kBoard,
     kCrNul, true, true, true, Record::kKept, Goodbye::kClose, kCarrierLost, false, true},
    {"Talisman", "talisman", "talisman", Launch::kShellNodeSocket, Layout::kSocketPipe, 9,
     TalismanDir, TalismanFiles, "Talisman v0.50", kCrNul, true, true, false, Record::kKept,
     Goodbye::kClose, kCarrierLost, false, true},
    {"MaximusSocket", "maximus", "maximus", Launch::kShell, Layout::kSocketPipe, 10, MaximusDir,
     MaximusFiles, "Maximus 3.03", kCrLf, true, true, false, Record::kKept, Goodbye::kClose,
     kCarrierLost, false, true},
    {"MaximusPty", "maximus", "maximus", Launch::kShell, Layout::kPty, -1, MaximusDir, MaximusFiles,
     "Maximus 3.03", kCrLf, false, false, false, Record::kKept, Goodbye::kClose, kStopSignal, false,
     false},
    {"Envy", "envy", "envy", Launch::kWords, Layout::kPty, -1, EnvyDir, EnvyFiles, "Envy 0.9",
     kCrNul, false, false, false, Record::kKept, Goodbye::kClose, kStopSignal, false, false},
};

// What a telnet client sends first: it will not echo, and its window size.
constexpr std::string_view kTelnetHello(
    "\xFF\xFD\x01\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 15);

// ---- The records ---------------------------------------------------------------------------

constexpr std::size_t kExitInfo903Size = 903;

// Synchronet's QuickBBS EXITINFO.BBS: 903 bytes, arbitrary but for the
// phone numbers and the access flags, which sit where the 1493-byte record
// has them.
std::string SynchronetRecord(std::string_view voice, std::string_view data, std::uint8_t flags_a) {
  std::string bytes(kExitInfo903Size, '\0');
  std::mt19937 gen(903);
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  auto field = [&bytes](std::size_t at, std::string_view value) {
    bytes[at] = static_cast<char>(value.size());
    bytes.replace(at + 1, value.size(), value);
  };
  field(kVoicePhoneOffset, voice);
  field(kDataPhoneOffset, data);
  bytes[kAccessFlagsOffset] = static_cast<char>(flags_a);
  return bytes;
}

// A record the door keeps: 1493 bytes, blank but for what the caller gave.
struct KeptFields {
  std::string voice, data, handle, birth_date;
};
std::string KeptRecord(const KeptFields& f) {
  std::string bytes(kExitInfoSize, '\0');
  auto field = [&bytes](std::size_t at, const std::string& value) {
    bytes[at] = static_cast<char>(value.size());
    bytes.replace(at + 1, value.size(), value);
  };
  field(kVoicePhoneOffset, f.voice);
  field(kDataPhoneOffset, f.data);
  field(kHandleOffset, f.handle);
  field(kBirthDateOffset, f.birth_date);
  return bytes;
}

std::string KeptName(const Caller& c) {
  return "user-" + std::to_string(c.number) + ".bbs";
}

// The door's own USERSXI.BBS: a 253-byte record a handle, with the file
// name of its caller's record.
std::string KeptUsersXi(const std::vector<std::pair<std::string, Caller>>& entries) {
  std::string bytes;
  for (const auto& [handle, caller] : entries) {
    // The handle's room, then the owner's, then zeros.
    const std::string owner = KeptName(caller);
    std::string record(1, static_cast<char>(handle.size()));
    record += handle;
    record.resize(36, '\0');
    record += static_cast<char>(owner.size());
    record += owner;
    record.resize(253, '\0');
    bytes += record;
  }
  return bytes;
}

// ---- The dialogue ------------------------------------------------------------------------

const std::vector<std::string> kHandleScreen = {"Your handle\xFF is how the others know you."};
const std::vector<std::string> kBirthDateScreen = {"Your birth date, MM-DD-YY."};
// DPHONE.TXT; there is no VPHONE.TXT, so the built-in line tells of a bad
// voice number.
const std::vector<std::string> kDataPhoneScreen = {"Your data number\xFF is not one we can call."};

// What the caller is to see and type: the transcript grows with the door's
// output, and at each point where the door waits for the caller the keys
// are noted with the output expected up to there.
class Conversation {
 public:
  // `kept_line`: the local line that names the caller's record the door
  // keeps, or empty.
  Conversation(const HostCase& host, std::string_view config_dir, const std::string& kept_line)
      : host_(host), t_(false, true) {
    t_.LocalRaw(kFossilDetected);
    Banner(t_);
    ConfigEcho(t_, std::string(config_dir) + "\\", std::string(config_dir) + "\\");
    if (!kept_line.empty()) t_.LocalLine(kept_line);
    t_.SetColor(15);
    PhoneCheckHeader(t_);
  }

  // A stored number that fails; then replacements until one passes.
  void BadNumber(bool voice, std::string_view stored, const std::vector<std::string>& typed) {
    (voice ? VoiceLine : DataLine)(t_, stored);
    if (voice) {
      InvalidVoice(t_);
    } else {
      TextScreen(t_, 15, kDataPhoneScreen);
    }
    for (std::size_t i = 0; i < typed.size(); ++i) {
      if (i > 0) ListedNotice(t_);
      AttemptPrompt(t_);
      Keys(typed[i]);
      const std::string number = PhoneEditor(t_, typed[i]);
      t_.NewLine().Line(12, number).Text(14, "Is this correct? [Y,n]: ");
      Keys("Y");
      t_.Line(15, "Y");
    }
  }
  void GoodNumber(bool voice, std::string_view stored) {
    (voice ? VoiceLine : DataLine)(t_, stored);
  }
  void PhonesDone() { PhonesVerified(t_); }

  void HandleHeader() { HandleCheckHeader(t_); }
  void Stored(std::string_view handle) { StoredHandle(t_, handle); }
  // One handle typed and confirmed; `scan` when the door looks through a
  // USERSXI.BBS for it.
  void Handle(const std::string& typed, bool scan) {
    HandlePrompt(t_, &kHandleScreen);
    Keys(typed + std::string(host_.enter));
    HandleTyped(t_, Upper(typed));
    t_.NewLine().Line(12, Upper(typed)).Text(15, "Correct? [Y,n]:");
    Keys("Y");
    t_.Line(15, "Y");
    if (scan) HandleScan(t_);
  }
  void Refused() { HandleNotAllowed(t_); }
  void InUse() { HandleInUse(t_); }
  void HandleDone() { HandleStepEnd(t_); }

  void BirthDate(const std::string& typed) {
    BirthDateHeader(t_);
    BirthDatePrompt(t_, &kBirthDateScreen);
    Keys(typed);
    const std::string date = DateEditor(t_, typed);
    t_.NewLine().Line(12, date).Text(15, "Correct? [Y,n]:");
    Keys(std::string(host_.enter));  // Enter is yes
    t_.Line(15, "Y");
  }
  void StoredDate(std::string_view date) {
    BirthDateHeader(t_);
    StoredBirthDate(t_, date);
  }

  void End() { Closing(t_, host_.software); }

  // The caller's bytes as they arrive on the host's link.
  std::string Received() const { return host_.framed ? TelnetFramed(t_.caller()) : t_.caller(); }
  const std::string& Screen() const { return t_.screen(); }

  struct Exchange {
    std::string expected;  // all the caller has received when the door waits
    std::string keys;
  };
  const std::vector<Exchange>& exchanges() const { return exchanges_; }

 private:
  void Keys(std::string keys) { exchanges_.push_back({Received(), std::move(keys)}); }

  const HostCase& host_;
  Transcript t_;
  std::vector<Exchange> exchanges_;
};

// Plays the caller's side of `talk` from exchange `first` to before `last`.
void Converse(HostedDoor& door, const Conversation& talk, std::size_t first = 0,
              std::size_t last = ~std::size_t{0}) {
  const auto& exchanges = talk.exchanges();
  for (std::size_t i = first; i < exchanges.size() && i < last; ++i) {
    const Woke woke = door.WaitForCallerPrefix(exchanges[i].expected);
    if (woke != Woke::kSeen) door.Signal(SIGKILL);  // no wait for what will not come
    ASSERT_EQ(woke, Woke::kSeen) << "at exchange " << i << ": " << WokeName(woke)
                                 << "\nexpected: " << Escaped(exchanges[i].expected) << "\n"
                                 << door.Describe();
    door.Send(exchanges[i].keys);
  }
}

// ---- The fixture ------------------------------------------------------------------------

class HostsTest : public ::testing::TestWithParam<HostCase> {
 protected:
  HostsTest() : host_(GetParam()) {
    // The sysop's own lists and screens, written on Unix; setup makes the
    // rest of the home and keeps these. The sysop wants no VPHONE.TXT and
    // IPHONE.TXT: the door's built-in lines tell of those.
    root_.MakeDir("grendavo/ctl");
    ctl_ = root_.Path("grendavo/ctl");
    root_.Write("grendavo/ctl/PHONENUM.CTL", Lf({"900-"}));
    root_.Write("grendavo/ctl/TRASHCAN.CTL", Lf({"admin"}));
    root_.Write("grendavo/handle.txt", Lf(kHandleScreen));
    root_.Write("grendavo/bday.txt", Lf(kBirthDateScreen));
    root_.Write("grendavo/DPHONE.TXT", Lf(kDataPhoneScreen));
    std::vector<std::string> args = {"setup", host_.host, root_.Path("grendavo"), "--door",
                                     BinaryPath()};
    if (host_.launch == Launch::kShellNodeSocket) {
      const std::string dir = Dir(1);
      args.insert(args.end(), {"--nodes", dir.substr(0, dir.rfind('/'))});
    }
    entry_ = SetupEntry(RunRecordTool(args), host_.entry);
    fs::remove(root_.Path("grendavo/VPHONE.TXT"));
    fs::remove(root_.Path("grendavo/IPHONE.TXT"));
  }

  // ENiGMA½'s dropFileType: the only drop file it writes.
  std::string DropType() const {
    for (const std::string& line : entry_) {
      const std::size_t at = line.find("dropFileType: ");
      if (at != std::string::npos) return line.substr(at + std::strlen("dropFileType: "));
    }
    return "";
  }

  std::string Dir(int node) const { return root_.Path(host_.dir(node)); }

  // The host prepares the call and starts the door from its entry.
  std::unique_ptr<HostedDoor> Call(const Caller& caller, int node) {
    auto door = std::make_unique<HostedDoor>(host_.layout, host_.socket_fd);
    const Visit visit{caller, node, door->socket(), DropType()};
    const std::string dir = Dir(node);
    fs::create_directories(dir);
    host_.files(dir, visit);
    Expansion x;
    // Each host's own spelling; those of a node directory with their
    // trailing slash where the host gives one.
    const std::string socket = std::to_string(door->socket());
    x.placeholders = {{"{dropFileDir}", dir}, {"{srvPort}", std::to_string(door->port())},
                      {"%n", dir + "/"},      {"%h", socket},
                      {"%P", dir + "/"},      {"%I", dir + "/"},
                      {"%H", socket},         {"NODEDIR", dir}};
    x.node = node;
    x.socket = door->socket();
    const std::vector<std::string> argv = HostArgv(host_.launch, entry_, x);
    door->Start(argv, root_.path(), Environment());
    if (host_.telnet) door->Send(kTelnetHello);
    return door;
  }

  // What the host does after the run.
  void Leave(int node) {
    if (host_.removes_dir) fs::remove_all(Dir(node));
  }

  std::vector<std::string> Environment() const {
    std::string bin = BinaryPath();
    bin.resize(bin.rfind('/'));
    std::vector<std::string> env = {"PATH=" + bin + ":/usr/bin:/bin", "LC_ALL=C", "TZ=UTC"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    return env;
  }

  // A conversation with `caller`, whose record the door keeps is new or
  // found.
  Conversation Talk(const Caller& caller, bool new_record = true) const {
    std::string kept_line;
    if (host_.record == Record::kKept) {
      kept_line = "\xFE Caller's record     = " + root_.Path("grendavo/users/" + KeptName(caller)) +
                  (new_record ? " (new)" : "");
    }
    return Conversation(host_, ctl_, kept_line);
  }

  std::string Kept(const Caller& c) const {
    return ReadFile(root_.Path("grendavo/users/" + KeptName(c)));
  }
  std::string KeptHandles() const { return ReadFile(root_.Path("grendavo/users/USERSXI.BBS")); }

  // The run log's lines, each without its date and time.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    const std::string log = root_.Read("grendavo/grendavo.log");
    const std::size_t kWhen = std::string("2026-12-23 21:14:03").size();
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(
          log.substr(at + std::min(kWhen, end - at), end - at - std::min(kWhen, end - at)));
    }
    return lines;
  }
  std::string LogLine(int node, const Caller& c, std::string_view rest) const {
    const std::string name = host_.first_name_only                  ? Upper(c.first)
                             : host_.record == Record::kExitInfo903 ? Upper(c.RealName())
                                                                    : c.RealName();
    return " node=\"" + Dir(node) + "\" caller=\"" + name + "\" " + std::string(rest);
  }

  void ExpectRun(HostedDoor& door, const Conversation& talk, int code) {
    EXPECT_EQ(door.Finish(), code) << door.Describe();
    EXPECT_EQ(door.caller(), talk.Received()) << door.Describe();
    if (host_.screen_seen) {
      EXPECT_EQ(door.screen(), talk.Screen());
    }
  }

  const HostCase& host_;
  NodeDir root_;  // the sysop's /bbs
  std::string ctl_;
  std::vector<std::string> entry_;  // what setup printed for the host
};

// ---- A whole call -----------------------------------------------------------------------------

// The first call of a caller whose record the door keeps: every step asks.
// A banned number, a refused handle, then what passes.
void FirstCall(Conversation& talk) {
  talk.BadNumber(true, "", {"9005550100", "2185550142"});
  talk.BadNumber(false, "", {"2185550177"});
  talk.PhonesDone();
  talk.HandleHeader();
  talk.Handle("admin", false);
  talk.Refused();
  talk.Handle("starfire", true);
  talk.HandleDone();
  talk.BirthDate("051762");
  talk.End();
}

// Another caller's first call once Carol has Starfire: asked everything,
// Starfire is taken and Night Owl is chosen.
void FirstCallWithStarfireTaken(Conversation& talk) {
  talk.BadNumber(true, "", {"6125550100"});
  talk.BadNumber(false, "", {"6125550111"});
  talk.PhonesDone();
  talk.HandleHeader();
  talk.Handle("starfire", true);
  talk.InUse();
  talk.Handle("night owl", true);
  talk.HandleDone();
  talk.BirthDate("123199");
  talk.End();
}

TEST_P(HostsTest, ACallersWholeDialogue) {
  AvoidMidnight();
  if (host_.record == Record::kExitInfo903) {
    // Synchronet's record: the voice number passes, the data number is
    // short, A1 and A3 are set. Its record has no handle or birth date.
    fs::create_directories(Dir(10));
    const std::string record = SynchronetRecord("218-555-0142", "218-555-017", 0x05);
    WriteFile(Dir(10) + "/EXITINFO.BBS", record);
    auto door = Call(kCarol, 10);
    Conversation talk = Talk(kCarol);
    talk.GoodNumber(true, "218-555-0142");
    talk.BadNumber(false, "218-555-017", {"2185550177"});
    talk.PhonesDone();
    talk.End();
    Converse(*door, talk);
    ExpectRun(*door, talk, 0);
    // In place, its size kept: the new data number, A1 cleared, every other
    // byte as the host wrote it; that is what "modify user data" reads.
    std::string want = record;
    want[kDataPhoneOffset] = 12;
    want.replace(kDataPhoneOffset + 1, 12, "218-555-0177");
    want[kAccessFlagsOffset] = 0x04;
    EXPECT_EQ(ReadFile(Dir(10) + "/EXITINFO.BBS"), want);
    EXPECT_EQ(Log(), std::vector<std::string>{LogLine(10, kCarol,
                                                      "changed=data-phone cleared=A1 exit=0 "
                                                      "normal end")});
    return;
  }
  auto door = Call(kCarol, 1);
  Conversation talk = Talk(kCarol);
  FirstCall(talk);
  Converse(*door, talk);
  ExpectRun(*door, talk, 0);
  EXPECT_EQ(Kept(kCarol), KeptRecord({"218-555-0142", "218-555-0177", "Starfire", "05-17-62"}));
  EXPECT_EQ(KeptHandles(), KeptUsersXi({{"Starfire", kCarol}}));
  EXPECT_EQ(Log(), std::vector<std::string>{
                       LogLine(1, kCarol,
                               "changed=voice-phone,data-phone,handle:\"Starfire\",birth-date "
                               "cleared=none exit=0 normal end")});
  Leave(1);
}

// The exchange at which the caller is asked for a handle the first time.
std::size_t HandleAsked(const Conversation& talk) {
  const auto& exchanges = talk.exchanges();
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    if (exchanges[i].keys.rfind("admin", 0) == 0) return i;
  }
  return exchanges.size();
}

TEST_P(HostsTest, TheNextCallersOnTheNode) {
  AvoidMidnight();
  if (host_.record == Record::kExitInfo903) {
    // The host writes each caller's record afresh: Dave's numbers pass and
    // his A1 is cleared; nothing of the caller before him is there.
    fs::create_directories(Dir(10));
    const std::string record = SynchronetRecord("612-555-0100", "612-555-0111", 0xFF);
    for (const Caller& caller : {kCarol, kDave}) {
      WriteFile(Dir(10) + "/EXITINFO.BBS", record);
      auto door = Call(caller, 10);
      Conversation talk = Talk(caller);
      talk.GoodNumber(true, "612-555-0100");
      talk.GoodNumber(false, "612-555-0111");
      talk.PhonesDone();
      talk.End();
      ExpectRun(*door, talk, 0);
      std::string want = record;
      want[kAccessFlagsOffset] = '\xFE';
      EXPECT_EQ(ReadFile(Dir(10) + "/EXITINFO.BBS"), want);
      // Modify user data: the host takes the flags and deletes the file.
      fs::remove(Dir(10) + "/EXITINFO.BBS");
    }
    return;
  }
  {
    auto door = Call(kCarol, 1);
    Conversation talk = Talk(kCarol);
    FirstCall(talk);
    Converse(*door, talk);
    ExpectRun(*door, talk, 0);
    Leave(1);
  }
  {
    // Dave's own first call: asked everything; Carol's handle is taken.
    auto door = Call(kDave, 1);
    Conversation talk = Talk(kDave);
    FirstCallWithStarfireTaken(talk);
    Converse(*door, talk);
    ExpectRun(*door, talk, 0);
    Leave(1);
  }
  {
    // Carol again: what she gave is shown, nothing is asked or written.
    auto door = Call(kCarol, 1);
    Conversation talk = Talk(kCarol, false);
    talk.GoodNumber(true, "218-555-0142");
    talk.GoodNumber(false, "218-555-0177");
    talk.PhonesDone();
    talk.HandleHeader();
    talk.Stored("Starfire");
    talk.HandleDone();
    talk.StoredDate("05-17-62");
    talk.End();
    ExpectRun(*door, talk, 0);
    Leave(1);
  }
  EXPECT_EQ(Kept(kCarol), KeptRecord({"218-555-0142", "218-555-0177", "Starfire", "05-17-62"}));
  EXPECT_EQ(Kept(kDave), KeptRecord({"612-555-0100", "612-555-0111", "Night Owl", "12-31-99"}));
  EXPECT_EQ(KeptHandles(), KeptUsersXi({{"Starfire", kCarol}, {"Night Owl", kDave}}));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], LogLine(1, kDave,
                            "changed=voice-phone,data-phone,handle:\"Night Owl\",birth-date "
                            "cleared=none exit=0 normal end"));
  EXPECT_EQ(log[2], LogLine(1, kCarol, "changed=none cleared=none exit=0 normal end"));
}

TEST_P(HostsTest, ACallerWhoHangsUp) {
  AvoidMidnight();
  const int node = host_.record == Record::kExitInfo903 ? 10 : 1;
  std::string record;
  Conversation talk = Talk(kCarol);
  std::size_t at = 0;
  if (host_.record == Record::kExitInfo903) {
    // Gone at the data number's prompt: the record stays as it was, A1
    // still set, so the host still sees a caller to screen.
    fs::create_directories(Dir(node));
    record = SynchronetRecord("218-555-0142", "218-555-017", 0x05);
    WriteFile(Dir(node) + "/EXITINFO.BBS", record);
    talk.GoodNumber(true, "218-555-0142");
    talk.BadNumber(false, "218-555-017", {"2185550177"});
  } else {
    // Gone at the handle prompt: the phone numbers were written when their
    // step ended; no handle and no birth date.
    FirstCall(talk);
    at = HandleAsked(talk);
  }
  auto door = Call(kCarol, node);
  Converse(*door, talk, 0, at);
  const std::string seen = talk.exchanges()[at].expected;
  ASSERT_EQ(door->WaitForCallerPrefix(seen), Woke::kSeen) << door->Describe();
  // A host that signals the door closes the link once the door has ended.
  if (host_.goodbye == Goodbye::kSignal) {
    door->Signal(SIGHUP);
  } else {
    door->HangUp();
  }
  EXPECT_EQ(door->Finish(), 1) << door->Describe();
  door->HangUp();
  EXPECT_EQ(door->caller(), seen);
  if (host_.record == Record::kExitInfo903) {
    EXPECT_EQ(ReadFile(Dir(node) + "/EXITINFO.BBS"), record);
    EXPECT_EQ(Log(),
              std::vector<std::string>{LogLine(
                  node, kCarol, "changed=none cleared=none " + std::string(host_.hang_up_log))});
  } else {
    EXPECT_EQ(Kept(kCarol), KeptRecord({"218-555-0142", "218-555-0177", "", ""}));
    EXPECT_EQ(Log(),
              std::vector<std::string>{LogLine(node, kCarol,
                                               "changed=voice-phone,data-phone cleared=none " +
                                                   std::string(host_.hang_up_log))});
  }
  Leave(node);
}

// A host whose drop file names the caller by a first name alone (WWIV's
// dorinfo1.def): two callers named Carol each get their own record, named
// by the user number door32.sys gives beside it.
// Only the hosts whose drop file names the caller by a first name alone.
class FirstNameHostsTest : public HostsTest {};

TEST_P(FirstNameHostsTest, TwoCallersOfOneFirstName) {
  AvoidMidnight();
  const Caller other_carol{31, "Carol", "Cobb", "Cece"};
  {
    auto door = Call(kCarol, 1);
    Conversation talk = Talk(kCarol);
    FirstCall(talk);
    Converse(*door, talk);
    ExpectRun(*door, talk, 0);
  }
  {
    auto door = Call(other_carol, 1);
    Conversation talk = Talk(other_carol);
    FirstCallWithStarfireTaken(talk);
    Converse(*door, talk);
    ExpectRun(*door, talk, 0);
  }
  EXPECT_EQ(Kept(kCarol), KeptRecord({"218-555-0142", "218-555-0177", "Starfire", "05-17-62"}));
  EXPECT_EQ(Kept(other_carol),
            KeptRecord({"612-555-0100", "612-555-0111", "Night Owl", "12-31-99"}));
}

// The exchange after the caller confirmed `handle` the first time.
std::size_t AfterConfirming(const Conversation& talk, std::string_view handle) {
  const auto& exchanges = talk.exchanges();
  for (std::size_t i = 0; i + 1 < exchanges.size(); ++i) {
    if (exchanges[i].keys.rfind(handle, 0) == 0) return i + 2;
  }
  return exchanges.size();
}

TEST_P(HostsTest, TwoNodesAtOnceChooseOneHandle) {
  AvoidMidnight();
  if (host_.record == Record::kExitInfo903) {
    // No handle in Synchronet's record: two nodes at once, each its own
    // node directory, DORINFOA.DEF and DORINFOB.DEF, and its own record.
    const std::string record = SynchronetRecord("612-555-0100", "612-555-0111", 0x01);
    std::vector<std::unique_ptr<HostedDoor>> doors;
    for (int node : {10, 11}) {
      fs::create_directories(Dir(node));
      WriteFile(Dir(node) + "/EXITINFO.BBS", record);
      doors.push_back(Call(node == 10 ? kCarol : kDave, node));
    }
    Conversation talk = Talk(kCarol);
    talk.GoodNumber(true, "612-555-0100");
    talk.GoodNumber(false, "612-555-0111");
    talk.PhonesDone();
    talk.End();
    for (auto& door : doors) ExpectRun(*door, talk, 0);
    std::string want = record;
    want[kAccessFlagsOffset] = 0;
    for (int node : {10, 11}) EXPECT_EQ(ReadFile(Dir(node) + "/EXITINFO.BBS"), want);
    return;
  }
  // Carol on node 1 and Dave on node 2 both want Starfire. The test holds
  // the lock of the door's USERSXI.BBS until both doors wait for it with
  // the handle confirmed, so they choose at the very same moment; the one
  // that gets the lock first has it, the other is told it is in use.
  const std::string usersxi = root_.Path("grendavo/users/USERSXI.BBS");
  WriteFile(usersxi, "");
  const int held = open(usersxi.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  struct Side {
    Caller caller;
    int node;
    std::unique_ptr<HostedDoor> door;
    std::unique_ptr<Conversation> wins, loses;
  };
  Side sides[2] = {{kCarol, 1, nullptr, nullptr, nullptr}, {kDave, 2, nullptr, nullptr, nullptr}};
  for (Side& side : sides) {
    for (bool wins : {true, false}) {
      auto talk = std::make_unique<Conversation>(Talk(side.caller));
      talk->BadNumber(true, "", {"6125550100"});
      talk->BadNumber(false, "", {"6125550111"});
      talk->PhonesDone();
      talk->HandleHeader();
      talk->Handle("starfire", true);
      if (!wins) {
        talk->InUse();
        talk->Handle("night owl", true);
      }
      talk->HandleDone();
      talk->BirthDate("010170");
      talk->End();
      (wins ? side.wins : side.loses) = std::move(talk);
    }
    side.door = Call(side.caller, side.node);
  }
  const std::size_t split = AfterConfirming(*sides[0].wins, "starfire");
  for (Side& side : sides) {
    Converse(*side.door, *side.wins, 0, split);
    if (HasFatalFailure()) return;
  }
  for (Side& side : sides) {
    EXPECT_EQ(side.door->WaitForCaller("Scanning for duplicate handles..."), Woke::kSeen)
        << side.door->Describe();
  }
  for (Side& side : sides) {
    ASSERT_TRUE(e2etest::UntilWaitingForTheLock(side.door->pid(), usersxi))
        << "a door does not wait for the lock";
  }
  close(held);

  int losers = 0;
  for (Side& side : sides) {
    std::size_t which = 0;
    const Woke woke =
        side.door->WaitForCallerAny({"already in use", "Checking for birth date"}, 0, &which);
    ASSERT_EQ(woke, Woke::kSeen) << side.door->Describe();
    const bool lost = which == 0;
    losers += lost ? 1 : 0;
    Conversation& talk = lost ? *side.loses : *side.wins;
    Converse(*side.door, talk, split);
    if (HasFatalFailure()) return;
    ExpectRun(*side.door, talk, 0);
  }
  EXPECT_EQ(losers, 1);
  // The handles where each door put it: the first to get the lock wrote the
  // first record.
  const bool carol_won = sides[1].door->caller().find("already in use") != std::string::npos;
  const Caller& winner = carol_won ? kCarol : kDave;
  const Caller& loser = carol_won ? kDave : kCarol;
  EXPECT_EQ(KeptHandles(), KeptUsersXi({{"Starfire", winner}, {"Night Owl", loser}}));
  EXPECT_EQ(Kept(winner), KeptRecord({"612-555-0100", "612-555-0111", "Starfire", "01-01-70"}));
  EXPECT_EQ(Kept(loser), KeptRecord({"612-555-0100", "612-555-0111", "Night Owl", "01-01-70"}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostsTest, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<HostCase> FirstNameOnlyHosts() {
  std::vector<HostCase> hosts;
  for (const HostCase& h : kHosts) {
    if (h.first_name_only) hosts.push_back(h);
  }
  return hosts;
}

INSTANTIATE_TEST_SUITE_P(Hosts, FirstNameHostsTest, ::testing::ValuesIn(FirstNameOnlyHosts()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

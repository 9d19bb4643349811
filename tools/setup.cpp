// grdv-record setup HOST DIR: makes the door's home DIR (GRDV.CFG, ctl/
// with an empty PHONENUM.CTL, users/, the text screens), never overwriting
// a file that is there, and prints the host's door entry with the paths
// filled in: the host's own placeholders, every setting the host needs, and
// a command line that fits the host's field. Where the whole line would
// not fit, a short launch script in the home holds the settings and the
// entry calls that, as DOS boards ran a door through a batch file.
#include "setup.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/file_io.h"
#include "text_screens.h"

namespace {

constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kFileProblem = 2;

// The existence test of the door sees 79 characters of a name: the
// directory of GRDV.CFG's first line, with its trailing separator, must
// leave room for "PHONENUM.CTL".
constexpr std::size_t kCtlDirMax = 67;
// A caller's record path in GRDV_USERS must fit the door's 255 characters
// with the longest record name; the door's own advice is 140.
constexpr std::size_t kUsersDirMax = 140;
// Where a host's documentation gives no limit of its command field.
constexpr std::size_t kUnknownLimit = 78;

[[noreturn]] void Fail(int status, const std::string& message) {
  std::cout.flush();
  std::cerr << "grdv-record: setup: " << message << '\n';
  std::exit(status);
}

// ---- The hosts ------------------------------------------------------------------

// How the host turns its entry into the door's process.
enum class Run {
  kWords,      // a command line split at blanks, no shell
  kShell,      // a command line run through /bin/sh -c (or bash)
  kAppended,   // a command the host runs with the node and socket appended
  kArguments,  // a command and a list of arguments (ENiGMA½)
};

struct Setting {
  const char* label;
  const char* value;
};

struct Entry {
  const char* id;     // the entry's name in the output, "synchronet-stdio"
  const char* host;   // the HOST argument
  const char* title;  // "Synchronet, Standard I/O"
  std::size_t limit;  // the longest command line the host's field takes
  Run run;
  // The host's placeholder for the directory of its drop files, and for
  // the caller's socket or port; kAppended hosts give the node number and
  // the socket as the last two arguments instead.
  const char* dir_placeholder;
  const char* socket_placeholder;
  // kAppended: the node's directory under --nodes, "$1" the node number.
  const char* node_dir;
  // GRDV_COM1, "@" standing for the socket or port; nullptr: not set.
  const char* link;
  const char* drop_file;  // GRDV_DROPFILE, or nullptr
  bool users;             // GRDV_USERS: the host writes no EXITINFO.BBS
  bool user_number;       // GRDV_USERNUMBER=door32.sys beside a DORINFO file
  bool screen_none;       // GRDV_SCREEN=none
  const char* params;
  const char* where;  // where in the host's setup the entry goes
  std::vector<Setting> settings;
  std::vector<const char*> notes;
};

const char* const kKeepParams = "- /H /B";

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"enigma-stdio",
       "enigma",
       "ENiGMA\xC2\xBD, io stdio",
       kUnknownLimit,
       Run::kArguments,
       "{dropFileDir}",
       nullptr,
       nullptr,
       "stdio",
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the menu file (menu.hjson), a menu entry:",
       {},
       {"ENiGMA\xC2\xBD writes only the drop file dropFileType names.",
        "Give the entry no env of its own: one replaces the whole environment."}},
      {"enigma-socket",
       "enigma",
       "ENiGMA\xC2\xBD, io socket",
       kUnknownLimit,
       Run::kArguments,
       "{dropFileDir}",
       "{srvPort}",
       nullptr,
       "tcp:127.0.0.1:@,raw",
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the menu file (menu.hjson), a menu entry:",
       {},
       {"ENiGMA\xC2\xBD writes only the drop file dropFileType names.",
        "Its door server listens on every interface for the run: keep the",
        "port range behind a firewall; the door connects to 127.0.0.1."}},
      {"synchronet-stdio",
       "synchronet",
       "Synchronet, Standard I/O",
       100,
       Run::kWords,
       "%n",
       nullptr,
       nullptr,
       "stdio,telnet-out",
       nullptr,
       false,
       false,
       true,
       "A1",
       "In SCFG, External Programs > Online Programs (Doors), a program:",
       {{"Native Executable/Script", "Yes"},
        {"I/O Method", "Standard I/O"},
        {"Use Shell or New Context", "No"},
        {"Modify User Data", "Yes"},
        {"BBS Drop File Type", "RBBS/QuickBBS DORINFO#.DEF"},
        {"Place Drop File In", "Node Directory"}},
       {"Synchronet relays the door's standard error to the caller: the",
        "local screen goes nowhere (GRDV_SCREEN=none); the run log tells."}},
      {"synchronet-socket",
       "synchronet",
       "Synchronet, Socket I/O",
       100,
       Run::kWords,
       "%n",
       "%h",
       nullptr,
       "fd:@,raw",
       nullptr,
       false,
       false,
       false,
       "A1",
       "In SCFG, External Programs > Online Programs (Doors), a program:",
       {{"Native Executable/Script", "Yes"},
        {"I/O Method", "Socket"},
        {"Use Shell or New Context", "No"},
        {"Modify User Data", "Yes"},
        {"BBS Drop File Type", "RBBS/QuickBBS DORINFO#.DEF"},
        {"Place Drop File In", "Node Directory"}},
       {}},
      {"mystic",
       "mystic",
       "Mystic",
       kUnknownLimit,
       Run::kWords,
       "%P",
       nullptr,
       nullptr,
       nullptr,
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the menu editor, a command that runs a door:",
       {{"Drop file", "DOOR32.SYS (handle 0: the node's terminal)"}},
       {}},
      {"magicka",
       "magicka",
       "Magicka",
       kUnknownLimit,
       Run::kAppended,
       nullptr,
       nullptr,
       "node$1",
       "fd:@",
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In doors.ini, a door (Magicka adds the node and the socket):",
       {{"Stdio", "false"}},
       {}},
      {"wwiv",
       "wwiv",
       "WWIV",
       78,
       Run::kShell,
       "%I",
       "%H",
       nullptr,
       "fd:@",
       "dorinfo1.def",
       true,
       true,
       false,
       kKeepParams,
       "In //CHEDIT, a chain:",
       {{"Exec mode", "DOOR32 (Socket)"}, {"ANSI", "Optional"}},
       {"WWIV's door32.sys says local on Unix: the door reads dorinfo1.def,",
        "and door32.sys's line 5 (the user number) names the caller's record."}},
      {"talisman",
       "talisman",
       "Talisman",
       kUnknownLimit,
       Run::kAppended,
       nullptr,
       nullptr,
       "$1",
       "fd:@",
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the door's configuration, the script (called as: script NODE SOCKET):",
       {},
       {}},
      {"maximus",
       "maximus",
       "Maximus",
       kUnknownLimit,
       Run::kShell,
       "NODEDIR",
       nullptr,
       nullptr,
       nullptr,
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the door's menu option (run through /bin/sh -c):",
       {},
       {"NODEDIR: write Maximus's placeholder of the node's directory there.",
        "door32.sys line 2 gives the link: 0 the terminal, 3 or more the socket."}},
      {"envy",
       "envy",
       "Envy",
       kUnknownLimit,
       Run::kWords,
       "NODEDIR",
       nullptr,
       nullptr,
       "stdio",
       "door32.sys",
       true,
       false,
       false,
       kKeepParams,
       "In the door's configuration:",
       {},
       {"NODEDIR: write Envy's placeholder of the node's temp directory there."}},
  };
  return entries;
}

// The hosts in the order of the entries, each once.
std::vector<std::string> HostNames() {
  std::vector<std::string> names;
  for (const Entry& e : Entries()) {
    if (names.empty() || names.back() != e.host) names.push_back(e.host);
  }
  return names;
}

// ---- Paths ------------------------------------------------------------------------

// The characters a path may have here: it goes unquoted into command lines
// that hosts split at blanks or hand to a shell.
bool PlainPath(std::string_view path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == '@' ||
                       c == ',';
    if (!plain) return false;
  }
  return true;
}

// `path` made absolute and without "." or ".." parts or doubled slashes.
std::string Absolute(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) Fail(kFileProblem, "cannot tell the current directory");
    whole = std::string(cwd) + "/" + whole;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= whole.size()) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The grendavo beside this grdv-record: they are installed together.
std::string DoorBesideTool() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/')) + "/grendavo";
}

// ---- The home -------------------------------------------------------------------------

struct Report {
  std::vector<std::string> lines;
  void Add(const std::string& what, const std::string& path, const std::string& why = "") {
    lines.push_back("  " + what + " " + path + (why.empty() ? "" : " (" + why + ")"));
  }
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path, Report& report) {
  if (IsDirectory(path)) {
    report.Add("kept", path + "/");
    return;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    Fail(kFileProblem, path + ": cannot make the directory: " + std::strerror(errno));
  }
  report.Add("made", path + "/");
}

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

enum class Made { kMade, kKept, kKeptDiffers };

// Writes `bytes` into a new file `path`, whole under its name (as
// grdv-record create does); a file of that name, whatever it holds, is
// kept as it is. The test and the making are one step, so a file made
// meanwhile is never overwritten either.
Made MakeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const platform::FileError error =
      platform::posix::HostCreateWhole(path.c_str(), bytes.data(), bytes.size(), mode);
  if (error == platform::FileError::kExists) {
    return ReadWhole(path) == bytes ? Made::kKept : Made::kKeptDiffers;
  }
  if (error == platform::FileError::kAccessDenied) {
    Fail(kFileProblem, path + ": cannot create: permission denied");
  }
  if (error != platform::FileError::kNone) Fail(kFileProblem, path + ": cannot create it on disk");
  return Made::kMade;
}

void MakeFileReported(const std::string& path, std::string_view bytes, mode_t mode, Report& report,
                      const std::string& why = "") {
  switch (MakeFile(path, bytes, mode)) {
    case Made::kMade:
      report.Add("made", path, why);
      break;
    case Made::kKept:
      report.Add("kept", path);
      break;
    case Made::kKeptDiffers:
      report.Add("kept", path, "there already, not as setup writes it; not overwritten");
      break;
  }
}

// ---- Command lines ----------------------------------------------------------------------

struct Plan {
  std::string home;
  std::string door;
  std::string nodes;  // --nodes, for kAppended hosts
};

std::string Substituted(const char* text, const std::string& with) {
  std::string out = text;
  std::size_t at = out.find('@');
  if (at != std::string::npos) out.replace(at, 1, with);
  return out;
}

// The door's settings as NAME=value words; `dir` and `socket` as the line
// or the script names them.
std::vector<std::string> SettingWords(const Entry& e, const Plan& p, const std::string& socket) {
  std::vector<std::string> words;
  if (e.link != nullptr) words.push_back("GRDV_COM1=" + Substituted(e.link, socket));
  if (e.screen_none) words.push_back("GRDV_SCREEN=none");
  if (e.drop_file != nullptr) words.push_back(std::string("GRDV_DROPFILE=") + e.drop_file);
  if (e.user_number) words.push_back("GRDV_USERNUMBER=door32.sys");
  words.push_back("GRDV_HOME=" + p.home);
  if (e.users) words.push_back("GRDV_USERS=" + p.home + "/users");
  words.push_back("GRDV_LOG=" + p.home + "/grendavo.log");
  return words;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The node's directory of a kAppended host, "$1" the node number.
std::string AppendedNodeDir(const Entry& e, const Plan& p) {
  return p.nodes + "/" + e.node_dir;
}

// The whole entry in one command (or argument list), no script.
std::vector<std::string> DirectWords(const Entry& e, const Plan& p) {
  std::vector<std::string> words;
  if (e.run == Run::kAppended) {
    std::string inner = "cd " + AppendedNodeDir(e, p) + " &&";
    for (const std::string& w : SettingWords(e, p, "$2")) inner += " " + w;
    inner += " exec " + p.door + " " + e.params;
    return {"/bin/sh", "-c", "'" + inner + "'", "sh"};
  }
  if (e.run == Run::kShell) words.push_back("exec");
  words.insert(words.end(), {"/usr/bin/env", "-C", e.dir_placeholder});
  const std::string socket = e.socket_placeholder != nullptr ? e.socket_placeholder : "";
  for (const std::string& w : SettingWords(e, p, socket)) words.push_back(w);
  words.push_back(p.door);
  for (const std::string& w : Split(e.params)) words.push_back(w);
  return words;
}

std::string ScriptPath(const Entry& e, const Plan& p) {
  return p.home + "/" + e.id;
}

// The entry when it calls the launch script.
std::vector<std::string> ScriptWords(const Entry& e, const Plan& p) {
  std::vector<std::string> words;
  if (e.run == Run::kShell) words.push_back("exec");
  words.push_back(ScriptPath(e, p));
  if (e.run == Run::kAppended) return words;
  words.push_back(e.dir_placeholder);
  if (e.socket_placeholder != nullptr) words.push_back(e.socket_placeholder);
  return words;
}

std::string Joined(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string line;
  for (std::size_t i = from; i < words.size(); ++i) line += (line.empty() ? "" : " ") + words[i];
  return line;
}

// ENiGMA½'s entry block: each argument on a line of its own.
std::vector<std::string> EnigmaBlock(const Entry& e, const std::vector<std::string>& words) {
  std::vector<std::string> block = {
      "  doorGrendavo: {",      "    desc: Grendavo",   "    module: abracadabra",
      "    config: {",          "      name: Grendavo", "      dropFileType: DOOR32",
      "      cmd: " + words[0], "      args: [",
  };
  for (std::size_t i = 1; i < words.size(); ++i) block.push_back("        \"" + words[i] + "\"");
  block.push_back("      ]");
  block.push_back(std::string("      io: ") +
                  (e.socket_placeholder != nullptr ? "socket" : "stdio"));
  block.push_back("      # nodeMax: N would cap the nodes in the door at once; none needed");
  block.push_back("    }");
  block.push_back("  }");
  return block;
}

// The longest line the host must take: the command line, or each line of
// an entry block.
std::size_t Longest(const Entry& e, const std::vector<std::string>& words) {
  if (e.run != Run::kArguments) return Joined(words).size();
  std::size_t longest = 0;
  for (const std::string& line : EnigmaBlock(e, words)) longest = std::max(longest, line.size());
  return longest;
}

std::string ScriptText(const Entry& e, const Plan& p, const std::vector<std::string>& calls) {
  std::string text = "#!/bin/sh\n";
  text += std::string("# grendavo for ") + e.title + ", made by grdv-record setup.\n";
  text += "# The host runs it as: " + Joined(calls) + "\n";
  const bool appended = e.run == Run::kAppended;
  text += "cd " + (appended ? AppendedNodeDir(e, p) : std::string("\"$1\"")) + " || exit 1\n";
  for (const std::string& w : SettingWords(e, p, "$2")) {
    const std::size_t eq = w.find('=');
    text += "export " + w.substr(0, eq + 1) + "\"" + w.substr(eq + 1) + "\"\n";
  }
  text += "exec " + p.door + " " + e.params + "\n";
  return text;
}

// ---- The output -------------------------------------------------------------------------------

void PrintEntry(const Entry& e, const std::vector<std::string>& words) {
  std::cout << "\n[" << e.id << "] " << e.title << "\n" << e.where << "\n";
  if (e.run == Run::kArguments) {
    for (const std::string& line : EnigmaBlock(e, words)) std::cout << line << "\n";
  } else {
    std::size_t width = std::string("Command line").size();
    for (const Setting& s : e.settings) width = std::max(width, std::strlen(s.label));
    auto field = [width](const std::string& label, const std::string& value) {
      std::cout << "  " << label << ":" << std::string(width - label.size() + 2, ' ') << value
                << "\n";
    };
    field("Command line", Joined(words));
    for (const Setting& s : e.settings) field(s.label, s.value);
  }
  for (const char* note : e.notes) std::cout << note << "\n";
  std::cout << "[end]\n";
}

void MakeHome(const Plan& p, Report& report) {
  if (!IsDirectory(p.home)) {
    if (Exists(p.home)) Fail(kFileProblem, p.home + ": is there and is not a directory");
  }
  MakeDirectory(p.home, report);
  MakeDirectory(p.home + "/ctl", report);
  MakeDirectory(p.home + "/users", report);
  // Both lines name ctl/: the second names the host's USERSXI.BBS, which
  // none of these hosts has; the door keeps its own in users/.
  const std::string ctl = p.home + "/ctl";
  MakeFileReported(p.home + "/GRDV.CFG", ctl + "\n" + ctl + "\n", 0666, report);
  MakeFileReported(ctl + "/PHONENUM.CTL", "", 0666, report,
                   "empty: one banned number or part of one a line");
  for (const EmbeddedScreen& screen : kTextScreens) {
    MakeFileReported(p.home + "/" + screen.name, screen.bytes, 0666, report);
  }
  // What a copy of the sample node would have brought along.
  if (Exists(ctl + "/USERSXI.BBS")) {
    report.Add("note", ctl + "/USERSXI.BBS",
               "its handles count as taken: remove it if it came from the sample node");
  }
  if (Exists(p.home + "/EXITINFO.BBS")) {
    report.Add("note", p.home + "/EXITINFO.BBS", "never read from here; a node's own would win");
  }
}

std::vector<std::string> PlanEntry(const Entry& e, const Plan& p, Report& report) {
  std::vector<std::string> words = DirectWords(e, p);
  if (Longest(e, words) <= e.limit) return words;
  words = ScriptWords(e, p);
  if (Longest(e, words) > e.limit) {
    Fail(kUsage, std::string(e.title) + ": even the launch script's line \"" + Joined(words) +
                     "\" is longer than the " + std::to_string(e.limit) +
                     " characters the host takes; choose a shorter DIR");
  }
  MakeFileReported(
      ScriptPath(e, p), ScriptText(e, p, words), 0777, report,
      "launch script: the whole line would not fit in " + std::to_string(e.limit) + " characters");
  return words;
}

[[noreturn]] void SetupUsage() {
  Fail(kUsage, "usage: grdv-record setup HOST DIR [--door PATH] [--nodes DIR]; see --help");
}

}  // namespace

std::string SetupHelp() {
  std::string hosts;
  for (const std::string& name : HostNames()) hosts += (hosts.empty() ? "" : ", ") + name;
  return R"(
  setup HOST DIR [--door PATH] [--nodes DIR]
                makes DIR the door's home for every node of HOST and prints
                HOST's door entry, ready to paste: GRDV.CFG, ctl/ with an
                empty PHONENUM.CTL, users/ (the callers' records where the
                host keeps none) and the text screens; a file that is there
                is kept, never overwritten. The entry has the paths filled
                in, the host's own placeholders and every setting the host
                needs; where the whole line would not fit the host's field,
                a launch script in DIR holds the settings and the entry
                calls it. --door: the grendavo the entry runs (the one
                beside grdv-record by default). --nodes: magicka and
                talisman only, the directory the host makes its node
                directories in (Magicka's BBS path, Talisman's temp path).
                HOST is one of: )" +
         hosts + "\n";
}

int RunSetup(const std::vector<std::string>& args) {
  if (args.size() < 4) SetupUsage();
  const std::string& host = args[2];
  Plan plan;
  plan.home = Absolute(args[3]);
  plan.door = DoorBesideTool();
  for (std::size_t i = 4; i < args.size(); ++i) {
    if ((args[i] == "--door" || args[i] == "--nodes") && i + 1 < args.size()) {
      (args[i] == "--door" ? plan.door : plan.nodes) = Absolute(args[i + 1]);
      ++i;
    } else {
      SetupUsage();
    }
  }
  std::vector<const Entry*> chosen;
  for (const Entry& e : Entries()) {
    if (host == e.host) chosen.push_back(&e);
  }
  if (chosen.empty()) {
    std::string hosts;
    for (const std::string& name : HostNames()) hosts += " " + name;
    Fail(kUsage, "unknown host \"" + host + "\"; the hosts are:" + hosts);
  }
  const bool needs_nodes = chosen.front()->run == Run::kAppended;
  if (needs_nodes && plan.nodes.empty()) {
    Fail(kUsage, host + " gives the door only its node number: --nodes DIR names the directory " +
                     "it makes the node directories in");
  }
  if (!needs_nodes && !plan.nodes.empty()) Fail(kUsage, "--nodes is for magicka and talisman");
  for (const std::string* path : {&plan.home, &plan.door, &plan.nodes}) {
    if (!PlainPath(*path)) {
      Fail(kUsage, "\"" + *path + "\" goes into command lines unquoted: use letters, digits and " +
                       "/ . _ - + @ , only");
    }
  }
  if (plan.door.empty() || access(plan.door.c_str(), X_OK) != 0) {
    Fail(kUsage, "no grendavo to run at \"" + plan.door + "\"; name it with --door PATH");
  }
  if (plan.home.size() + std::strlen("/ctl/") > kCtlDirMax) {
    Fail(kUsage, plan.home + ": too long; the door sees " + std::to_string(kCtlDirMax) +
                     " characters of " + plan.home + "/ctl/, so DIR has at most " +
                     std::to_string(kCtlDirMax - std::strlen("/ctl/")));
  }
  static_assert(kCtlDirMax < kUsersDirMax, "users/ beside ctl/ always fits");

  Report report;
  MakeHome(plan, report);
  std::vector<std::pair<const Entry*, std::vector<std::string>>> planned;
  for (const Entry* e : chosen) planned.emplace_back(e, PlanEntry(*e, plan, report));

  std::cout << "The door's home " << plan.home << ", for every node:\n";
  for (const std::string& line : report.lines) std::cout << line << "\n";
  std::cout << "The run log: " << plan.home << "/grendavo.log, one line a run; the host\n"
            << "records no exit code, so look there when a run went wrong.\n";
  for (const auto& [e, words] : planned) PrintEntry(*e, words);
  return kOk;
}

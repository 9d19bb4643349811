// grdv-record setup against real directories: the home it makes for every
// host, that it never overwrites what is there, and that each entry it
// prints fits its host's field.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  // Stays -1 when the tool did not exit by itself, for example when a signal killed it. RunTool's
  // child exits with 126 if its output cannot be redirected and 127 if the binary cannot be
  // started, so neither passes for the 0 or 1 the tests expect.
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs grdv-record with `args`, its output gathered in files.
Result RunTool(const std::vector<std::string>& args, const std::string& scratch) {
  const std::string out = scratch + "/.out", err = scratch + "/.err";
  pid_t pid = fork();
  if (pid == 0) {
    // Redirected in the child only, so the test program's own output is untouched. _exit leaves
    // without running the exit handlers the child inherited from the test program.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      _exit(126);
    }
    // execv wants writable char pointers, so the arguments are copied. The pointers are taken only
    // once the vector has its full size, as growing it afterwards could move the strings they
    // point into.
    std::vector<std::string> copies = {GRDV_RECORD_BINARY};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  // The two files lie in the caller's scratch directory, so they are removed as soon as they have
  // been read.
  fs::remove(out);
  fs::remove(err);
  return r;
}

// A fresh directory for one test, removed with all its contents when the object goes out of scope,
// which also covers a test that a failed ASSERT ends early.
class Scratch {
 public:
  Scratch() {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char name[] = "/tmp/grdv-setup.XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~Scratch() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The entries of the output: "[id] title" up to "[end]".
std::vector<std::pair<std::string, std::vector<std::string>>> Entries(const std::string& out) {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::istringstream in(out);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Only a line outside an entry can open one, so a body line that begins with a bracket stays
    // body. "[mystic] Title" has its ']' at 7 and gives the id "mystic"; the title is dropped.
    // Lines between "[end]" and the next heading are ignored, which lets the same parser read both
    // the tool's output and docs/hosts.md.
    if (!inside && line.size() > 1 && line[0] == '[' && line.find(']') != std::string::npos) {
      entries.push_back({line.substr(1, line.find(']') - 1), {}});
      inside = true;
    } else if (inside && line == "[end]") {
      inside = false;
    } else if (inside) {
      entries.back().second.push_back(line);
    }
  }
  return entries;
}

// The value of "  Label:  value", or of the ENiGMA½ block's whole set of
// lines.
std::string Field(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& line : lines) {
    const std::string head = "  " + label + ":";
    // rfind from position 0 can match only at the start of the line, so this is a prefix test. The
    // first line with the label wins.
    if (line.rfind(head, 0) != 0) continue;
    std::size_t at = line.find_first_not_of(' ', head.size());
    return at == std::string::npos ? "" : line.substr(at);
  }
  // A missing field gives this text and a blank one gives "", so the two can be told apart. It is
  // short enough to pass a length check; for a command line it is the later search for the
  // script's path that fails.
  return "<no " + label + ">";
}

struct HostCase {
  const char* host;
  // In the order setup prints them. The first also serves as a file name in the home when the
  // tests plant files of the sysop's own.
  std::vector<std::string> ids;
  // The longest command line the host's field takes, in characters. For enigma it bounds each line
  // of the entry instead.
  std::size_t limit;
  std::vector<std::string> settings;  // what the entry must name
};

const HostCase kHosts[] = {
    {"enigma", {"enigma-stdio", "enigma-socket"}, 78, {"dropFileType: DOOR32", "cmd: ", "io: "}},
    {"synchronet",
     {"synchronet-stdio", "synchronet-socket"},
     100,
     {"Native Executable/Script:  Yes", "Modify User Data:", "I/O Method:"}},
    {"mystic", {"mystic"}, 78, {"Drop file:"}},
    {"magicka", {"magicka"}, 78, {"Stdio:"}},
    {"wwiv", {"wwiv"}, 78, {"Exec mode:     DOOR32 (Socket)"}},
    {"talisman", {"talisman"}, 78, {}},
    {"maximus", {"maximus"}, 78, {}},
    {"envy", {"envy"}, 78, {}},
};

// GoogleTest finds this by argument-dependent lookup and shows the host's name for a parameter,
// where it would otherwise dump the struct's bytes.
void PrintTo(const HostCase& h, std::ostream* os) {
  *os << h.host;
}

std::vector<std::string> SetupArgs(const HostCase& h, const std::string& home,
                                   const std::string& scratch) {
  std::vector<std::string> args = {"setup", h.host, home, "--door", GRENDAVO_BINARY};
  // Made a std::string first, since == on two char pointers would compare addresses. These two
  // hosts need --nodes; SetupRefuses checks that magicka is turned down without it.
  if (std::string(h.host) == "magicka" || std::string(h.host) == "talisman") {
    args.insert(args.end(), {"--nodes", scratch + "/nodes"});
  }
  return args;
}

class SetupTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SetupTest, MakesTheHomeAndAnEntryThatFitsTheHost) {
  const HostCase& h = GetParam();
  Scratch scratch;
  const std::string home = scratch.path() + "/grendavo";
  Result r = RunTool(SetupArgs(h, home, scratch.path()), scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Both lines of the configuration name the same ctl directory under the home.
  EXPECT_EQ(ReadFile(home + "/GRDV.CFG"), home + "/ctl\n" + home + "/ctl\n");
  EXPECT_TRUE(fs::is_regular_file(home + "/ctl/PHONENUM.CTL"));
  EXPECT_EQ(fs::file_size(home + "/ctl/PHONENUM.CTL"), 0u);
  EXPECT_TRUE(fs::is_directory(home + "/users"));
  for (const char* screen : {"VPHONE.TXT", "DPHONE.TXT", "IPHONE.TXT", "handle.txt", "bday.txt"}) {
    EXPECT_EQ(ReadFile(home + "/" + screen),
              ReadFile(std::string(GRENDAVO_SOURCE_DIR) + "/sample/node/" + screen))
        << screen;
  }
  // Nothing that would change who has a handle or whose record is used.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = entry.path().filename();
    EXPECT_NE(name, "USERSXI.BBS") << entry.path();
    EXPECT_NE(name, "EXITINFO.BBS") << entry.path();
  }

  const auto entries = Entries(r.out);
  // ASSERT and not EXPECT, because the loop below uses the same index into h.ids.
  ASSERT_EQ(entries.size(), h.ids.size()) << r.out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [id, lines] = entries[i];
    EXPECT_EQ(id, h.ids[i]);
    // Joined into one text so that a setting may stand on any line of the entry.
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    for (const std::string& setting : h.settings) {
      EXPECT_NE(all.find(setting), std::string::npos) << id << " names no " << setting << "\n"
                                                      << all;
    }
    // The enigma entry is a block of settings with no "Command line" field, so its lines are
    // measured one by one and the checks on command and script are passed over.
    if (std::string(h.host) == "enigma") {
      for (const std::string& line : lines) EXPECT_LE(line.size(), h.limit) << line;
      continue;
    }
    const std::string command = Field(lines, "Command line");
    EXPECT_LE(command.size(), h.limit) << command;
    // A line that does not name the door itself calls the launch script.
    if (command.find(GRENDAVO_BINARY) == std::string::npos) {
      // The launch script lies in the home under the entry's own id, for example "mystic".
      const std::string script = home + "/" + id;
      EXPECT_NE(command.find(script), std::string::npos) << command;
      struct stat st {};
      ASSERT_EQ(stat(script.c_str(), &st), 0) << script;
      EXPECT_TRUE(st.st_mode & S_IXUSR);
      const std::string text = ReadFile(script);
      EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
      // With exec the door takes the shell's place, so it keeps the process id and its exit status
      // reaches the host directly.
      EXPECT_NE(text.find("exec " + std::string(GRENDAVO_BINARY)), std::string::npos) << text;
    }
  }
}

TEST_P(SetupTest, NeverOverwritesWhatIsThere) {
  const HostCase& h = GetParam();
  Scratch scratch;
  const std::string home = scratch.path() + "/grendavo";
  fs::create_directories(home + "/ctl");
  // One file of each kind setup deals with: the configuration, a control file, a screen, and the
  // name a launch script would take.
  const std::vector<std::string> own = {"GRDV.CFG", "ctl/PHONENUM.CTL", "handle.txt", h.ids[0]};
  for (const std::string& name : own) {
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the tool starts. The CR LF ending would show up any rewriting of line ends.
    std::ofstream(home + "/" + name) << "the sysop's own " << name << "\r\n";
  }
  Result r = RunTool(SetupArgs(h, home, scratch.path()), scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : own) {
    EXPECT_EQ(ReadFile(home + "/" + name), "the sysop's own " + name + "\r\n");
  }
  EXPECT_NE(r.out.find("kept " + home + "/GRDV.CFG (there already, not as setup writes it"),
            std::string::npos)
      << r.out;
  // A second run keeps everything the first one made.
  const std::string screen = ReadFile(home + "/bday.txt");
  // Files the sysop wrote and files the first run made are both kept now, so no "made " line may
  // appear. bday.txt was not among the planted files and stands for the latter.
  r = RunTool(SetupArgs(h, home, scratch.path()), scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("made "), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(home + "/bday.txt"), screen);
}

// The host becomes the last part of the test's name. GoogleTest takes only letters, digits and
// underscores there and wants each name once, which a new row of kHosts must respect.
INSTANTIATE_TEST_SUITE_P(Hosts, SetupTest, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.host); });

TEST(SetupRefuses, WhatCannotWork) {
  Scratch scratch;
  const std::string door = GRENDAVO_BINARY;
  // The scratch path has 22 characters, so this home comes to 22 + 1 + 70 = 93.
  const std::string long_home = scratch.path() + "/" + std::string(70, 'h');
  struct Case {
    const char* why;
    std::vector<std::string> args;
    // A piece of the message expected on standard error.
    std::string said;
  } cases[] = {
      {"unknown host",
       {"setup", "pcboard", scratch.path() + "/a", "--door", door},
       "the hosts are"},
      {"a home the door would not find PHONENUM.CTL in",
       {"setup", "wwiv", long_home, "--door", door},
       "too long"},
      {"a blank in a path", {"setup", "wwiv", scratch.path() + "/a b", "--door", door}, "unquoted"},
      {"no node directories",
       {"setup", "magicka", scratch.path() + "/a", "--door", door},
       "--nodes"},
      {"no door",
       {"setup", "wwiv", scratch.path() + "/a", "--door", scratch.path() + "/none"},
       "no grendavo"},
      {"no DIR", {"setup", "wwiv"}, "usage"},
  };
  for (const Case& c : cases) {
    Result r = RunTool(c.args, scratch.path());
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.why << ": " << r.err;
    // A refusal prints nothing on standard output, so no partial entry can be mistaken for a
    // usable one.
    EXPECT_EQ(r.out, "") << c.why;
  }
  EXPECT_FALSE(fs::exists(long_home));
  // Several cases share this path; its absence after all of them shows that setup refuses before
  // it creates the home.
  EXPECT_FALSE(fs::exists(scratch.path() + "/a"));
}

// The entries docs/hosts.md shows, id and lines, in the order shown.
std::vector<std::pair<std::string, std::vector<std::string>>> DocumentedEntries() {
  return Entries(ReadFile(std::string(GRENDAVO_SOURCE_DIR) + "/docs/hosts.md"));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps over the text just put in, so a replacement that contains `from` is not replaced again
    // without end. `from` must not be empty.
    at += to.size();
  }
  return text;
}

// docs/hosts.md shows, for the home /bbs/grendavo and the door in
// /usr/local/bin, what setup prints: each entry it shows is setup's, line
// for line, and every host has one. Setup runs here on paths of the same
// lengths, since where a line fits its host's field depends on them.
TEST_P(SetupTest, DocsShowWhatItPrints) {
  const HostCase& h = GetParam();
  constexpr std::string_view kDocHome = "/bbs/grendavo", kDocDoor = "/usr/local/bin/grendavo";
  char home[] = "/tmp/g-XXXXXX";  // as long as kDocHome
  char bin[] = "/tmp/bXXXXXX";    // with "/b/grendavo", as long as kDocDoor
  if (mkdtemp(home) == nullptr || mkdtemp(bin) == nullptr) GTEST_SKIP() << "/tmp is not writable";
  const std::string door = std::string(bin) + "/b/grendavo";
  // Guards the lengths against a later edit of the templates: 13 characters for the home and 23
  // for the door.
  ASSERT_EQ(std::string(home).size(), kDocHome.size());
  ASSERT_EQ(door.size(), kDocDoor.size());
  fs::create_directory(std::string(bin) + "/b");
  fs::copy_file(GRENDAVO_BINARY, door);
  fs::permissions(door, fs::perms::owner_all);
  fs::remove(home);  // setup makes it
  std::vector<std::string> args = {"setup", h.host, home, "--door", door};
  if (std::string(h.host) == "magicka" || std::string(h.host) == "talisman") {
    // Inside the home, unlike in SetupArgs, so that the replacement below turns this path into one
    // under /bbs/grendavo too.
    args.insert(args.end(), {"--nodes", std::string(home) + "/nodes"});
  }
  Result r = RunTool(args, bin);
  // Cleared before the first check of the result, since a failed ASSERT would return and leave
  // both directories behind.
  fs::remove_all(home);
  fs::remove_all(bin);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string printed =
      Replaced(Replaced(r.out, door, std::string(kDocDoor)), home, std::string(kDocHome));
  int shown = 0;
  for (const auto& [id, lines] : DocumentedEntries()) {
    for (const auto& [printed_id, printed_lines] : Entries(printed)) {
      // The document holds the entries of all hosts, while this run printed one host's; the others
      // are compared in their own runs.
      if (printed_id != id) continue;
      ++shown;
      EXPECT_EQ(lines, printed_lines) << "docs/hosts.md's [" << id << "]";
    }
  }
  EXPECT_GE(shown, 1) << "docs/hosts.md shows no entry of " << h.host;
}

TEST(SetupHelp, ListsEveryHost) {
  Scratch scratch;
  Result r = RunTool({"--help"}, scratch.path());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("setup HOST DIR"), std::string::npos);
  // The order is that of kHosts, and a host added there has to be added to this string as well.
  EXPECT_NE(r.out.find("enigma, synchronet, mystic, magicka, wwiv, talisman, maximus, envy"),
            std::string::npos)
      << r.out;
}

}  // namespace

// The door's conduct under faults, one table: a caller who hangs up at every
// point where the door waits or writes, stop signals in a dialogue and while
// output is blocked, a local screen that stops or breaks, links that cannot
// be opened, and host files that are read-only, short, long, on a full or
// read-only file system, or there but unreadable.
//
// Each case is a set-up, an action at one point of a run with a flag code,
// /H, /B and a replaced data number, and the end it must come to: the exit
// code (never a signal, never the deadline), the local screen (up to the
// point, and the failure report when there is one), the keyboard's terminal
// settings restored, and EXITINFO.BBS byte for byte as the steps before the
// fault left it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const std::vector<std::string> kHandleScreen = {"Choose a handle \xCD no impostors."};
const std::vector<std::string> kBirthDateScreen = {"Your birth date, MM-DD-YY."};

// A text screen far larger than any socket, pipe or terminal buffer: the
// door is still writing it while the test reads nothing more.
constexpr std::string_view kLargeMark = "LARGE SCREEN";
const std::vector<std::string>& LargeScreen() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    std::size_t size = 0;
    for (int i = 0; size < (1u << 20); ++i) {
      v.push_back(std::string(kLargeMark) + " line " + std::to_string(i) + std::string(50, '.'));
      size += v.back().size() + 2;
    }
    return v;
  }();
  return lines;
}

// ---- The table's vocabulary ------------------------------------------------------------

// The points of the run in order. At an editor the caller has typed part of
// the answer; at a question the door waits for Y or N.
enum class Point {
  kStart,           // nothing typed yet
  kPhoneEditor,     // "612555" of the data number
  kPhoneQuestion,   // "Is this correct? [Y,n]: "
  kHandleEditor,    // "RED" of the handle
  kHandleQuestion,  // "Correct? [Y,n]:"
  kDateEditor,      // "07-" of the birth date
  kDateQuestion,    // "Correct? [Y,n]:"
  kEnd,             // answered, the door has ended
};
constexpr int kPoints = 8;

// The keys that lead from the point before to each point.
constexpr std::array<std::string_view, kPoints> kKeys = {
    "",           // the start
    "612555",     // the phone editor
    "0100",       // its question
    "Yred",       // the handle editor
    " baron2\r",  // its question
    "Y07",        // the date editor
    "0476",       // its question
    "Y",          // the end
};

std::string KeysThrough(Point p) {
  std::string keys;
  for (int i = 0; i <= static_cast<int>(p); ++i) keys += kKeys[i];
  return keys;
}

enum class Action {
  kNothing,         // the door runs on by itself to its end
  kAnswer,          // the keys of the next point, then the door ends by itself
  kDisconnect,      // the caller's end of the link is closed
  kSignal,          // `signal` to the door
  kMidScreen,       // the next keys; once a large screen is coming, the caller is gone
  kSignalBlocked,   // `signal` once the caller, who reads nothing, holds a full buffer
  kScreenStuck,     // the local screen holds a full pipe nobody reads; then `signal`,
                    // or with none the caller is gone
  kGoneAhead,       // the keys through the point and a "Y", and a hang-up, all
                    // waiting before the door starts
  kInConnect,       // `signal` while the door's TCP connect is under way
  kScreenGoneLast,  // the local screen's reader goes, then the last answer
};

// What the record holds at the end: the host's bytes and the write-backs of
// the steps up to this one.
enum class Stage { kAsHostWrote, kPhone, kHandle, kBirthDate, kFlag };

struct Report {
  int code, segment, offset;
};
constexpr Report kNoReport{0, 0, 0};

class FaultTableTest;

struct FaultCase {
  const char* name;
  void (*set_up)(FaultTableTest&);
  Point point;
  Action action;
  int signal;
  int exit_code;
  Stage record;
  Report report;
  // The behaviour the case shows once the door learns it; until then the
  // case is skipped.
  const char* waiting_for = nullptr;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// What an entry of the node is.
enum class Entry { kNormal, kMissing, kDirectory, kUnreadable, kLarge };

struct Scene {
  Entry dphone = Entry::kMissing;  // DPHONE.TXT
  Entry handle_screen = Entry::kNormal;
  Entry bday_screen = Entry::kNormal;
  Entry phone_list = Entry::kNormal;
  Entry trash_can = Entry::kNormal;
  Entry users_xi = Entry::kNormal;
  Entry record = Entry::kNormal;  // kDirectory or kNormal
  bool record_read_only = false;
  std::size_t record_cut = 0;  // bytes short of a whole record
  std::string record_tail;     // bytes behind the record
};

// ---- Mounts of the test's own ------------------------------------------------------------

// Mounts made from here on are the test process's and its children's alone.
bool PrivateMounts() {
  static const bool done =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

// Whether a TCP connect from this machine to `port` on 127.0.0.1 is under way.
bool ConnectUnderWay(int port) {
  std::ifstream tcp("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    char local[64], remote[64], state[8];
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) == 3 &&
        std::string(remote) == wanted && std::string(state) == "02") {
      return true;  // SYN_SENT
    }
  }
  return false;
}

// ---- The fixture ------------------------------------------------------------------------

class FaultTableTest : public NodeTest, public ::testing::WithParamInterface<FaultCase> {
 public:
  using NodeTest::drop_;
  using NodeTest::node_;
  using NodeTest::record_;

  FaultTableTest() {
    record_.SetData("218-555-01").SetHandle("").SetBirthDate("  -  -  ");
    record_.SetByte(kAccessFlagsOffset, 0xA5);  // A1 set, among others
    options_ = Remote();
    options_.args = {"a1", "/h", "/B"};
    options_.keyboard = Keyboard::kPty;
  }

  void TearDown() override {
    if (mounted_) umount2(node_.path().c_str(), MNT_DETACH);
    for (int fd : {listener_, waiting_connection_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The door runs as an ordinary user: `nobody` when the test is root,
  // else the test's own. The node becomes that user's.
  void AsOrdinaryUser() {
    if (geteuid() != 0) return;
    options_.uid = options_.gid = 65534;
    chown_node_ = true;
  }

  void NeedsRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "the case is about root, whom permissions do not stop";
  }

  // A small tmpfs over the node directory, in the test's own mounts.
  void MountOverNode(bool full, bool read_only) {
    if (!PrivateMounts() ||
        mount("tmpfs", node_.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
      GTEST_SKIP() << "this test may not mount a file system: " << std::strerror(errno);
    }
    mounted_ = true;
    fill_fs_ = full;
    read_only_fs_ = read_only;
  }

  // A TCP server whose queue of connections is full, so a connect to it
  // stays under way until it times out.
  void ServerThatDoesNotAnswer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener_, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcp_port_ = ntohs(addr.sin_port);
    waiting_connection_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(waiting_connection_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    options_.link = Link::kNone;
    options_.com[0] = "tcp:127.0.0.1:" + std::to_string(tcp_port_);
  }

  // A link value for COM1 that cannot be opened; `reason` empty: any.
  void CannotOpenCom1(const std::string& value, const std::string& reason) {
    options_.link = Link::kNone;
    options_.com[0] = value;
    cannot_open_ = value;
    cannot_open_reason_ = reason;
  }

  void RunLocally() {
    drop_.port = "COM0";
    options_.link = Link::kNone;
  }

  Scene scene_;
  RunOptions options_;
  std::string cannot_open_;  // the COM1 value the door reports it cannot open
  std::string cannot_open_reason_;
  std::string kept_name_;  // a file of the node the door must leave alone
  std::string kept_bytes_;
  int tcp_port_ = 0;

 protected:
  void WriteEntry(std::string_view name, Entry entry, std::string_view normal) {
    switch (entry) {
      case Entry::kMissing:
        return;
      case Entry::kDirectory:
        node_.MakeDir(name);
        return;
      case Entry::kLarge:
        node_.Write(name, DosLines(LargeScreen()));
        return;
      case Entry::kNormal:
      case Entry::kUnreadable:
        node_.Write(name, normal);
        return;
    }
  }

  // Every file of the node as the scene has it.
  void WriteScene() {
    node_.MakeDir("ctl");
    node_.MakeDir("users");
    node_.Write("GRDV.CFG", ConfigFile(node_.path() + "/ctl", node_.path() + "/users"));
    WriteDrop();
    for (const char* name : {"EXITINFO.BBS", "ctl/PHONENUM.CTL"}) node_.Remove(name);
    if (scene_.record == Entry::kDirectory) {
      node_.MakeDir("EXITINFO.BBS");
    } else {
      std::string bytes = record_.bytes();
      bytes.resize(bytes.size() - scene_.record_cut);
      node_.Write("EXITINFO.BBS", bytes + scene_.record_tail);
    }
    WriteEntry("ctl/PHONENUM.CTL", scene_.phone_list, DosLines({"900-", "555-1212"}));
    WriteEntry("ctl/TRASHCAN.CTL", scene_.trash_can, DosLines({"Admin", "root"}));
    WriteEntry("users/USERSXI.BBS", scene_.users_xi,
               UsersXiFile({"Darkstar", "Red Baron", "Night Owl"}));
    WriteEntry("DPHONE.TXT", scene_.dphone, "");
    WriteEntry("handle.txt", scene_.handle_screen, DosLines(kHandleScreen));
    WriteEntry("bday.txt", scene_.bday_screen, DosLines(kBirthDateScreen));
    if (!kept_name_.empty()) kept_bytes_ = node_.Read(kept_name_);
  }

  // What only comes once the files are there: ownership, permissions, and
  // the state of the file system.
  void FinishScene() {
    namespace fs = std::filesystem;
    if (chown_node_) {
      lchown(node_.path().c_str(), 65534, 65534);
      for (const auto& entry : fs::recursive_directory_iterator(node_.path())) {
        lchown(entry.path().c_str(), 65534, 65534);
      }
    }
    if (scene_.record_read_only) chmod(node_.Path("EXITINFO.BBS").c_str(), 0444);
    const std::pair<const char*, Entry> entries[] = {
        {"ctl/PHONENUM.CTL", scene_.phone_list}, {"ctl/TRASHCAN.CTL", scene_.trash_can},
        {"users/USERSXI.BBS", scene_.users_xi},  {"DPHONE.TXT", scene_.dphone},
        {"handle.txt", scene_.handle_screen},    {"bday.txt", scene_.bday_screen}};
    for (const auto& [name, entry] : entries) {
      if (entry == Entry::kUnreadable) chmod(node_.Path(name).c_str(), 0);
    }
    if (fill_fs_) {
      int filler = open(node_.Path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(filler, 0);
      const std::string block(4096, 'f');
      while (write(filler, block.data(), block.size()) > 0) {
      }
      close(filler);
      int probe = open(node_.Path("probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(probe, 0);
      EXPECT_EQ(write(probe, "p", 1), -1) << "the file system is not full";
      close(probe);
      node_.Remove("probe");
    }
    if (read_only_fs_) {
      ASSERT_EQ(mount(nullptr, node_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    }
  }

  // What the door writes up to each point, for this scene.
  void BuildDialogue() {
    const bool local = drop_.port == "COM0";
    Transcript t = Started(local);
    at_[static_cast<int>(Point::kStart)] = t;
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, "218-555-01");
    if (scene_.dphone == Entry::kMissing) {
      InvalidData(t);
    } else {
      ScreenOrNotice(t, scene_.dphone, 15, "DPHONE.TXT", nullptr);
    }
    AttemptPrompt(t);
    Mark(Point::kPhoneEditor, t, [](Transcript& s) { PhoneEditor(s, "612555"); });
    std::string number = PhoneEditor(t, "6125550100");
    PhoneQuestion(t, number);
    at_[static_cast<int>(Point::kPhoneQuestion)] = t;

    t.Line(15, "Y");
    PhonesVerified(t);
    HandleCheckHeader(t);
    t.NewLine();
    ScreenOrNotice(t, scene_.handle_screen, 12, "handle.txt", &kHandleScreen);
    t.NewLine().Line(14, kHandleRequest).Text(15, "> ");
    Mark(Point::kHandleEditor, t, [](Transcript& s) { s.Text(15, "RED"); });
    HandleTyped(t, "RED BARON2");
    AnswerQuestion(t, "RED BARON2");
    at_[static_cast<int>(Point::kHandleQuestion)] = t;

    t.Line(15, "Y");
    if (scene_.users_xi == Entry::kNormal) HandleScan(t);
    HandleStepEnd(t);
    BirthDateHeader(t);
    t.NewLine();
    ScreenOrNotice(t, scene_.bday_screen, 12, "bday.txt", &kBirthDateScreen);
    t.NewLine().Line(14, kBirthDateRequest).Text(15, "> ");
    Mark(Point::kDateEditor, t, [](Transcript& s) { DateEditor(s, "07"); });
    std::string date = DateEditor(t, "070476");
    AnswerQuestion(t, date);
    at_[static_cast<int>(Point::kDateQuestion)] = t;

    t.Line(15, "Y");
    Closing(t, drop_.bbs);
    at_[static_cast<int>(Point::kEnd)] = t;
  }

  const Transcript& At(Point p) const { return at_[static_cast<int>(p)]; }

  std::string ExpectedRecord(Stage stage) const {
    ExitInfo r(record_);
    if (stage >= Stage::kPhone) r.SetData("612-555-0100");
    if (stage >= Stage::kHandle) r.SetHandle("Red Baron2");
    if (stage >= Stage::kBirthDate) r.SetBirthDate("07-04-76");
    if (stage >= Stage::kFlag) r.SetByte(kAccessFlagsOffset, 0xA4);
    std::string bytes = r.bytes();
    bytes.resize(bytes.size() - scene_.record_cut);
    return bytes + scene_.record_tail;
  }

  // Drives the dialogue to `p`: the keys of each point, and what the door
  // writes up to it, on the caller's side and (when the test reads it) the
  // local screen's.
  bool DriveTo(Door& door, Point p) {
    for (int i = 1; i <= static_cast<int>(p); ++i) {
      door.Send(kKeys[i]);
      const Transcript& t = at_[i];
      if (!t.local_mode() && !door.WaitForCaller(t.caller())) return false;
    }
    if (p == Point::kStart || options_.screen != Screen::kPipe) return true;
    return door.WaitForScreen(At(p).screen());
  }

  bool mounted_ = false;

 private:
  // A text screen as the scene has it: its lines, or the notice for one
  // that is there but cannot be opened.
  static void ScreenOrNotice(Transcript& t, Entry entry, int fg, const char* name,
                             const std::vector<std::string>* lines) {
    switch (entry) {
      case Entry::kMissing:
        return;
      case Entry::kDirectory:
      case Entry::kUnreadable:
        MissingScreen(t, fg, name);
        return;
      case Entry::kLarge:
        TextScreen(t, fg, LargeScreen());
        return;
      case Entry::kNormal:
        if (lines != nullptr) TextScreen(t, fg, *lines);
        return;
    }
  }

  template <typename Part>
  void Mark(Point p, const Transcript& t, Part part) {
    Transcript s = t;
    part(s);
    at_[static_cast<int>(p)] = s;
  }

  std::array<Transcript, kPoints> at_{Transcript(false, true), Transcript(false, true),
                                      Transcript(false, true), Transcript(false, true),
                                      Transcript(false, true), Transcript(false, true),
                                      Transcript(false, true), Transcript(false, true)};
  bool chown_node_ = false;
  bool fill_fs_ = false;
  bool read_only_fs_ = false;
  int listener_ = -1;
  int waiting_connection_ = -1;
};

// Waits until what the door sent and nobody read stops growing: the door is
// then held up, not merely slow.
void UntilUnreadSettles(Door& door, Door::Side side) {
  for (int i = 0; i < 100; ++i) {
    std::size_t before = door.Unread(side);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (door.Unread(side) == before) return;
  }
}

// What differs between two terminal settings, for failure messages.
std::string TermiosDiff(const struct termios& got, const struct termios& want) {
  char flags[160];
  std::snprintf(flags, sizeof flags, "iflag %x/%x oflag %x/%x cflag %x/%x lflag %x/%x", got.c_iflag,
                want.c_iflag, got.c_oflag, want.c_oflag, got.c_cflag, want.c_cflag, got.c_lflag,
                want.c_lflag);
  std::string s = flags;
  for (int i = 0; i < NCCS; ++i) {
    if (got.c_cc[i] != want.c_cc[i]) {
      s += " c_cc[" + std::to_string(i) + "] " + std::to_string(got.c_cc[i]) + "/" +
           std::to_string(want.c_cc[i]);
    }
  }
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(FaultTableTest, EndsAsItMust) {
  const FaultCase& c = GetParam();
  if (c.waiting_for != nullptr) GTEST_SKIP() << c.waiting_for;
  if (c.set_up != nullptr) c.set_up(*this);
  if (IsSkipped() || HasFatalFailure()) return;
  WriteScene();
  FinishScene();
  if (HasFatalFailure()) return;
  BuildDialogue();
  if (c.action == Action::kGoneAhead) {
    options_.sent_before_start = KeysThrough(c.point) + "Y";
    options_.hung_up_before_start = true;
  }
  const bool blocked = c.action == Action::kMidScreen || c.action == Action::kSignalBlocked;
  if (blocked) options_.screen = Screen::kDevNull;

  Door door(node_, options_);
  if (c.action != Action::kGoneAhead && c.action != Action::kSignalBlocked &&
      c.action != Action::kScreenStuck && c.action != Action::kInConnect) {
    ASSERT_TRUE(DriveTo(door, c.point)) << door.Describe();
  }
  const int next = static_cast<int>(c.point) + 1;
  bool ended_unread = true;  // a wait that reads nothing saw the end
  switch (c.action) {
    case Action::kNothing:
    case Action::kGoneAhead:
      break;
    case Action::kAnswer:
      door.Send(kKeys[next]);
      break;
    case Action::kDisconnect:
      door.Disconnect();
      break;
    case Action::kSignal:
      kill(door.pid(), c.signal);
      break;
    case Action::kMidScreen:
      door.Send(kKeys[next]);
      ASSERT_TRUE(door.WaitForCaller(kLargeMark, At(c.point).caller().size())) << door.Describe();
      door.Disconnect();
      break;
    case Action::kSignalBlocked:
      ASSERT_TRUE(door.WaitForUnread(Door::Side::kCaller, 32 * 1024)) << door.Describe();
      UntilUnreadSettles(door, Door::Side::kCaller);
      kill(door.pid(), c.signal);
      ended_unread = door.WaitForEndUnread();
      break;
    case Action::kScreenStuck:
      ASSERT_TRUE(door.WaitForUnread(Door::Side::kScreen, 60000)) << door.Describe();
      UntilUnreadSettles(door, Door::Side::kScreen);
      if (c.signal != 0) {
        kill(door.pid(), c.signal);
      } else {
        door.Disconnect();
      }
      ended_unread = door.WaitForEndUnread();
      break;
    case Action::kInConnect: {
      bool under_way = false;
      for (int i = 0; i < 2000 && !under_way; ++i) {
        under_way = ConnectUnderWay(tcp_port_);
        if (!under_way) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(under_way) << "the door never began to connect";
      kill(door.pid(), c.signal);
      break;
    }
    case Action::kScreenGoneLast:
      door.CloseScreen();
      door.Send(kKeys[next]);
      break;
  }
  const int code = door.Finish();

  // Every case: an end the door made itself, in time and not by a signal.
  EXPECT_TRUE(ended_unread) << "the door did not end while nobody read its output";
  ASSERT_GE(code, 0) << "killed at the deadline or died by a signal\n" << door.Describe();
  EXPECT_EQ(code, c.exit_code) << door.Describe();

  if (scene_.record == Entry::kDirectory) {
    EXPECT_TRUE(std::filesystem::is_directory(node_.Path("EXITINFO.BBS")));
  } else {
    EXPECT_EQ(Record(), ExpectedRecord(c.record)) << "the record is not what the steps wrote";
  }
  if (!kept_name_.empty()) {
    EXPECT_EQ(node_.Read(kept_name_), kept_bytes_) << kept_name_ << " was written";
  }
  if (options_.keyboard == Keyboard::kPty) {
    EXPECT_TRUE(SameTermios(door.KeyboardTermios(), door.KeyboardTermiosAtStart()))
        << "the keyboard's settings were not restored"
        << TermiosDiff(door.KeyboardTermios(), door.KeyboardTermiosAtStart());
  }

  // The local screen: the report of a run-time failure ends it; a link that
  // cannot be opened gets its one line; an end at a wait leaves exactly what
  // was shown up to it.
  const std::string& screen = door.screen();
  const std::string& upto = At(c.point).screen();
  if (c.report.code != 0) {
    std::string report = RunTimeFailure(c.report.code, c.report.segment, c.report.offset);
    EXPECT_EQ(screen.substr(0, upto.size()), upto);
    EXPECT_TRUE(EndsWith(screen, report)) << "no report " << Escaped(report) << "\n"
                                          << door.Describe();
    EXPECT_EQ(screen.find("Run-time error"), screen.size() - report.size()) << "one report only";
    EXPECT_EQ(door.caller().find("Run-time error"), std::string::npos) << "the report is local";
  } else if (!cannot_open_.empty()) {
    Transcript t = UpToTheEcho(false);
    std::string line = "\xFE Cannot open COM1 (" + cannot_open_ + "): ";
    EXPECT_EQ(screen.substr(0, t.screen().size() + line.size()), t.screen() + line)
        << door.Describe();
    EXPECT_TRUE(EndsWith(screen, cannot_open_reason_ + "\r\n")) << door.Describe();
    EXPECT_EQ(screen.find("\r\n", t.screen().size()), screen.size() - 2) << "one line";
  } else if (c.action == Action::kInConnect) {
    EXPECT_EQ(screen, UpToTheEcho(false).screen()) << "the connect was not broken off";
  } else if (options_.screen == Screen::kPipe && c.action != Action::kScreenStuck &&
             c.action != Action::kScreenGoneLast) {
    EXPECT_EQ(screen, upto) << door.Describe();
  }
  EXPECT_EQ(screen.find("Run-time error") == std::string::npos, c.report.code == 0);
}

// ---- Set-ups ---------------------------------------------------------------------------

void OnPty(FaultTableTest& t) {
  t.options_.link = Link::kPty;
}
void LargeDataScreen(FaultTableTest& t) {
  t.scene_.dphone = Entry::kLarge;
}
void LargeDataScreenOnPty(FaultTableTest& t) {
  LargeDataScreen(t);
  OnPty(t);
}
void LargeHandleScreen(FaultTableTest& t) {
  t.scene_.handle_screen = Entry::kLarge;
}
void LargeHandleScreenOnPty(FaultTableTest& t) {
  LargeHandleScreen(t);
  OnPty(t);
}
void LargeDateScreen(FaultTableTest& t) {
  t.scene_.bday_screen = Entry::kLarge;
}
void LargeDateScreenOnPty(FaultTableTest& t) {
  LargeDateScreen(t);
  OnPty(t);
}
void LocalLargeDataScreen(FaultTableTest& t) {
  LargeDataScreen(t);
  t.RunLocally();
}

void ReadOnlyRecordAsRoot(FaultTableTest& t) {
  t.NeedsRoot();
  t.scene_.record_read_only = true;
}
void ReadOnlyRecordAsUser(FaultTableTest& t) {
  t.AsOrdinaryUser();
  t.scene_.record_read_only = true;
}
void RecordOneByteShort(FaultTableTest& t) {
  t.scene_.record_cut = 1;
}
void RecordWithMore(FaultTableTest& t) {
  t.scene_.record_tail = ExitInfo("999-999-9999", "888-888-8888", 77).bytes().substr(0, 700);
}
void RecordOnFullFileSystem(FaultTableTest& t) {
  t.MountOverNode(true, false);
}
void RecordOnReadOnlyFileSystem(FaultTableTest& t) {
  t.MountOverNode(false, true);
}
void RecordIsADirectory(FaultTableTest& t) {
  t.scene_.record = Entry::kDirectory;
}
void NoRoomForAnyFile(FaultTableTest& t) {
  t.options_.file_size_limit = 0;
}
void PhoneListIsADirectory(FaultTableTest& t) {
  t.scene_.phone_list = Entry::kDirectory;
}
void TrashCanIsADirectory(FaultTableTest& t) {
  t.scene_.trash_can = Entry::kDirectory;
}
void UsersXiIsADirectory(FaultTableTest& t) {
  t.scene_.users_xi = Entry::kDirectory;
}
void DataScreenIsADirectory(FaultTableTest& t) {
  t.scene_.dphone = Entry::kDirectory;
}
void HandleScreenIsADirectory(FaultTableTest& t) {
  t.scene_.handle_screen = Entry::kDirectory;
}
void DateScreenIsADirectory(FaultTableTest& t) {
  t.scene_.bday_screen = Entry::kDirectory;
}
void PhoneListUnreadable(FaultTableTest& t) {
  t.AsOrdinaryUser();
  t.scene_.phone_list = Entry::kUnreadable;
}
void TrashCanUnreadable(FaultTableTest& t) {
  t.AsOrdinaryUser();
  t.scene_.trash_can = Entry::kUnreadable;
}
void UsersXiUnreadable(FaultTableTest& t) {
  t.AsOrdinaryUser();
  t.scene_.users_xi = Entry::kUnreadable;
}
void HandleScreenUnreadable(FaultTableTest& t) {
  t.AsOrdinaryUser();
  t.scene_.handle_screen = Entry::kUnreadable;
}
void WholeRunAsUser(FaultTableTest& t) {
  t.AsOrdinaryUser();
}

void PortIsAPlainFile(FaultTableTest& t) {
  t.node_.Write("modem", "the host's own bytes\r\n");
  t.kept_name_ = "modem";
  t.CannotOpenCom1(t.node_.Path("modem"), "");
}
void PortIsAFifo(FaultTableTest& t) {
  ASSERT_EQ(mkfifo(t.node_.Path("modem").c_str(), 0600), 0);
  t.CannotOpenCom1(t.node_.Path("modem"), "");
}
void PortIsADirectory(FaultTableTest& t) {
  t.node_.MakeDir("modem");
  t.CannotOpenCom1(t.node_.Path("modem"), "");
}
void PortIsADescriptorNotPassed(FaultTableTest& t) {
  // The lowest number the door can open for itself.
  t.CannotOpenCom1("fd:3", "Bad file descriptor");
}
void BrokenScreenAndNoMinutesLeft(FaultTableTest& t) {
  // The first check ends the run; the local copy is still buffered then.
  AvoidMidnight();
  t.drop_.minutes = "1";
  t.options_.screen = Screen::kBrokenPipe;
}
void ConnectThatHangs(FaultTableTest& t) {
  t.ServerThatDoesNotAnswer();
}

using P = Point;
using A = Action;
using S = Stage;

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTableTest,
    ::testing::Values(
        // The caller hangs up where the door waits, on a socket and on a terminal.
        FaultCase{"GoneAtPhoneEditor", nullptr, P::kPhoneEditor, A::kDisconnect, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"GoneAtPhoneQuestion", nullptr, P::kPhoneQuestion, A::kDisconnect, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"GoneAtHandleEditor", nullptr, P::kHandleEditor, A::kDisconnect, 0, 1, S::kPhone,
                  kNoReport},
        FaultCase{"GoneAtHandleQuestion", nullptr, P::kHandleQuestion, A::kDisconnect, 0, 1,
                  S::kPhone, kNoReport},
        FaultCase{"GoneAtDateEditor", nullptr, P::kDateEditor, A::kDisconnect, 0, 1, S::kHandle,
                  kNoReport},
        FaultCase{"GoneAtDateQuestion", nullptr, P::kDateQuestion, A::kDisconnect, 0, 1, S::kHandle,
                  kNoReport},
        FaultCase{"PtyGoneAtPhoneEditor", OnPty, P::kPhoneEditor, A::kDisconnect, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"PtyGoneAtPhoneQuestion", OnPty, P::kPhoneQuestion, A::kDisconnect, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"PtyGoneAtHandleEditor", OnPty, P::kHandleEditor, A::kDisconnect, 0, 1, S::kPhone,
                  kNoReport},
        FaultCase{"PtyGoneAtHandleQuestion", OnPty, P::kHandleQuestion, A::kDisconnect, 0, 1,
                  S::kPhone, kNoReport},
        FaultCase{"PtyGoneAtDateEditor", OnPty, P::kDateEditor, A::kDisconnect, 0, 1, S::kHandle,
                  kNoReport},
        FaultCase{"PtyGoneAtDateQuestion", OnPty, P::kDateQuestion, A::kDisconnect, 0, 1,
                  S::kHandle, kNoReport},
        // ... while the door writes a text screen, before each step's write-back.
        FaultCase{"GoneDuringDataScreen", LargeDataScreen, P::kStart, A::kMidScreen, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"GoneDuringHandleScreen", LargeHandleScreen, P::kPhoneQuestion, A::kMidScreen, 0,
                  1, S::kPhone, kNoReport},
        FaultCase{"GoneDuringDateScreen", LargeDateScreen, P::kHandleQuestion, A::kMidScreen, 0, 1,
                  S::kHandle, kNoReport},
        FaultCase{"PtyGoneDuringDataScreen", LargeDataScreenOnPty, P::kStart, A::kMidScreen, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"PtyGoneDuringHandleScreen", LargeHandleScreenOnPty, P::kPhoneQuestion,
                  A::kMidScreen, 0, 1, S::kPhone, kNoReport},
        FaultCase{"PtyGoneDuringDateScreen", LargeDateScreenOnPty, P::kHandleQuestion,
                  A::kMidScreen, 0, 1, S::kHandle, kNoReport},
        // ... after confirming, before the door echoes the answer: no write-back.
        FaultCase{"GoneBeforePhoneAnswerEcho", nullptr, P::kPhoneQuestion, A::kGoneAhead, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"GoneBeforeHandleAnswerEcho", nullptr, P::kHandleQuestion, A::kGoneAhead, 0, 1,
                  S::kPhone, kNoReport},
        FaultCase{"GoneBeforeDateAnswerEcho", nullptr, P::kDateQuestion, A::kGoneAhead, 0, 1,
                  S::kHandle, kNoReport},

        // Stop signals in the dialogue and while output is blocked.
        FaultCase{"SigtermAtPhoneEditor", nullptr, P::kPhoneEditor, A::kSignal, SIGTERM, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"SighupAtHandleQuestion", nullptr, P::kHandleQuestion, A::kSignal, SIGHUP, 1,
                  S::kPhone, kNoReport},
        FaultCase{"SigintAtDateEditor", nullptr, P::kDateEditor, A::kSignal, SIGINT, 1, S::kHandle,
                  kNoReport},
        FaultCase{"SigtermWhileCallerReadsNothing", LargeDataScreen, P::kStart, A::kSignalBlocked,
                  SIGTERM, 1, S::kAsHostWrote, kNoReport},
        FaultCase{"SighupWhileCallerReadsNothing", LargeDataScreen, P::kStart, A::kSignalBlocked,
                  SIGHUP, 1, S::kAsHostWrote, kNoReport},
        FaultCase{"SigintWhileCallerReadsNothing", LargeDataScreen, P::kStart, A::kSignalBlocked,
                  SIGINT, 1, S::kAsHostWrote, kNoReport},
        FaultCase{"SigtermWhileLocalScreenIsStuck", LocalLargeDataScreen, P::kStart,
                  A::kScreenStuck, SIGTERM, 1, S::kAsHostWrote, kNoReport},
        FaultCase{"GoneWhileLocalScreenIsStuck", LargeDataScreen, P::kStart, A::kScreenStuck, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"SigtermDuringTcpConnect", ConnectThatHangs, P::kStart, A::kInConnect, SIGTERM, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"LocalScreenGoneBeforeTheEnd", nullptr, P::kDateQuestion, A::kScreenGoneLast, 0,
                  101, S::kFlag, kNoReport},
        FaultCase{"LocalScreenBrokenAtTheTimeLimit", BrokenScreenAndNoMinutesLeft, P::kStart,
                  A::kNothing, 0, 101, S::kAsHostWrote, kNoReport},

        // Links that cannot be opened.
        FaultCase{"PortIsAPlainFile", PortIsAPlainFile, P::kStart, A::kNothing, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"PortIsAFifo", PortIsAFifo, P::kStart, A::kNothing, 0, 1, S::kAsHostWrote,
                  kNoReport},
        FaultCase{"PortIsADirectory", PortIsADirectory, P::kStart, A::kNothing, 0, 1,
                  S::kAsHostWrote, kNoReport},
        FaultCase{"PortIsADescriptorNotPassed", PortIsADescriptorNotPassed, P::kStart, A::kNothing,
                  0, 1, S::kAsHostWrote, kNoReport},

        // EXITINFO.BBS.
        FaultCase{"ReadOnlyRecordAsRoot",
                  ReadOnlyRecordAsRoot,
                  P::kStart,
                  A::kNothing,
                  0,
                  103,
                  S::kAsHostWrote,
                  {103, 1, 1}},
        FaultCase{"ReadOnlyRecordAsUser",
                  ReadOnlyRecordAsUser,
                  P::kStart,
                  A::kNothing,
                  0,
                  103,
                  S::kAsHostWrote,
                  {103, 1, 1}},
        FaultCase{"RecordOneByteShort",
                  RecordOneByteShort,
                  P::kStart,
                  A::kNothing,
                  0,
                  100,
                  S::kAsHostWrote,
                  {100, 1, 2}},
        FaultCase{"RecordWithMoreBehindIt", RecordWithMore, P::kEnd, A::kNothing, 0, 0, S::kFlag,
                  kNoReport},
        FaultCase{"RecordOnAFullFileSystem", RecordOnFullFileSystem, P::kEnd, A::kNothing, 0, 0,
                  S::kFlag, kNoReport},
        FaultCase{"RecordOnAReadOnlyFileSystem",
                  RecordOnReadOnlyFileSystem,
                  P::kStart,
                  A::kNothing,
                  0,
                  103,
                  S::kAsHostWrote,
                  {103, 1, 1}},
        FaultCase{"RecordIsADirectory",
                  RecordIsADirectory,
                  P::kStart,
                  A::kNothing,
                  0,
                  102,
                  S::kAsHostWrote,
                  {102, 1, 1}},
        FaultCase{"RecordBeyondTheFileSizeLimit",
                  NoRoomForAnyFile,
                  P::kPhoneQuestion,
                  A::kAnswer,
                  0,
                  101,
                  S::kAsHostWrote,
                  {101, 1, 3}},
        FaultCase{"WholeRunAsAnOrdinaryUser", WholeRunAsUser, P::kEnd, A::kNothing, 0, 0, S::kFlag,
                  kNoReport},

        // The host's other files, there but not to be read.
        FaultCase{"PhoneListIsADirectory",
                  PhoneListIsADirectory,
                  P::kStart,
                  A::kNothing,
                  0,
                  102,
                  S::kAsHostWrote,
                  {102, 4, 1}},
        FaultCase{"TrashCanIsADirectory",
                  TrashCanIsADirectory,
                  P::kHandleQuestion,
                  A::kAnswer,
                  0,
                  102,
                  S::kPhone,
                  {102, 8, 1}},
        FaultCase{"UsersXiIsADirectory",
                  UsersXiIsADirectory,
                  P::kHandleQuestion,
                  A::kAnswer,
                  0,
                  102,
                  S::kPhone,
                  {102, 9, 1}},
        FaultCase{"PhoneListUnreadable",
                  PhoneListUnreadable,
                  P::kStart,
                  A::kNothing,
                  0,
                  103,
                  S::kAsHostWrote,
                  {103, 4, 1}},
        FaultCase{"TrashCanUnreadable",
                  TrashCanUnreadable,
                  P::kHandleQuestion,
                  A::kAnswer,
                  0,
                  103,
                  S::kPhone,
                  {103, 8, 1}},
        FaultCase{"UsersXiUnreadable",
                  UsersXiUnreadable,
                  P::kHandleQuestion,
                  A::kAnswer,
                  0,
                  103,
                  S::kPhone,
                  {103, 9, 1}},
        // A text screen that cannot be opened is a notice, and the run goes on.
        FaultCase{"DataScreenIsADirectory", DataScreenIsADirectory, P::kEnd, A::kNothing, 0, 0,
                  S::kFlag, kNoReport},
        FaultCase{"HandleScreenIsADirectory", HandleScreenIsADirectory, P::kEnd, A::kNothing, 0, 0,
                  S::kFlag, kNoReport},
        FaultCase{"DateScreenIsADirectory", DateScreenIsADirectory, P::kEnd, A::kNothing, 0, 0,
                  S::kFlag, kNoReport},
        FaultCase{"HandleScreenUnreadable", HandleScreenUnreadable, P::kEnd, A::kNothing, 0, 0,
                  S::kFlag, kNoReport}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

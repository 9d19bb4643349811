// The host's files where the host puts them: a DORINFO<x>.DEF of another
// node, a drop file GRDV_DROPFILE names, door32.sys and the caller's link it
// names, and the door's own files in the GRDV_HOME directory.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr std::string_view kHostName = "Mystic BBS v1.12";

// door32.sys as a host writes it: the link's kind and handle first, the
// host's name on line 4, the minutes left on line 9, the emulation on 10.
std::string Door32(std::string_view comm, std::string_view handle) {
  return DosLines({std::string(comm), std::string(handle), "38400", std::string(kHostName), "7",
                   "Carol Caller", "Caz", "20", "60", "1", "1"});
}

std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

class DropFilePlaceTest : public NodeTest {
 protected:
  // The caller's link on COM1 as `link`, the drop file as the test writes it.
  RunOptions Caller(Link link = Link::kSocketPair) {
    node_.Remove("dorinfo1.def");
    RunOptions o;
    o.link = link;
    return o;
  }
  // door32.sys names the link: GRDV_COM1 is left empty.
  RunOptions Door32Caller(Link link, std::string_view handle) {
    RunOptions o = Caller(link);
    o.link_by_drop_file = true;
    o.com[0] = "";
    node_.Write("door32.sys", Door32("2", handle));
    return o;
  }
  // The run of the standard node whose two numbers pass.
  Transcript WholeRun(bool local_mode, std::string_view bbs) {
    Transcript t = Started(local_mode);
    GoodNumbersToTheEnd(t, bbs);
    return t;
  }
  // A remote run of the standard node that went through to its end.
  void ExpectWholeRemoteRun(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0);
    Transcript t = WholeRun(false, kHostName);
    EXPECT_EQ(r.caller, t.caller());
    EXPECT_EQ(r.screen, t.screen());
  }
};

// ---- Where the drop file is ----------------------------------------------------------

TEST_F(DropFilePlaceTest, TheOneDorInfoOfTheNodeIsRead) {
  for (std::string_view name : {"DORINFO2.DEF", "dorinfoC.def"}) {
    SCOPED_TRACE(name);
    RunOptions o = Caller();
    for (std::string_view other : {"DORINFO2.DEF", "dorinfoC.def"}) node_.Remove(other);
    node_.Write(name, drop_.Bytes());
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 0);
    Transcript t = WholeRun(false, drop_.bbs);
    EXPECT_EQ(r.caller, t.caller());
    EXPECT_EQ(r.screen, t.screen());
  }
}

TEST_F(DropFilePlaceTest, SeveralDorInfoFilesAreNamedAndTheRunEndsWithFive) {
  RunOptions o = Caller();
  node_.Write("DORINFO2.DEF", drop_.Bytes());
  node_.Write("dorinfo3.def", drop_.Bytes());
  node_.Write("door32.sys", Door32("2", "5"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 5);
  Transcript t = UpToTheEcho(false);
  t.LocalLine(
      "\xFE More than one drop file, and GRDV_DROPFILE names none: DORINFO2.DEF "
      "dorinfo3.def");
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, "");
  EXPECT_EQ(Record(), record_.bytes());
}

// Many DORINFO<x>.DEF: the local line names them all, and so does the run
// log's reason, 16 of them as all 35 a node can hold beside dorinfo1.def.
// A reason past its room of 512 bytes (a link's long path) is cut there and
// ends with " [cut]"; the local line stays whole.
TEST_F(DropFilePlaceTest, ALongReasonIsWholeOrCutWithAMark) {
  const std::string kSeveral = "More than one drop file, and GRDV_DROPFILE names none:";
  const std::string nodes = "023456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t count : {std::size_t{16}, nodes.size()}) {
    SCOPED_TRACE(count);
    RunOptions o = Caller();
    o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
    std::string names;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = std::string("DORINFO") + nodes[i] + ".DEF";
      node_.Write(name, drop_.Bytes());
      names += " " + name;
    }
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 5);
    Transcript t = UpToTheEcho(false);
    t.LocalLine("\xFE " + kSeveral + names);
    EXPECT_EQ(r.screen, t.screen());
    const std::string log = node_.Read("grdv.log");
    const std::string end = " exit=5 no drop file reason=\"" + kSeveral + names + "\"\n";
    EXPECT_TRUE(log.size() > end.size() &&
                log.compare(log.size() - end.size(), end.size(), end) == 0)
        << Escaped(log);
    node_.Remove("grdv.log");
    for (std::size_t i = 0; i < count; ++i)
      node_.Remove(std::string("DORINFO") + nodes[i] + ".DEF");
  }

  std::string path = "/nonexistent";
  while (path.size() < 600) path += "/directory";
  RunOptions o = Remote(Link::kNone);
  o.com[0] = path;
  o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 1);
  const std::string line = "Cannot open COM1 (" + path + "): " + std::strerror(ENOENT);
  EXPECT_EQ(r.screen, UpToTheEcho(false).screen() + "\xFE " + line + "\r\n");
  const std::string log = node_.Read("grdv.log");
  const std::string end = " reason=\"" + line.substr(0, 506) + " [cut]\"\n";
  EXPECT_TRUE(log.size() > end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0)
      << Escaped(log);
}

TEST_F(DropFilePlaceTest, TheDropFileTheSettingNamesIsReadWherever) {
  // As a host writes it for a native door: upper-case name, LF line ends,
  // in a directory of its own; the node's own drop file is not read.
  NodeDir drops;
  drops.Write("DORINFO1.DEF", WithoutCr(drop_.Bytes()));
  RunOptions o = Remote();
  drop_.bbs = "Not This One";
  WriteDrop();
  o.extra_env.push_back("GRDV_DROPFILE=" + drops.Path("DORINFO1.DEF"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = WholeRun(false, "Lakeside Relay BBS");
  EXPECT_EQ(r.caller, t.caller());
  EXPECT_EQ(r.screen, t.screen());
}

// GRDV_DROPFILE is a Unix path taken as written: a directory that differs
// from the one it names only in letter case, and comes first in byte
// order, is another directory, and a backslash is part of a name.
TEST_F(DropFilePlaceTest, TheSettingsPathIsTakenAsWritten) {
  NodeDir drops;
  for (const char* dir : {"Node", "node", "a", "a/b", "a\\b"}) drops.MakeDir(dir);
  drop_.bbs = "Lakeside Relay BBS";
  const std::string named_one = drop_.Bytes();
  drop_.bbs = "Not This One";
  const std::string other = drop_.Bytes();
  WriteDrop();
  drops.Write("node/dorinfo1.def", named_one);
  drops.Write("a\\b/dorinfo1.def", named_one);
  drops.Write("Node/dorinfo1.def", other);
  drops.Write("a/b/dorinfo1.def", other);
  for (const char* named : {"node/dorinfo1.def", "a\\b/dorinfo1.def"}) {
    SCOPED_TRACE(named);
    RunOptions o = Remote();
    o.extra_env.push_back("GRDV_DROPFILE=" + drops.Path(named));
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 0);
    Transcript t = WholeRun(false, "Lakeside Relay BBS");
    EXPECT_EQ(r.caller, t.caller());
    EXPECT_EQ(r.screen, t.screen());
    WriteRecord();
  }
  // Its letters as written: DORINFO1.DEF is not dorinfo1.def there.
  RunOptions o = Remote();
  o.extra_env.push_back("GRDV_DROPFILE=" + drops.Path("node/DORINFO1.DEF"));
  EXPECT_EQ(RunDoor(node_, o).exit_code, 5);
}

TEST_F(DropFilePlaceTest, AMissingDropFileTheSettingNamesEndsWithFive) {
  RunOptions o = Remote();
  o.extra_env.push_back("GRDV_DROPFILE=" + node_.Path("elsewhere/door32.sys"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.screen, UpToTheEcho(false).screen());
  EXPECT_EQ(r.caller, "");
}

// ---- door32.sys -------------------------------------------------------------------------

TEST_F(DropFilePlaceTest, Door32HandleIsTheCallersDescriptor) {
  RunOptions o = Door32Caller(Link::kSocketPair, std::to_string(kDoorLinkFd));
  RunResult r = RunDoor(node_, o);
  ExpectWholeRemoteRun(r);
}

TEST_F(DropFilePlaceTest, Door32HandleZeroIsStandardInputAndOutput) {
  // The local screen moves to standard error, from its first line on.
  RunOptions o = Door32Caller(Link::kStdio, "0");
  RunResult r = RunDoor(node_, o);
  ExpectWholeRemoteRun(r);
}

TEST_F(DropFilePlaceTest, Door32LocalRunOpensNoLink) {
  RunOptions o = Caller(Link::kNone);
  node_.Write("door32.sys", Door32("0", "0"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen, WholeRun(true, kHostName).screen());
}

TEST_F(DropFilePlaceTest, APortSettingWinsOverTheHandle) {
  // The handle names a descriptor the host did not pass; the setting's is
  // the caller's.
  RunOptions o = Caller();
  node_.Write("door32.sys", Door32("2", "9"));
  RunResult r = RunDoor(node_, o);
  ExpectWholeRemoteRun(r);
}

TEST_F(DropFilePlaceTest, ADescriptorTheHostDidNotPassCannotBeOpened) {
  RunOptions o = Door32Caller(Link::kSocketPair, "9");
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 1);
  Transcript t = UpToTheEcho(false);
  EXPECT_EQ(r.screen, t.screen() + CannotOpen(1, "fd:9", std::strerror(EBADF)));
  EXPECT_EQ(r.caller, "");
}

// A caller on line whose door32.sys names no descriptor the door can take
// ends as a link that cannot be opened, the reason on the local screen and
// in the run log, the record untouched: the port's default serial device,
// where somebody else may be, is never opened in its place. A GRDV_COM1
// that names the link still wins (ENiGMA\xAB writes -1 for every door).
TEST_F(DropFilePlaceTest, Door32HandleThatNamesNoLinkCannotBeOpened) {
  const std::string ebadf = std::strerror(EBADF), enodev = std::strerror(ENODEV);
  const struct {
    const char* name;
    std::string comm, handle;
    std::string file_as_link;  // descriptor kDoorLinkFd is this, in the node
    std::string shown, reason;
  } cases[] = {
      {"standard output", "2", "1", "", "fd:1", ebadf},
      {"standard error", "1", "2", "", "fd:2", ebadf},
      {"minus one", "2", "-1", "", "fd:-1", ebadf},
      {"empty", "2", "", "", "fd:", ebadf},
      {"no number", "2", "socket", "", "fd:socket", ebadf},
      {"the largest of 31 bits", "2", "2147483647", "", "fd:2147483647", ebadf},
      {"past 31 bits", "2", "2147483648", "", "fd:2147483648", ebadf},
      {"far past", "1", "99999999999", "", "fd:99999999999", ebadf},
      // The host passes nothing above 2 here: these are the door's own.
      {"the door's own 3", "2", "3", "", "fd:3", ebadf},
      {"the door's own 4", "2", "4", "", "fd:4", ebadf},
      {"a file", "2", std::to_string(kDoorLinkFd), "DOOR.SYS", "fd:" + std::to_string(kDoorLinkFd),
       enodev},
      {"a directory", "2", std::to_string(kDoorLinkFd), "ctl", "fd:" + std::to_string(kDoorLinkFd),
       enodev},
  };
  node_.Write("DOOR.SYS", "COM1:\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = Caller(Link::kNone);
    o.com[0] = "";
    if (!c.file_as_link.empty()) o.file_as_link_fd = node_.Path(c.file_as_link);
    o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
    node_.Write("door32.sys", Door32(c.comm, c.handle));
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 1);
    Transcript t = UpToTheEcho(false);
    EXPECT_EQ(r.screen, t.screen() + CannotOpen(1, c.shown, c.reason));
    EXPECT_EQ(Record(), record_.bytes());
    EXPECT_EQ(node_.Read("DOOR.SYS"), "COM1:\r\n");
    const std::string log = node_.Read("grdv.log");
    const std::string end =
        " caller=\"Carol Caller\" changed=none cleared=none exit=1 carrier lost or link not "
        "opened reason=\"Cannot open COM1 (" +
        c.shown + "): " + c.reason + "\"\n";
    EXPECT_TRUE(log.size() > end.size() &&
                log.compare(log.size() - end.size(), end.size(), end) == 0)
        << Escaped(log);
    node_.Remove("grdv.log");
  }
  // The setting names the link: the handle is not looked at.
  RunOptions o = Caller(Link::kSocketPair);
  node_.Write("door32.sys", Door32("2", "-1"));
  RunResult r = RunDoor(node_, o);
  ExpectWholeRemoteRun(r);
}

// A suffix alone in GRDV_COM1 switches the telnet handling of the link the
// drop file names: a telnet socket doubles the byte 255, a raw one not.
TEST_F(DropFilePlaceTest, ASuffixAloneSwitchesTelnetOnTheHandlesLink) {
  for (std::string suffix : {"", ",raw", ",telnet"}) {
    SCOPED_TRACE("GRDV_COM1=" + suffix);
    record_.SetVoice("218-555-014");
    WriteRecord();
    std::vector<std::string> vphone = {"Cost: 5\xff"};
    node_.Write("VPHONE.TXT", DosLines(vphone));
    RunOptions o = Door32Caller(Link::kTcpFd, std::to_string(kDoorLinkFd));
    o.com[0] = suffix;
    Door door(node_, o);
    door.Send("6125550100Y");
    EXPECT_EQ(door.Finish(), 0) << door.Describe();
    Transcript t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, "218-555-014");
    TextScreen(t, 15, vphone);
    Attempt(t, "6125550100", 'Y');
    DataLine(t, kData);
    PhonesVerified(t);
    Closing(t, kHostName);
    std::string caller = t.caller();
    if (suffix != ",raw") caller.insert(caller.find('\xff'), "\xff");
    EXPECT_EQ(door.caller(), caller);
    EXPECT_EQ(door.screen(), t.screen());
    record_.SetVoice(kVoice);
  }
}

// ---- The door's own files in one place --------------------------------------------------

TEST_F(DropFilePlaceTest, HomeHoldsTheDoorsFilesAndTheNodesOwnCopyWins) {
  NodeDir home;
  home.Write("GRDV.CFG", node_.Read("GRDV.CFG"));
  node_.Remove("GRDV.CFG");
  // Home's screen written on Unix: the caller gets its lines with CR LF.
  const std::vector<std::string> from_home = {"The number on file is short.", "Type it anew."};
  const std::vector<std::string> from_node = {"This node's own screen."};
  home.Write("vphone.txt", WithoutCr(DosLines(from_home)));
  record_.SetVoice("218-555-014");
  WriteRecord();
  for (bool node_copy : {false, true}) {
    SCOPED_TRACE(node_copy ? "the node's copy" : "home's copy");
    if (node_copy) node_.Write("VPHONE.TXT", DosLines(from_node));
    RunOptions o = Remote();
    o.extra_env.push_back("GRDV_HOME=" + home.path());
    Door door(node_, o);
    door.Send("6125550100Y");
    EXPECT_EQ(door.Finish(), 0) << door.Describe();
    Transcript t = Started(false);
    PhoneCheckHeader(t);
    VoiceLine(t, "218-555-014");
    TextScreen(t, 15, node_copy ? from_node : from_home);
    Attempt(t, "6125550100", 'Y');
    DataLine(t, kData);
    PhonesVerified(t);
    Closing(t, drop_.bbs);
    EXPECT_EQ(door.caller(), t.caller());
    EXPECT_EQ(door.screen(), t.screen());
    WriteRecord();
  }
}

// GRDV_HOME is a Unix path taken as written, beside a sibling that differs
// only in letter case and comes first in byte order; below it the door's
// files are found by the DOS rules, in any letter case.
TEST_F(DropFilePlaceTest, HomeIsTakenAsWrittenAndItsFilesByTheDosRules) {
  NodeDir homes;
  homes.MakeDir("Home");
  homes.MakeDir("home");
  homes.Write("home/grdv.cfg", node_.Read("GRDV.CFG"));
  homes.Write("Home/GRDV.CFG", "C:\\NOWHERE\r\nC:\\NOWHERE\r\n");
  node_.Remove("GRDV.CFG");
  RunOptions o = Remote();
  o.extra_env.push_back("GRDV_HOME=" + homes.Path("home"));
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = WholeRun(false, drop_.bbs);
  EXPECT_EQ(r.caller, t.caller());
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(DropFilePlaceTest, AConfigurationInNeitherPlaceEndsAsEver) {
  NodeDir home;
  node_.Remove("GRDV.CFG");
  RunOptions o = Remote();
  o.extra_env.push_back("GRDV_HOME=" + home.path());
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = UpToTheBanner(false);
  t.LocalRaw(kConfigMissing);
  EXPECT_EQ(r.screen, t.screen());
}

}  // namespace
}  // namespace e2e

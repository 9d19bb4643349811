// The run from start to exit code: the fatal start-up checks, the
// configuration echo, whole local and remote runs, run-time failures and the
// local screen's character set.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Runs the real door binary on a prepared node directory and compares its exit code, screens and
// record with an expected transcript. Each test changes the node's files or the RunOptions, runs
// the door through RunDoor or a Door that can be typed to, then builds a Transcript in the order
// the door puts text out; LocalRaw adds what the local screen alone shows. A changed drop_ field
// has to come before the call to Local() or Remote(), or be followed by WriteDrop(). Because whole
// screens are compared for equality, text that is extra, missing or out of order fails a test.
class SpineTest : public NodeTest {};

// ---- The fatal checks of the start-up ---------------------------------------

TEST_F(SpineTest, NoDriverOnCom1EndsBeforeTheBanner) {
  RunOptions o = Local();
  o.com[0] = "none";
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  // The whole screen is compared, so a banner or an echo ahead of the message would fail here too.
  EXPECT_EQ(r.screen, kFossilNotDetected);
}

// The caller has a working link on COM2 (link_port counts from 0, so 1 is COM2) and only COM1
// lacks a driver. The run still ends at once, and the caller gets not a single byte.
TEST_F(SpineTest, DetectionLooksOnlyAtCom1EvenForACallerOnCom2) {
  RunOptions o = Remote();
  o.link_port = 1;
  drop_.port = "COM2";
  // The port was changed after Remote() was called, so the drop file has to be written again.
  WriteDrop();
  o.com[0] = "none";
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen, kFossilNotDetected);
  EXPECT_EQ(r.caller, "");
}

// Both files are missing, so the exit code tells which one is looked for first: 7 belongs to
// EXITINFO.BBS, while a missing GRDV.CFG alone would end with 0.
TEST_F(SpineTest, MissingExitInfoEndsWithSevenBeforeTheConfigurationIsRead) {
  node_.Remove("EXITINFO.BBS");
  node_.Remove("GRDV.CFG");
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 7);
  Transcript t = UpToTheBanner(true, true);
  t.LocalRaw(kExitInfoMissing);
  EXPECT_EQ(r.screen, t.screen());
}

// The same proof of order with two missing files: 0 belongs to the configuration, and 5 would mean
// that the drop file had been looked for first.
TEST_F(SpineTest, MissingConfigurationEndsWithZeroBeforeTheDropFileIsRead) {
  node_.Remove("GRDV.CFG");
  node_.Remove("dorinfo1.def");
  // Plain options are used because the drop file just removed must stay missing.
  RunResult r = RunDoor(node_, RunOptions{});
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = UpToTheBanner(true, true);
  t.LocalRaw(kConfigMissing);
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(SpineTest, MissingDropFileEndsWithFiveAfterTheEcho) {
  node_.Remove("dorinfo1.def");
  RunResult r = RunDoor(node_, RunOptions{});
  EXPECT_EQ(r.exit_code, 5);
  Transcript t = UpToTheEcho(true, true);
  // The echo is the last thing shown: this end has its exit code 5 but no message on the screen.
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(SpineTest, MissingPhoneListEndsWithZeroAndItsFullPath) {
  node_.Remove("ctl/PHONENUM.CTL");
  RunOptions o = Remote();
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false);
  PhoneCheckHeader(t);
  VoiceLine(t, kVoice);
  // The phone header and the voice line have already gone to both sides when the list is looked
  // for; the message with the path is for the local screen alone, so the caller's transcript ends
  // before it.
  t.LocalRaw(PhoneListMissing(phone_list_path_));
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller());
}

// ---- The configuration echo --------------------------------------------------------

struct EchoCase {
  // One GRDV.CFG and its echo: `cfg` holds the raw bytes of the file, line ends included, and
  // `ctl` and `usersxi` the two paths as the screen must show them, with the backslash the door
  // may have added.
  const char* name;
  std::string cfg;
  std::string ctl;
  std::string usersxi;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as the bytes of the struct.
void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigEchoTest : public NodeTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(ConfigEchoTest, ShowsBothPathsAsTheDoorFormedThem) {
  node_.Write("GRDV.CFG", GetParam().cfg);
  node_.Remove("dorinfo1.def");  // the run ends right after the echo
  RunResult r = RunDoor(node_, RunOptions{});
  EXPECT_EQ(r.exit_code, 5);
  Transcript t = UpToTheBanner(true, true);
  ConfigEcho(t, GetParam().ctl, GetParam().usersxi);
  EXPECT_EQ(r.screen, t.screen());
}

const std::string k80(80, 'x');
const std::string k255(255, 'u');

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigEchoTest,
    ::testing::Values(
        EchoCase{"BackslashAppended", "C:\\HOST\\CTL\r\nC:\\HOST\\USERS\r\n", "C:\\HOST\\CTL\\",
                 "C:\\HOST\\USERS\\"},
        EchoCase{"BackslashKept", "C:\\HOST\\CTL\\\r\nD:\\\r\n", "C:\\HOST\\CTL\\", "D:\\"},
        EchoCase{"SingleLine", "CTL\r\n", "CTL\\", "\\"}, EchoCase{"EmptyFile", "", "\\", "\\"},
        EchoCase{"TrailingBlankKept", "CTL \r\nU \r\n", "CTL \\", "U \\"},
        EchoCase{"NoLineEndAtTheEnd", "CTL\r\nUSERS", "CTL\\", "USERS\\"},
        EchoCase{"CtrlZEndsTheFile", "CTL\r\n\x1aUSERS\r\n", "CTL\\", "\\"},
        EchoCase{"LfAloneAfterACrLineEndIsPartOfTheLine", "A\r\nB\nU\r\n", "A\\", "B\nU\\"},
        EchoCase{"LfLineEndsEndEachLine", "A\nB\r\nU\r\n", "A\\", "B\\"},
        EchoCase{"EightyCharactersGetNoBackslash", k80 + "\r\nU\r\n", k80, "U\\"},
        EchoCase{"LongerLineCutToEighty", k80 + "yyyy\r\nU\r\n", k80, "U\\"},
        EchoCase{"UsersLineOf255GetsNoBackslash", "C\r\n" + k255 + "zz\r\n", "C\\", k255},
        EchoCase{"LinesAfterTheSecondIgnored", "C\r\nU\r\nIGNORED\r\n", "C\\", "U\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Whole runs ---------------------------------------------------------------------------

class WholeRunTest : public NodeTest, public ::testing::WithParamInterface<bool> {};

// Runs with colour off and on. A record whose data is already good must not be written back at
// all, not even with the same bytes.
TEST_P(WholeRunTest, LocalRunEndsWithTheBbsName) {
  bool ansi = GetParam();
  drop_.graphics = ansi ? "1" : "0";
  // Comparing bytes would miss a rewrite with the same content, so the modification time is
  // compared too. The file is aged first so that a write during this short run gives a time that
  // differs from the old one.
  node_.AgeFile("EXITINFO.BBS");
  auto before = node_.ModTime("EXITINFO.BBS");
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(true, ansi);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(Record(), record_.bytes());
  EXPECT_TRUE(SameTime(node_.ModTime("EXITINFO.BBS"), before)) << "the record was written";
}

TEST_P(WholeRunTest, RemoteRunOnASocketPair) {
  bool ansi = GetParam();
  drop_.graphics = ansi ? "1" : "0";
  RunOptions o = Remote();
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(false, ansi);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.caller, t.caller());
  EXPECT_EQ(r.screen, t.screen());
}

INSTANTIATE_TEST_SUITE_P(Ansi, WholeRunTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AnsiOn" : "AnsiOff"; });

// GRDV_SCREEN moves the local screen: into a file, byte for byte what the
// screen would show, appended run after run; or nowhere. The caller's
// bytes stay the same, and a file that cannot be opened is a screen given
// up, which the run log says.
TEST_F(SpineTest, TheLocalScreenGoesWhereGrdvScreenSays) {
  RunOptions o = Remote();
  const std::string log = node_.Path("run.log");
  o.extra_env.push_back("GRDV_LOG=" + log);
  Transcript t = Started(false);
  GoodNumbersToTheEnd(t);

  o.extra_env.push_back("GRDV_SCREEN=" + node_.Path("screen.txt"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.caller, t.caller());
    EXPECT_EQ(r.screen, "");
  }
  EXPECT_EQ(node_.Read("screen.txt"), t.screen() + t.screen());

  o.extra_env.back() = "GRDV_SCREEN=none";
  RunResult nowhere = RunDoor(node_, o);
  EXPECT_EQ(nowhere.exit_code, 0);
  EXPECT_EQ(nowhere.caller, t.caller());
  EXPECT_EQ(nowhere.screen, "");

  o.extra_env.back() = "GRDV_SCREEN=" + node_.Path("no/such/dir/screen.txt");
  RunResult unopened = RunDoor(node_, o);
  EXPECT_EQ(unopened.exit_code, 0);
  EXPECT_EQ(unopened.caller, t.caller());
  EXPECT_EQ(unopened.screen, "");
  const std::string lines = node_.Read("run.log");
  const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  EXPECT_NE(last.find(" screen=given-up exit=0 normal end"), std::string::npos) << last;
  EXPECT_EQ(lines.find("screen=given-up"), lines.rfind("screen=given-up")) << lines;
}

// One minute would end a remote run early, as the kMinutesUsedUp case further down relies on; a
// local run goes through to its normal end.
TEST_F(SpineTest, LocalRunIgnoresTheMinutesLeft) {
  drop_.minutes = "1";
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(true);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(SpineTest, DropFileWithLfLineEndsRunsAsItsDosTwin) {
  // The caller on COM1, with colour, exactly as from CR LF line ends.
  std::string lf = drop_.Bytes();
  // The bytes of the drop file without their CRs, so that each line ends in LF alone.
  std::string unix_text;
  for (char c : lf) {
    if (c != '\r') unix_text += c;
  }
  RunOptions o = Remote();
  // Written after Remote(), so that this text and not the CR LF form is what the door reads.
  node_.Write("dorinfo1.def", unix_text);
  Door door(node_, o);
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  Transcript t = Started(false, true);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(door.screen(), t.screen());
  EXPECT_EQ(door.caller(), t.caller());
}

// An open takes the lowest free descriptor. With standard input and output closed, the record
// could become descriptor 1 and screen text would then be written into it; the unchanged record
// shows that this does not happen.
TEST_F(SpineTest, ClosedStandardOutputNeverTakesTheRecordsPlace) {
  RunOptions o = Local();
  o.screen = Screen::kClosed;
  o.keyboard = Keyboard::kClosed;
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Record(), record_.bytes());
}

// A local run waiting for a key from a keyboard that has ended (/dev/null,
// closed, a pipe whose writer has gone) can never be answered: it ends as
// a lost carrier does, after the keys typed before the end, with the reason
// in the run log and the record as it was. (As a WWIV that says in its
// door32.sys that the run is local starts the door.)
TEST_F(SpineTest, ALocalRunWhoseKeyboardHasEndedEndsWithOne) {
  const struct {
    const char* name;
    Keyboard keyboard;
    std::string typed;  // on a pipe, which is closed after them
    bool door32;
  } cases[] = {
      {"/dev/null", Keyboard::kDevNull, "", false},
      {"closed", Keyboard::kClosed, "", false},
      {"a pipe closed at once", Keyboard::kPipe, "", false},
      {"a pipe closed after a number", Keyboard::kPipe, "6125550100", false},
      {"/dev/null, door32.sys", Keyboard::kDevNull, "", true},
  };
  record_.SetVoice("218-555-014");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord();
    RunOptions o = Local();
    if (c.door32) {
      node_.Remove("dorinfo1.def");
      node_.Write("door32.sys", DosLines({"0", "0", "38400", "WWIV 5.8", "7", "Carol Caller", "Caz",
                                          "20", "60", "1", "1"}));
    }
    o.keyboard = c.keyboard;
    o.extra_env.push_back("GRDV_LOG=" + node_.Path("grdv.log"));
    Door door(node_, o);
    if (c.keyboard == Keyboard::kPipe) {
      door.Type(c.typed);
      door.CloseKeyboard();
    }
    EXPECT_EQ(door.Finish(), 1) << door.Describe();
    Transcript t = Started(true);
    PhoneCheckHeader(t);
    VoiceLine(t, "218-555-014");
    InvalidVoice(t);
    AttemptPrompt(t);
    if (!c.typed.empty()) PhoneQuestion(t, PhoneEditor(t, c.typed));
    EXPECT_EQ(door.screen(), t.screen());
    EXPECT_EQ(Record(), record_.bytes());
    const std::string log = node_.Read("grdv.log");
    const std::string end = std::string(" caller=\"") +
                            (c.door32 ? "Carol Caller" : "CAROL CALLER") +
                            "\" changed=none cleared=none exit=1 carrier lost or link not opened "
                            "reason=\"Local keyboard ended: nobody can answer\"\n";
    EXPECT_TRUE(log.size() > end.size() &&
                log.compare(log.size() - end.size(), end.size(), end) == 0)
        << Escaped(log);
    node_.Remove("grdv.log");
    if (c.door32) {
      node_.Remove("door32.sys");
      WriteDrop();
    }
  }
}

TEST_F(SpineTest, CommandLineParametersOfThePhoneOnlyRunChangeNothing) {
  // A flag code without a flag and switches in any case: the run is the
  // phone step alone.
  RunOptions o = Local();
  o.args = {"Z9", "/x", "/HB"};
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(true);
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(Record(), record_.bytes());
}

// ---- Run-time failures ---------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* directory;  // the file that is made a directory
  // The numbers of the failure report. In these tests the segment stands for the file (1
  // EXITINFO.BBS, 2 GRDV.CFG, 3 the drop file, 4 PHONENUM.CTL) and the offset for the operation: 1
  // open, 2 read, 3 write.
  int code, segment, offset;
  int reached;  // 0 start-up echo, 1 phone header, 2 voice line
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RunTimeFailureTest : public NodeTest, public ::testing::WithParamInterface<FailureCase> {};

// A directory in the place of a file passes for an existing file, so the run gets beyond the
// missing-file ends with their own codes and fails at the open instead.
TEST_P(RunTimeFailureTest, ReportsFiveLinesAndEndsWithTheCode) {
  const FailureCase& c = GetParam();
  RunOptions o = Remote();
  node_.Remove(c.directory);
  node_.MakeDir(c.directory);
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, c.code);

  Transcript t = UpToTheBanner(false, true);
  // Segment 2 is the configuration itself: when it cannot be opened there are no paths to echo.
  if (c.segment != 2) ConfigEcho(t, ctl_echo_, users_echo_);
  // The steps are cumulative. EXITINFO.BBS fails after the header (1), before the voice number can
  // be read from it; PHONENUM.CTL fails after the voice line (2).
  if (c.reached >= 1) {
    t.SetColor(15);
    PhoneCheckHeader(t);
  }
  if (c.reached >= 2) VoiceLine(t, kVoice);
  t.LocalRaw(RunTimeFailure(c.code, c.segment, c.offset));
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(r.caller, t.caller()) << "the report is local only";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RunTimeFailureTest,
    ::testing::Values(FailureCase{"ExitInfoIsADirectory", "EXITINFO.BBS", 102, 1, 1, 1},
                      FailureCase{"ConfigIsADirectory", "GRDV.CFG", 102, 2, 1, 0},
                      FailureCase{"DropFileIsADirectory", "dorinfo1.def", 102, 3, 1, 0},
                      FailureCase{"PhoneListIsADirectory", "ctl/PHONENUM.CTL", 102, 4, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The open succeeds and the read comes up short, hence code 100 at offset 2. The voice line is not
// shown, as it needs the record.
TEST_F(SpineTest, ShortRecordIsAReadFailureAndStaysAsItWas) {
  std::string short_record = record_.bytes().substr(0, 1000);
  node_.Write("EXITINFO.BBS", short_record);
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 100);
  Transcript t = Started(true);
  PhoneCheckHeader(t);
  t.LocalRaw(RunTimeFailure(100, 1, 2));
  EXPECT_EQ(r.screen, t.screen());
  EXPECT_EQ(Record(), short_record);
}

TEST_F(SpineTest, UnreadableRecordIsAccessDenied) {
  node_.Write("EXITINFO.BBS", record_.bytes());
  chmod(node_.Path("EXITINFO.BBS").c_str(), 0);
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 103);
  Transcript t = Started(true);
  PhoneCheckHeader(t);
  t.LocalRaw(RunTimeFailure(103, 1, 1));
  EXPECT_EQ(r.screen, t.screen());
}

// Read-only as the DOS attribute was: whoever runs the door, root included,
// the record's first open (it is opened for reading and writing) is
// refused, and the record stays as it was.
TEST_F(SpineTest, ReadOnlyRecordIsAccessDeniedWhoeverRunsTheDoor) {
  for (mode_t mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(mode);
    // Data this short would be refused and asked for again, which leads to a write-back. The
    // answer sent below is there for that, yet the run must end before it gets so far.
    record_.SetData("1");
    WriteRecord();
    ASSERT_EQ(chmod(node_.Path("EXITINFO.BBS").c_str(), mode), 0);
    Door door(node_, Remote());
    door.Send("2185550143y");
    int code = door.Finish();
    EXPECT_EQ(code, 103) << door.Describe();
    Transcript t = Started(false);
    PhoneCheckHeader(t);
    t.LocalRaw(RunTimeFailure(103, 1, 1));
    EXPECT_EQ(door.screen(), t.screen());
    EXPECT_EQ(Record(), record_.bytes());
    // Makes the file writable again, so that WriteRecord can replace it in the next round.
    ASSERT_EQ(chmod(node_.Path("EXITINFO.BBS").c_str(), 0644), 0);
  }
}

// Under a file-size limit below the record's size the write-back stops
// short: a write failure of the record, reported, never a death by signal
// halfway through it.
TEST_F(SpineTest, WriteBackBeyondTheFileSizeLimitIsAWriteFailure) {
  // Good data would never be written back. "1" is invalid, so the door asks, takes the caller's
  // number and its Y, and only then writes the record and meets the limit: code 101 at offset 3.
  record_.SetData("1");
  WriteRecord();
  RunOptions o = Remote();
  o.file_size_limit = 1024;
  Door door(node_, o);
  door.Send("2185550143Y");
  int code = door.Finish();
  EXPECT_EQ(code, 101) << door.Describe();
  Transcript t = Started(false);
  PhoneCheckHeader(t);
  VoiceLine(t, kVoice);
  DataLine(t, "1");
  InvalidData(t);
  Attempt(t, "2185550143", 'Y');
  t.LocalRaw(RunTimeFailure(101, 1, 3));
  EXPECT_EQ(door.screen(), t.screen());
}

// Writing to a pipe that nobody reads raises SIGPIPE, which by default kills the process. An exit
// code of 101 shows that the door lived to report the failed write itself.
TEST_F(SpineTest, BrokenLocalScreenIsAWriteFailure) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    RunOptions o = remote ? Remote() : Local();
    o.screen = Screen::kBrokenPipe;
    RunResult r = RunDoor(node_, o);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(Record(), record_.bytes());
  }
}

// Every end counts the local screen's failure, not the normal one alone:
// door output the screen could not take makes an end that had not failed
// the failure of a screen write; local-only text that it could not take
// changes nothing, as on DOS.
enum class Ending : std::uint8_t { kPhoneListMissing, kMinutesUsedUp, kConfigMissing, kNoDriver };

// How a run ends, the screen that fails under it, and the exit code expected: 101 if door output
// was lost, or the ending's own code if only local text was.
struct LostScreenCase {
  const char* name;
  Ending ending;
  Screen screen;
  int code;
};
void PrintTo(const LostScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class LostScreenTest : public SpineTest, public ::testing::WithParamInterface<LostScreenCase> {};

TEST_P(LostScreenTest, DoorOutputLostFailsTheEnd) {
  const LostScreenCase& c = GetParam();
  RunOptions o = Local();
  switch (c.ending) {
    case Ending::kPhoneListMissing:
      node_.Remove("ctl/PHONENUM.CTL");
      break;
    case Ending::kMinutesUsedUp:
      // Only a remote run counts the minutes, so the options are made anew, and after the change
      // to drop_, for the drop file to carry it. Midnight is avoided because the run depends on
      // the clock.
      AvoidMidnight();
      drop_.minutes = "1";
      o = Remote();
      break;
    case Ending::kConfigMissing:
      node_.Remove("GRDV.CFG");
      break;
    case Ending::kNoDriver:
      o.com[0] = "none";
      break;
  }
  o.screen = c.screen;
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, c.code);
  EXPECT_EQ(Record(), record_.bytes());
}

// With a working screen a missing phone list ends with 0; here it ends with 101, since the phone
// header and voice line before it were door output. The last two cases lose only local text and
// keep their 0.
INSTANTIATE_TEST_SUITE_P(
    Ends, LostScreenTest,
    ::testing::Values(
        LostScreenCase{"PhoneListMissing", Ending::kPhoneListMissing, Screen::kDevFull, 101},
        LostScreenCase{"MinutesUsedUp", Ending::kMinutesUsedUp, Screen::kDevFull, 101},
        LostScreenCase{"MinutesUsedUpBrokenPipe", Ending::kMinutesUsedUp, Screen::kBrokenPipe, 101},
        LostScreenCase{"ConfigMissingOnlyLocalText", Ending::kConfigMissing, Screen::kDevFull, 0},
        LostScreenCase{"NoDriverOnlyLocalText", Ending::kNoDriver, Screen::kDevFull, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- File names ------------------------------------------------------------------------------

TEST_F(SpineTest, FileNamesAreMatchedWithoutRegardToCase) {
  // The host wrote every name in another case; the replacement goes into the
  // file that is there, and no second spelling appears.
  record_.SetData("218-555-017");
  node_.Remove("EXITINFO.BBS");
  node_.Write("exitinfo.bbs", record_.bytes());
  node_.Remove("GRDV.CFG");
  // The configuration names CTL and USERS while the phone list lies in "ctl", so directories in a
  // path are matched without regard to case as well.
  node_.Write("grdv.cfg", ConfigFile(node_.path() + "/CTL", node_.path() + "/USERS"));
  node_.Remove("ctl/PHONENUM.CTL");
  node_.Write("ctl/phonenum.ctl", "");
  RunOptions o = Local();
  // Local() comes first, so that the drop file under its usual name is gone for good and only the
  // upper-case one is left.
  node_.Remove("dorinfo1.def");
  node_.Write("DORINFO1.DEF", drop_.Bytes());
  o.keyboard = Keyboard::kPipe;
  Door door(node_, o);
  door.Type("6125550100Y");
  int code = door.Finish();
  EXPECT_EQ(code, 0) << door.Describe();

  Transcript t(true, true);
  Startup(t, node_.path() + "/CTL\\", node_.path() + "/USERS\\");
  PhoneCheckHeader(t);
  VoiceLine(t, kVoice);
  DataLine(t, "218-555-017");
  InvalidData(t);
  Attempt(t, "6125550100", 'Y');
  PhonesVerified(t);
  Closing(t, drop_.bbs);
  EXPECT_EQ(door.screen(), t.screen());
  // The stored "218-555-017" is a digit short, so the door asks. The ten digits typed are stored
  // with dashes, 6125550100 as 612-555-0100, and the rest of the record stays the same.
  EXPECT_EQ(node_.Read("exitinfo.bbs"), ExitInfo(record_).SetData("612-555-0100").bytes());
  EXPECT_FALSE(node_.Exists("EXITINFO.BBS"));
}

TEST_F(SpineTest, OfTwoSpellingsTheFirstInByteOrderIsUsed) {
  // "EXITINFO.BBS" sorts before "exitinfo.bbs": it is read and written, the
  // other is left alone.
  ExitInfo other(kVoice, "000-000-0000", 7);
  record_.SetData("218-555-01");
  WriteRecord();
  node_.Write("exitinfo.bbs", other.bytes());
  RunOptions o = Local();
  o.keyboard = Keyboard::kPipe;
  Door door(node_, o);
  door.Type("6125550100Y");
  EXPECT_EQ(door.Finish(), 0) << door.Describe();
  EXPECT_EQ(Record(), ExitInfo(record_).SetData("612-555-0100").bytes());
  EXPECT_EQ(node_.Read("exitinfo.bbs"), other.bytes());
}

TEST_F(SpineTest, DriveLetterAndBackslashesReachTheAbsoluteDirectory) {
  std::string dos = "C:" + node_.path();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  node_.Write("GRDV.CFG", ConfigFile(dos + "\\CTL", "D:\\\\users\\"));
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 0) << Escaped(r.screen);
  Transcript t(true, true);
  Startup(t, dos + "\\CTL\\", "D:\\\\users\\");
  GoodNumbersToTheEnd(t);
  EXPECT_EQ(r.screen, t.screen());
}

TEST_F(SpineTest, EightyCharacterControlPathLosesItsBackslash) {
  // Line 1 is a 79-character directory and its backslash: the echo shows
  // all 80, the path keeps 79 and PHONENUM.CTL is glued to the name. The
  // existence test sees the directory, the open fails.
  std::string dir(79, 'd');
  node_.MakeDir(dir);
  node_.Write(dir + "/PHONENUM.CTL", "");
  node_.Write("GRDV.CFG", ConfigFile(dir + "\\", "users"));
  RunResult r = RunDoor(node_, Local());
  EXPECT_EQ(r.exit_code, 102);
  Transcript t(true, true);
  Startup(t, dir + "\\", "users\\");
  PhoneCheckHeader(t);
  VoiceLine(t, kVoice);
  t.LocalRaw(RunTimeFailure(102, 4, 1));
  EXPECT_EQ(r.screen, t.screen());
}

// "\PHONENUM.CTL" adds 13 characters: a directory of 66 gives a path of 79, which is found, and
// one of 67 gives 80, whose last letter the test does not see.
TEST_F(SpineTest, ExistenceTestLooksAtTheFirst79Characters) {
  // A relative control directory whose PHONENUM.CTL path is 79 characters
  // long is found; one character more and the test sees only "...PHONENUM.CT".
  for (std::size_t dir_length : {66u, 67u}) {
    SCOPED_TRACE(dir_length);
    std::string dir(dir_length, 'c');
    node_.MakeDir(dir);
    node_.Write(dir + "/PHONENUM.CTL", "");
    node_.Write("GRDV.CFG", ConfigFile(dir, "users"));
    std::string path = dir + "\\PHONENUM.CTL";
    RunResult r = RunDoor(node_, Local());
    EXPECT_EQ(r.exit_code, 0);
    Transcript t(true, true);
    Startup(t, dir + "\\", "users\\");
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    if (path.size() <= 79) {
      DataLine(t, kData);
      PhonesVerified(t);
      Closing(t, drop_.bbs);
    } else {
      // The message shows the full 80-character path, though only 79 characters of it were tested.
      t.LocalRaw(PhoneListMissing(path));
    }
    EXPECT_EQ(r.screen, t.screen());
  }
}

// ---- The local screen's character set -----------------------------------------------------

struct CharsetCase {
  const char* name;
  Screen screen;
  const char* locale;
  // Whether byte 0xFE reaches the screen as the UTF-8 form of a black square instead of as it is.
  bool shown_as_utf8;
};
void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.name;
}

class LocalCharsetTest : public NodeTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(LocalCharsetTest, Character254) {
  RunOptions o = Local();
  o.screen = GetParam().screen;
  o.lc_all = GetParam().locale;
  RunResult r = RunDoor(node_, o);
  EXPECT_EQ(r.exit_code, 0);
  Transcript t = Started(true);
  GoodNumbersToTheEnd(t);
  std::string expected;
  // The transcript holds the door's own bytes, so the one character that differs is translated
  // here: 0xFE becomes E2 96 A0, U+25A0.
  for (char c : t.screen()) {
    if (c == '\xFE' && GetParam().shown_as_utf8) {
      expected += "\xE2\x96\xA0";
    } else {
      expected += c;
    }
  }
  EXPECT_EQ(r.screen, expected);
}

// Translation needs both a terminal and a UTF-8 locale; a pipe gets the raw byte even under
// C.UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Screens, LocalCharsetTest,
    ::testing::Values(CharsetCase{"Utf8Terminal", Screen::kPty, "C.UTF-8", true},
                      CharsetCase{"PlainTerminal", Screen::kPty, "C", false},
                      CharsetCase{"Utf8Pipe", Screen::kPipe, "C.UTF-8", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

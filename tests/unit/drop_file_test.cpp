// dorinfo1.def: what the host's drop file sets in the door state, line by
// line, and how a missing or failing file ends the run.
#include "hostfiles/drop_file.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "platform/run_end.h"
#include "screening/main_sequence.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;

// The twelve lines of a drop file, CR LF each.
std::string DropFile(const std::vector<std::string>& lines) {
  // Every line gets its CR LF, the last one too. Tests that need a missing final line end, or LF
  // alone, build their text by hand.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Tests change a copy of these lines by index, so the order is fixed: 0 host name, 1 and 2 sysop,
// 3 link, 4 baud text, 6 and 7 caller, 8 city, 9 ANSI, 10 security level, 11 minutes. Moving a
// line here would silently aim those changes at another field.
std::vector<std::string> TypicalLines() {
  return {"The Grendel BBS", "Ada", "Lovelace", "COM2", "38400 BAUD,N,8,1", "0", "Joe", "User",
          "Anytown",         "1",   "50",       "45"};
}

// The helpers return the exit code of one simulated run. Door is global and keeps its values from
// one run to the next within a test, so a test that checks for "unchanged" must first set the
// fields or call InitDoorState.
class DropFileTest : public simtest::SimFixture {
 protected:
  // A normal return from ReadDropFile gives 0. The exit handler is installed inside the run,
  // before the read, because the report that the failure test expects on the screen comes from a
  // run ended with that handler in place.
  int ReadIt(const String& directory = "") {
    return Run([&] {
      platform::SetExitProc(ExitHandler);
      ReadDropFile(directory);
    });
  }
  // Replaces dorinfo1.def on each call, so a loop can use it row after row without cleaning up.
  int ReadLines(std::vector<std::string> lines) {
    WriteFile("dorinfo1.def", DropFile(lines));
    return ReadIt();
  }
};

TEST_F(DropFileTest, TypicalFileSetsEveryField) {
  ASSERT_EQ(ReadLines(TypicalLines()), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "The Grendel BBS");
  EXPECT_EQ(Door.OnLine.SysopFirstName.View(), "Ada");
  EXPECT_EQ(Door.OnLine.SysopLastName.View(), "Lovelace");
  EXPECT_EQ(Door.OnLine.SysopName.View(), "Ada Lovelace");
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_EQ(Door.PortIndex, 1);
  EXPECT_EQ(Door.OnLine.BaudText.View(), "38400 BAUD,N,8,1");
  EXPECT_EQ(Door.OnLine.UserFirstName.View(), "Joe");
  EXPECT_EQ(Door.OnLine.UserLastName.View(), "User");
  EXPECT_EQ(Door.OnLine.UserName.View(), "Joe User");
  EXPECT_EQ(Door.OnLine.City.View(), "Anytown");
  EXPECT_TRUE(Door.OnLine.AnsiEnabled);
  EXPECT_EQ(Door.OnLine.SecurityLevel, 50);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 45);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

// The whole line must fit the form: blanks, one optional sign, then decimal digits or $ and hex
// digits. Any other character makes the result 0, not the number read so far. The magnitude must
// fit 31 bits, and then its low 16 bits are kept as a signed value: 65596 is 65536 + 60 and gives
// 60, while 32768 gives -32768.
TEST_F(DropFileTest, NumberRule) {
  const struct {
    const char* line;
    int value;
  } cases[] = {
      {"60", 60},
      {"   60", 60},
      {"+60", 60},
      {"-5", -5},
      {"  -5", -5},
      {"0000000000000060", 60},
      {"60 ", 0},  // a blank after the number
      {"6 0", 0},
      {"", 0},
      {" ", 0},
      {"-", 0},  // a sign alone
      {"+", 0},
      {"- 5", 0},   // blanks come before the sign only
      {"\t60", 0},  // a tab is no blank
      {"abc", 0},
      {"60a", 0},
      {"1e3", 0},
      {"32767", 32767},
      {"32768", -32768},  // the low 16 bits, read as signed
      {"65535", -1},
      {"65536", 0},
      {"65596", 60},
      {"-32769", 32767},
      {"2147483647", -1},  // the largest magnitude that fits 31 bits
      {"2147483648", 0},   // one more is not a number
      {"-2147483647", 1},
      {"-2147483648", 0},
      {"99999999999999999999", 0},
      {"$10", 16},
      {"$ff", 255},
      {"$FFFF", -1},
      {"$7FFFFFFF", -1},
      {"$80000000", 0},
      {"  -$10", -16},  // blanks, a sign, then the hex number
      {"$", 0},
      {"$g", 0},
      {"$-10", 0},
      {"$ 10", 0},
      {"10$", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DropFileNumber(c.line), c.value) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, NumberLinesGoThroughTheRule) {
  std::vector<std::string> lines = TypicalLines();
  lines[10] = "-$10";
  lines[11] = "60 ";
  ASSERT_EQ(ReadLines(lines), 0);
  EXPECT_EQ(Door.OnLine.SecurityLevel, -16);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 0);
}

TEST_F(DropFileTest, LinkLineIsComparedWholeAndCaseSensitively) {
  const struct {
    const char* line;
    bool local;
    int port;
  } cases[] = {
      // Starting from a remote run on COM3, so "unchanged" shows.
      {"COM0", true, 2},  {"COM1", false, 0}, {"COM2", false, 1},  {"COM3", false, 2},
      {"COM4", false, 3}, {"com1", false, 2}, {"COM1 ", false, 2}, {" COM1", false, 2},
      {"COM5", false, 2}, {"COM", false, 2},  {"", false, 2},      {"COM10", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Reset on each row, since the row before may have changed both. COM3 itself gives these same
    // values, so its row cannot tell a match from no match; the other COM rows can. COM0 sets the
    // local flag and leaves the port at 2.
    Door.LocalMode = false;
    Door.PortIndex = 2;
    std::vector<std::string> lines = TypicalLines();
    lines[3] = c.line;
    ASSERT_EQ(ReadLines(lines), 0);
    EXPECT_EQ(Door.LocalMode, c.local);
    EXPECT_EQ(Door.PortIndex, c.port);
  }
}

// The same unknown link line, now from the start-up values: the run stays local on port 0.
// Together with the test above, this shows that an unknown line keeps what was there and does not
// itself choose a local run.
TEST_F(DropFileTest, UnknownPortLeavesTheLocalDefaults) {
  std::vector<std::string> lines = TypicalLines();
  lines[3] = "COM5";
  ASSERT_EQ(ReadLines(lines), 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.PortIndex, 0);
}

TEST_F(DropFileTest, AnsiForExactlyOneOrTwo) {
  // 2 is ANSI colour where 1 means the IBM characters alone.
  const struct {
    const char* line;
    bool ansi;
  } cases[] = {{"1", true},   {"0", false}, {"2", true},   {"3", false},  {" 1", false},
               {"1 ", false}, {"", false},  {"01", false}, {"2 ", false}, {"02", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = TypicalLines();
    lines[9] = c.line;
    ASSERT_EQ(ReadLines(lines), 0);
    EXPECT_EQ(Door.OnLine.AnsiEnabled, c.ansi);
  }
}

TEST_F(DropFileTest, JoinedNames) {
  std::vector<std::string> lines = TypicalLines();
  lines[2] = "";  // the sysop has no last name: no trailing blank
  lines[6] = std::string(30, 'F');
  lines[7] = std::string(10, 'L');
  ASSERT_EQ(ReadLines(lines), 0);
  EXPECT_EQ(Door.OnLine.SysopName.View(), "Ada");
  EXPECT_EQ(Door.OnLine.UserFirstName.View(), std::string(30, 'F'));
  EXPECT_EQ(Door.OnLine.UserLastName.View(), std::string(10, 'L'));
  EXPECT_EQ(Door.OnLine.UserName.View(), std::string(30, 'F') + " " + std::string(4, 'L'));
}

TEST_F(DropFileTest, LongValuesAreCutToTheirFields) {
  std::vector<std::string> lines = TypicalLines();
  lines[0] = std::string(300, 'B');
  lines[1] = std::string(40, 'S');
  lines[4] = std::string(40, '9');
  lines[6] = std::string(40, 'U');
  lines[8] = std::string(260, 'C');
  ASSERT_EQ(ReadLines(lines), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), std::string(255, 'B'));
  EXPECT_EQ(Door.OnLine.SysopFirstName.View(), std::string(35, 'S'));
  EXPECT_EQ(Door.OnLine.SysopName.View(), std::string(35, 'S'));
  EXPECT_EQ(Door.OnLine.BaudText.View(), std::string(35, '9'));
  EXPECT_EQ(Door.OnLine.UserFirstName.View(), std::string(35, 'U'));
  EXPECT_EQ(Door.OnLine.City.View(), std::string(255, 'C'));
  // The rest of an overlong line is skipped, so the next line is intact.
  EXPECT_EQ(Door.OnLine.SysopLastName.View(), "Lovelace");
  EXPECT_EQ(Door.OnLine.MinutesLeft, 45);
}

TEST_F(DropFileTest, LfOnlyFileReadsAsItsDosTwin) {
  std::string text;
  for (const std::string& line : TypicalLines()) text += line + "\n";
  WriteFile("dorinfo1.def", text);
  ASSERT_EQ(ReadIt(), 0);
  const DoorState from_unix = Door;
  WriteFile("dorinfo1.def", DropFile(TypicalLines()));
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(from_unix.OnLine.BbsName.View(), Door.OnLine.BbsName.View());
  EXPECT_EQ(from_unix.OnLine.SysopName.View(), Door.OnLine.SysopName.View());
  EXPECT_EQ(from_unix.OnLine.UserName.View(), Door.OnLine.UserName.View());
  EXPECT_EQ(from_unix.OnLine.City.View(), Door.OnLine.City.View());
  EXPECT_EQ(from_unix.LocalMode, Door.LocalMode);
  EXPECT_EQ(from_unix.PortIndex, Door.PortIndex);
  EXPECT_EQ(from_unix.OnLine.AnsiEnabled, Door.OnLine.AnsiEnabled);
  EXPECT_EQ(from_unix.OnLine.SecurityLevel, Door.OnLine.SecurityLevel);
  EXPECT_EQ(from_unix.OnLine.MinutesLeft, Door.OnLine.MinutesLeft);
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_TRUE(Door.OnLine.AnsiEnabled);
}

TEST_F(DropFileTest, ShortFileAndCtrlZLeaveTheRestEmpty) {
  WriteFile("dorinfo1.def", "Four Line BBS\r\nAda\r\nLovelace\r\nCOM1");
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "Four Line BBS");
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_EQ(Door.PortIndex, 0);
  EXPECT_FALSE(Door.OnLine.AnsiEnabled);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 0);

  std::string text = DropFile(TypicalLines());
  text.insert(text.find("38400"), "\x1a");
  WriteFile("dorinfo1.def", text);
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Door.PortIndex, 1);
  EXPECT_EQ(Door.OnLine.BaudText.View(), "");
  EXPECT_EQ(Door.OnLine.UserName.View(), "");
  EXPECT_FALSE(Door.OnLine.AnsiEnabled);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 0);
}

TEST_F(DropFileTest, LinesAfterTheTwelfthAreIgnored) {
  std::vector<std::string> lines = TypicalLines();
  lines.push_back("COM4");
  lines.push_back("99");
  ASSERT_EQ(ReadLines(lines), 0);
  EXPECT_EQ(Door.PortIndex, 1);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 45);
}

TEST_F(DropFileTest, NameIsMatchedWithoutRegardToCase) {
  WriteFile("DORINFO1.DEF", DropFile(TypicalLines()));
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "The Grendel BBS");
}

// ---- door32.sys ----------------------------------------------------------------

// The eleven lines of a door32.sys, for a telnet caller on descriptor 7.
std::vector<std::string> Door32Lines() {
  // Tests change these by index as well: 0 comm type, 1 handle, 2 baud text, 3 host name, 4 user
  // number, 5 caller's name, 7 security level, 8 minutes, 9 emulation. The order differs from
  // DORINFO's, so an index from TypicalLines means something else here.
  return {"2", "7", "38400", "Mystic BBS v1.12", "12", "Joe Q User", "Jojo", "50", "45", "1", "3"};
}

TEST_F(DropFileTest, Door32SetsTheDoorStateAndNamesTheLink) {
  WriteFile("door32.sys", DropFile(Door32Lines()));
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "Mystic BBS v1.12");
  EXPECT_EQ(Door.OnLine.UserName.View(), "Joe Q User");
  EXPECT_EQ(Door.OnLine.UserFirstName.View(), "Joe");
  EXPECT_EQ(Door.OnLine.UserLastName.View(), "Q User");
  EXPECT_EQ(Door.OnLine.SysopName.View(), "");
  EXPECT_EQ(Door.OnLine.BaudText.View(), "38400");
  EXPECT_FALSE(Door.LocalMode);
  EXPECT_EQ(Door.PortIndex, 0);
  EXPECT_TRUE(Door.OnLine.AnsiEnabled);
  EXPECT_EQ(Door.OnLine.SecurityLevel, 50);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 45);
  ASSERT_EQ(Sim().Adoptions().size(), 1u);
  EXPECT_EQ(Sim().Adoptions()[0].port, 0);
  EXPECT_EQ(Sim().Adoptions()[0].link.kind, platform::HostLinkKind::kDescriptor);
  EXPECT_EQ(Sim().Adoptions()[0].link.fd, 7);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_EQ(Sim().OpenFiles(), 0);
}

// A caller on line whose handle names no descriptor is handed over all the
// same, as a link that cannot be opened: left alone, the port would fall
// back to its default serial device, where somebody else may be.
TEST_F(DropFileTest, Door32CommTypeAndHandle) {
  constexpr int kNone = -2;  // no link handed to the platform
  constexpr int kStdio = -1;
  constexpr int kUnusable = -3;
  const struct {
    const char* comm;
    const char* handle;
    bool local;
    int adopted;        // the descriptor, kStdio, kUnusable or kNone
    const char* named;  // kUnusable: what it names
  } cases[] = {
      {"0", "7", true, kNone, ""},  // a local run names no link
      {"0", "-1", true, kNone, ""},
      {"1", "7", false, 7, ""},  // serial
      {"2", "7", false, 7, ""},  // telnet
      {"2 ", " 12 ", false, 12, ""},
      {"2", "0", false, kStdio, ""},
      {"2", "1", false, kUnusable, "1"},  // the door's own standard output and error
      {"2", "2", false, kUnusable, "2"},
      {"1", "-1", false, kUnusable, "-1"},
      {"2", " -7 ", false, kUnusable, "-7"},
      {"2", "", false, kUnusable, ""},
      {"2", "7x", false, kUnusable, "7x"},
      {"2", "2147483647", false, 2147483647, ""},
      {"2", "2147483648", false, kUnusable, "2147483648"},  // beyond any descriptor
      {"1", "99999999999", false, kUnusable, "99999999999"},
      {"2", "65543", false, 65543, ""},  // not cut to 16 bits
      {"3", "7", true, kNone, ""},       // no known comm type: the start-up values
      {"", "-1", true, kNone, ""},
      {"com1", "7", true, kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.comm) + " / " + c.handle);
    std::vector<std::string> lines = Door32Lines();
    lines[0] = c.comm;
    lines[1] = c.handle;
    WriteFile("door32.sys", DropFile(lines));
    InitDoorState();
    Sim().ClearCaptures();
    ASSERT_EQ(ReadIt(), 0);
    EXPECT_EQ(Door.LocalMode, c.local);
    EXPECT_EQ(Door.PortIndex, 0);
    EXPECT_EQ(Sim().Screen(), "");
    if (c.adopted == kNone) {
      EXPECT_TRUE(Sim().Adoptions().empty());
      continue;
    }
    ASSERT_EQ(Sim().Adoptions().size(), 1u);
    const platform::SimPlatform::AdoptRecord& adopted = Sim().Adoptions()[0];
    EXPECT_EQ(adopted.port, 0);
    if (c.adopted == kStdio) {
      EXPECT_EQ(adopted.link.kind, platform::HostLinkKind::kStandardIo);
    } else if (c.adopted == kUnusable) {
      EXPECT_EQ(adopted.link.kind, platform::HostLinkKind::kUnusable);
      EXPECT_EQ(adopted.named, c.named);
    } else {
      EXPECT_EQ(adopted.link.kind, platform::HostLinkKind::kDescriptor);
      EXPECT_EQ(adopted.link.fd, c.adopted);
    }
  }
}

TEST_F(DropFileTest, Door32NumberLines) {
  const struct {
    const char* emulation;  // line 10
    const char* minutes;    // line 9
    bool ansi;
    int minutes_left;
  } cases[] = {
      {"0", "45", false, 45},   {"1", "45 ", true, 45},  {"2", " 45", true, 45},
      {"3", "-5", true, -5},    {"4", "", true, 0},      {"-1", "x", false, 0},
      {"", "65581", false, 45}, {"1 ", "$2D", true, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.emulation) + " / " + c.minutes);
    std::vector<std::string> lines = Door32Lines();
    lines[9] = c.emulation;
    lines[8] = c.minutes;
    WriteFile("door32.sys", DropFile(lines));
    ASSERT_EQ(ReadIt(), 0);
    EXPECT_EQ(Door.OnLine.AnsiEnabled, c.ansi);
    EXPECT_EQ(Door.OnLine.MinutesLeft, c.minutes_left);
  }
}

// Line 5, the caller's record number at the host, names the record the
// door keeps in GRDV_USERS; anything but a whole number of 1 or more is
// none, and DORINFO has none.
TEST_F(DropFileTest, Door32UserNumber) {
  const struct {
    const char* line;
    int number;
  } cases[] = {
      {"12", 12}, {" 17 ", 17}, {"1", 1},   {"2", 2},         {"2147483647", 2147483647},
      {"0", 0},   {"-3", 0},    {"", 0},    {"17x", 0},       {"2147483648", 0},
      {"$11", 0}, {"+5", 0},    {"1 2", 0}, {"65553", 65553},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = Door32Lines();
    lines[4] = c.line;
    WriteFile("door32.sys", DropFile(lines));
    InitDoorState();
    ASSERT_EQ(ReadIt(), 0);
    EXPECT_EQ(Door.OnLine.UserNumber, c.number);
  }
  std::filesystem::remove(HostPath("door32.sys"));
  WriteFile("dorinfo1.def", DropFile(TypicalLines()));
  Door.OnLine.UserNumber = 99;
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Door.OnLine.UserNumber, 0);
}

// A DORINFO file that names the caller by a first name alone (WWIV) takes
// the user number from line 5 of the door32.sys GRDV_USERNUMBER names;
// without one there the run ends as without a drop file, never falling
// back on the name. A door32.sys read as the drop file has its own.
TEST_F(DropFileTest, UserNumberFromTheDoor32BesideADorInfo) {
  const std::string kNoNumber =
      "\xFE GRDV_USERNUMBER names no door32.sys with a user number on line 5: door32.sys";
  const struct {
    const char* name;
    const char* drop_file;  // the file the door reads
    const char* beside;     // door32.sys line 5; nullptr: no door32.sys
    int code;
    int number;
  } cases[] = {
      {"the number beside", "dorinfo1.def", " 31 ", 0, 31},
      {"no number beside", "dorinfo1.def", "0", 5, 0},
      {"no file beside", "dorinfo1.def", nullptr, 5, 0},
      {"door32.sys read itself", "door32.sys", "12", 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
      std::filesystem::remove_all(entry.path());
    }
    Sim().SetSetting(platform::HostSetting::kUserNumber, "door32.sys");
    if (c.beside != nullptr) {
      std::vector<std::string> lines = Door32Lines();
      lines[4] = c.beside;
      WriteFile("door32.sys", DropFile(lines));
    }
    if (std::string_view(c.drop_file) == "dorinfo1.def") {
      WriteFile("dorinfo1.def", DropFile(TypicalLines()));
    }
    Sim().ClearCaptures();
    InitDoorState();
    EXPECT_EQ(ReadIt(), c.code);
    EXPECT_EQ(Door.OnLine.UserNumber, c.number);
    EXPECT_EQ(Sim().Screen(), c.code == 0 ? "" : kNoNumber + "\r\n");
    EXPECT_EQ(platform::EndReason(), c.code == 0 ? "" : kNoNumber.substr(2));
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(DropFileTest, Door32WithLfLineEndsAndFewLines) {
  WriteFile("DOOR32.SYS", "0\n0\n0\nMystic BBS\n1\nSam Sysop\n");
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "Mystic BBS");
  EXPECT_EQ(Door.OnLine.UserName.View(), "Sam Sysop");
  EXPECT_FALSE(Door.OnLine.AnsiEnabled);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 0);
  EXPECT_TRUE(Sim().Adoptions().empty());
}

// ---- Where the drop file is -------------------------------------------------------

// A drop file of `name`'s kind whose host name (DORINFO line 1, door32.sys
// line 4) is `marker`.
std::string DropFileNamed(std::string_view name, const std::string& marker) {
  // The kind is decided by the file name without its directory and in capitals, so
  // \"drops/door32.sys\" gets the door32 layout. Any other name, even DOOR.SYS, gets the DORINFO
  // lines.
  std::string upper(name.substr(name.find_last_of('/') + 1));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> lines = upper == "DOOR32.SYS" ? Door32Lines() : TypicalLines();
  lines[upper == "DOOR32.SYS" ? 3 : 0] = marker;
  return DropFile(lines);
}

// A run that finds no drop file ends with 5; the screen says nothing more
// where none is missing but the file, and the run log's reason names what
// was looked for (what the screen said, where it said something).
TEST_F(DropFileTest, DropFileIsFoundWhereTheHostPutsIt) {
  const std::string kSeveral =
      "\xFE More than one drop file, and GRDV_DROPFILE names none: DORINFO2.DEF dorinfoa.def";
  const std::string kNoKind =
      "\xFE GRDV_DROPFILE names no drop file the door reads (DORINFO*.DEF, door32.sys): "
      "drops/DOOR.SYS";
  const std::string kSearched =
      "No drop file: no dorinfo1.def, DORINFO<x>.DEF or door32.sys in the node directory";
  const struct {
    const char* name;
    std::vector<std::string> files;  // each file's marker is its own name
    std::string setting;             // GRDV_DROPFILE
    int code;
    std::string read;    // the marker the door read
    std::string screen;  // without its line end
    std::string reason;  // the run log's
  } cases[] = {
      {"dorinfo1.def before all",
       {"DORINFO2.DEF", "door32.sys", "DORINFO1.DEF"},
       "",
       0,
       "DORINFO1.DEF",
       "",
       ""},
      {"the one DORINFO<x>.DEF", {"DORINFO2.DEF", "door32.sys"}, "", 0, "DORINFO2.DEF", "", ""},
      {"a letter in any case", {"dorinfoB.def"}, "", 0, "dorinfoB.def", "", ""},
      {"one node in two spellings",
       {"dorinfo3.def", "DORINFO3.DEF"},
       "",
       0,
       "DORINFO3.DEF",
       "",
       ""},
      {"several: none is guessed",
       {"DORINFO2.DEF", "dorinfoa.def", "door32.sys"},
       "",
       5,
       "",
       kSeveral,
       kSeveral.substr(2)},
      {"x neither digit nor letter",
       {"DORINFO_.DEF", "DORINFO22.DEF", "door32.sys"},
       "",
       0,
       "door32.sys",
       "",
       ""},
      {"door32.sys in any case", {"DOOR32.SYS"}, "", 0, "DOOR32.SYS", "", ""},
      {"none at all", {"DOOR.SYS"}, "", 5, "", "", kSearched},
      {"the setting wins",
       {"dorinfo1.def", "drops/door32.sys"},
       "drops/door32.sys",
       0,
       "drops/door32.sys",
       "",
       ""},
      {"the setting's DORINFO kind",
       {"door32.sys", "drops/dorinfo7.def"},
       "drops/dorinfo7.def",
       0,
       "drops/dorinfo7.def",
       "",
       ""},
      // The host wrote a DORINFO file; the setting names door32.sys.
      {"the setting's file missing",
       {"DORINFO1.DEF"},
       "door32.sys",
       5,
       "",
       "",
       "No drop file: GRDV_DROPFILE names door32.sys"},
      {"the setting's file missing elsewhere",
       {"dorinfo1.def"},
       "drops/door32.sys",
       5,
       "",
       "",
       "No drop file: GRDV_DROPFILE names drops/door32.sys"},
      // The setting is a Unix path, taken as written: no letter folding,
      // a backslash part of a name.
      {"the setting's spelling only",
       {"dorinfo1.def", "drops/dorinfo7.def"},
       "drops/DORINFO7.DEF",
       5,
       "",
       "",
       "No drop file: GRDV_DROPFILE names drops/DORINFO7.DEF"},
      {"not a sibling that differs in case",
       {"Drops/door32.sys", "drops/door32.sys"},
       "drops/door32.sys",
       0,
       "drops/door32.sys",
       "",
       ""},
      {"a backslash in a directory's name",
       {"drop\\s/door32.sys", "drop/s/door32.sys"},
       "drop\\s/door32.sys",
       0,
       "drop\\s/door32.sys",
       "",
       ""},
      {"the setting's kind unknown",
       {"dorinfo1.def", "drops/DOOR.SYS"},
       "drops/DOOR.SYS",
       5,
       "",
       kNoKind,
       kNoKind.substr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
      std::filesystem::remove_all(entry.path());
    }
    for (const std::string& file : c.files) WriteFile(file, DropFileNamed(file, file));
    Sim().SetSetting(platform::HostSetting::kDropFile, c.setting);
    Sim().ClearCaptures();
    InitDoorState();
    EXPECT_EQ(ReadIt(), c.code);
    EXPECT_EQ(Door.OnLine.BbsName.View(), c.read);
    EXPECT_EQ(Sim().Screen(), c.screen.empty() ? "" : c.screen + "\r\n");
    EXPECT_EQ(platform::EndReason(), c.reason);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

TEST_F(DropFileTest, MissingFileEndsSilentlyWithFiveAndChangesNothing) {
  EXPECT_EQ(ReadIt(), 5);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), "");
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
  EXPECT_TRUE(Door.LocalMode);
  EXPECT_EQ(Door.OnLine.MinutesLeft, 2);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "");
}

TEST_F(DropFileTest, DirectoryArgumentIsCheckedAndPrefixed) {
  WriteFile("NODE1/dorinfo1.def", DropFile(TypicalLines()));
  ASSERT_EQ(ReadIt("NODE1\\"), 0);
  EXPECT_EQ(Door.OnLine.BbsName.View(), "The Grendel BBS");

  EXPECT_EQ(ReadIt("nothere"), 6);
  EXPECT_EQ(Sim().Screen(), "Cannot change to directory NOTHERE! Aborting...\r\n");
}

TEST_F(DropFileTest, FailedFileOperationsEndThroughTheReport) {
  const struct {
    const char* name;
    SimFileOp op;
    int code;
    int offset;
  } cases[] = {
      {"open", SimFileOp::kOpen, 102, 1},
      {"read", SimFileOp::kRead, 100, 2},
      {"close", SimFileOp::kClose, 104, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("dorinfo1.def", DropFile(TypicalLines()));
    Sim().ClearCaptures();
    InitDoorState();
    Sim().FailFile(c.op, FileError::kIo);
    EXPECT_EQ(ReadIt(), c.code);
    EXPECT_EQ(Sim().Screen(), screenmodel::RunTimeFailure(c.code, 3, c.offset));
    // No value of a file that failed is taken.
    EXPECT_EQ(Door.OnLine.BbsName.View(), "");
    EXPECT_TRUE(Door.LocalMode);
  }
}

}  // namespace

// The small file routines: existence tests, the door's own files, the
// directory check.
#include "runtime/file_helpers.h"

#include <string>

#include "runtime/dos_text.h"
#include "runtime/io_check.h"
#include "tests/unit/sim_fixture.h"

namespace {

// Checks the lookup of door files, the existence test and the directory check against real files
// in a scratch directory behind the simulated machine. Each test lays out its files first, since
// the routines look at what is on disk. Calls that may end the run go through Run, which gives 0
// when the routine simply returned and the exit code otherwise. The tests then look at the result,
// the screen, the current directory and how the run ended.
class HelpersTest : public simtest::SimFixture {};

TEST_F(HelpersTest, DoorFilesComeFromTheNodeThenFromHome) {
  WriteFile("node/GRDV.CFG", "node's");
  WriteFile("node/handle.txt", "node's");
  WriteFile("home/GRDV.CFG", "home's");
  WriteFile("home/BDAY.TXT", "home's");
  WriteFile("home/VPHONE.TXT", "home's");
  // GRDV_HOME is a Unix path taken as written: a sibling that differs in
  // letter case and comes first in byte order is another directory, and a
  // backslash is part of a name. Below it the DOS rules find the file.
  WriteFile("HOME/IPHONE.TXT", "its sibling's");
  WriteFile("a\\b/IPHONE.TXT", "the backslashed one's");
  // From here a bare name means the node's copy, and the relative settings below, such as ../home,
  // reach the directories beside the node.
  ASSERT_TRUE(Sim().ChangeDir("node"));
  const std::string home = HostPath("home");
  const struct {
    const char* name;
    std::string setting;  // GRDV_HOME
    bool found;
    std::string path;
  } cases[] = {
      {"GRDV.CFG", home, true, "GRDV.CFG"},  // the node's own copy wins
      {"grdv.cfg", home, true, "grdv.cfg"},
      {"handle.txt", home, true, "handle.txt"},
      {"bday.txt", home, true, home + "/bday.txt"},  // the name in any case
      {"bday.txt", home + "/", true, home + "/bday.txt"},
      {"bday.txt", "../home", true, "../home/bday.txt"},
      {"VPHONE.TXT", home, true, home + "/VPHONE.TXT"},
      {"IPHONE.TXT", home, false, ""},
      {"IPHONE.TXT", HostPath("HOME"), true, HostPath("HOME") + "/IPHONE.TXT"},
      {"iphone.txt", HostPath("a\\b"), true, HostPath("a\\b") + "/iphone.txt"},
      {"iphone.txt", "../a\\b/", true, "../a\\b/iphone.txt"},
      {"bday.txt", "", false, ""},  // no home
      {"bday.txt", HostPath("nothere"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.setting);
    Sim().SetSetting(platform::HostSetting::kHome, c.setting);
    // The marker text shows that a search which finds nothing leaves the caller's path alone.
    FormedPath path{"unchanged", 0};
    bool found = false;
    ASSERT_EQ(Run([&] { found = FindDoorFile(c.name, &path); }), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(path.text.View(), c.found ? c.path : "unchanged");
    // The setting's part is as written; the node's own copy is all DOS.
    const bool in_home = c.found && c.path != c.name;
    // The count covers the setting alone, not a slash added after it: ../home gives 7 in
    // ../home/bday.txt. A setting that already ends in a slash has that slash counted and gets no
    // second one.
    EXPECT_EQ(path.as_written, in_home ? c.setting.size() : 0u);
    if (in_home) {
      // The path's text alone does not prove that it opens. The first line read tells which of the
      // directories was really reached.
      DosTextFile file;
      ASSERT_EQ(Run([&] {
                  DosTextOpen(file, path.File(), FailSite::kTextScreen);
                  String first;
                  DosTextReadLine(file, first);
                  EXPECT_EQ(first.View(), c.setting.find('\\') != std::string::npos
                                              ? "the backslashed one's"
                                          : c.setting == HostPath("HOME") ? "its sibling's"
                                                                          : "home's");
                  DosTextClose(file);
                }),
                0);
    }
  }
}

TEST_F(HelpersTest, FileExistsFindsFilesDirectoriesAndWildcards) {
  WriteFile("Handle.Txt", "x");
  MakeDir("Doors");
  EXPECT_TRUE(FileExists("HANDLE.TXT"));
  EXPECT_TRUE(FileExists("handle.txt"));
  EXPECT_TRUE(FileExists("DOORS"));
  EXPECT_TRUE(FileExists("*.TXT"));
  // Both wildcards count here: the question mark stands for the a of Handle.Txt, the star for its
  // extension.
  EXPECT_TRUE(FileExists("H?NDLE.*"));
  EXPECT_FALSE(FileExists("*.BBS"));
  EXPECT_FALSE(FileExists("NOTHERE.TXT"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("NODIR\\HANDLE.TXT"));
}

TEST_F(HelpersTest, FileExistsLooksAtTheFirst79Characters) {
  std::string name79(79, 'a');
  WriteFile(name79, "x");
  // The 82 characters are cut to the first 79, which name the file just written.
  EXPECT_TRUE(FileExists(String(name79 + "zzz")));
  std::string name80(80, 'b');
  WriteFile(name80, "x");
  // A file of this full name exists, but the 79 characters looked for match none.
  EXPECT_FALSE(FileExists(String(name80)));
}

// One trailing backslash is dropped for the check and one is added to the result, so a doubled
// backslash comes back doubled and a lone one comes back as itself.
TEST_F(HelpersTest, DirCheckReturnsThePathWithOneBackslash) {
  MakeDir("doors");
  const std::pair<const char*, const char*> cases[] = {
      {"DOORS\\", "DOORS\\"},
      {"DOORS", "DOORS\\"},
      {"DOORS\\\\", "DOORS\\\\"},  // only one backslash is dropped
      {"\\", "\\"},
      {"C:", "C:\\"},
  };
  for (const auto& c : cases) {
    const char* in = c.first;
    const char* out = c.second;
    String result;
    ASSERT_EQ(Run([&] { result = DirCheck(in); }), 0) << in;
    EXPECT_EQ(result.View(), out) << in;
    // The check must leave the current directory as it found it, or later relative names would
    // resolve elsewhere.
    EXPECT_EQ(Sim().CurrentDir(), Scratch()) << in;
  }
  EXPECT_EQ(Sim().Screen(), "");
}

TEST_F(HelpersTest, DirCheckOfAMissingDirectoryEndsWithSix) {
  EXPECT_EQ(Run([] { DirCheck("c:\\nothere"); }), 6);
  // Code 6 is a deliberate end with a message, not a run-time failure.
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), "Cannot change to directory C:\\NOTHERE! Aborting...\r\n");
  EXPECT_EQ(Sim().CurrentDir(), Scratch());
}

TEST_F(HelpersTest, DirCheckOfAFileEndsWithSix) {
  WriteFile("plain", "x");
  EXPECT_EQ(Run([] { DirCheck("plain\\"); }), 6);
  // The message shows the path in capitals and without its trailing backslash.
  EXPECT_EQ(Sim().Screen(), "Cannot change to directory PLAIN! Aborting...\r\n");
}

// The message is 27 + 250 + 13 = 290 characters before its line end, more than a string with a
// one-byte length could hold.
TEST_F(HelpersTest, DirCheckKeepsTheWholeMessageForALongPath) {
  std::string path(250, 'x');
  EXPECT_EQ(Run([&] { DirCheck(String(path)); }), 6);
  EXPECT_EQ(Sim().Screen(),
            "Cannot change to directory " + std::string(250, 'X') + "! Aborting...\r\n");
}

TEST_F(HelpersTest, DirCheckWhenTheCurrentDirectoryCannotBeRead) {
  // The directory exists, so the 6 can only come from failing to read the current one.
  MakeDir("doors");
  Sim().FailCurrentDir();
  EXPECT_EQ(Run([] { DirCheck("DOORS"); }), 6);
  EXPECT_EQ(Sim().Screen(), "Error reading current directory!  Aborting...\r\n");
}

TEST_F(HelpersTest, DirCheckMessageThatCannotBeWrittenIsARunTimeFailure) {
  Sim().FailScreen();
  // The failed write overrides the planned end with 6.
  EXPECT_EQ(Run([] { DirCheck("NOTHERE"); }), 101);
  EXPECT_TRUE(LastEnd().failed);
  // This 6 is the segment of the failure's location, not the exit code.
  EXPECT_EQ(LastEnd().where.segment, 6);
}

}  // namespace

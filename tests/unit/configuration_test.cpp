// GRDV.CFG and the command line: the two paths with their echo, and the
// flag code and switches.
#include "screening/configuration.h"

#include <string>
#include <vector>

#include "platform/run_end.h"
#include "screening/main_sequence.h"
#include "screening/screening_state.h"
#include "tests/support/caller_screen.h"
#include "tests/unit/sim_fixture.h"

namespace {

using platform::FileError;
using platform::SimFileOp;

// Builds the expected screen with the shared model's ConfigEcho. The tests compare it with the
// whole captured screen, so one extra or missing character fails them.
std::string Echo(const std::string& ctl, const std::string& users) {
  screenmodel::Transcript local(true, false);
  ConfigEcho(local, ctl, users);
  return local.screen();
}

class ConfigurationTest : public simtest::SimFixture {
 protected:
  // The exit handler is installed inside the run and before ReadConfig, so a failure while reading
  // already finds it in place. The result is the code the run ended with.
  int ReadIt() {
    return Run([] {
      platform::SetExitProc(ExitHandler);
      ReadConfig();
    });
  }
};

// A backslash is added only if the line does not end in one and is still below its limit, 80
// characters for the first line and 255 for the second. So 79 c's gain one and 80 do not, and a
// missing or empty line becomes a lone backslash.
TEST_F(ConfigurationTest, PathsGetOneBackslashWhenThereIsRoom) {
  const std::string c80(80, 'c');
  const std::string c79(79, 'c');
  const std::string u255(255, 'u');
  const std::string u254(254, 'u');
  const struct {
    const char* name;
    std::string file;
    std::string echo_ctl;  // also CtlPath, up to 79 characters
    std::string users;
  } cases[] = {
      {"plain", "C:\\HOST\\CTL\r\nC:\\HOST\\USERS\r\n", "C:\\HOST\\CTL\\", "C:\\HOST\\USERS\\"},
      {"already ends in one", "C:\\CTL\\\r\nD:\\\r\n", "C:\\CTL\\", "D:\\"},
      {"empty file", "", "\\", "\\"},
      {"single line", "CTL", "CTL\\", "\\"},
      {"single line with its end", "CTL\r\n", "CTL\\", "\\"},
      {"trailing blanks", "CTL \r\nUSERS \r\n", "CTL \\", "USERS \\"},
      {"LF alone after a CR line end is part of the line", "A\r\nB\nC\r\n", "A\\", "B\nC\\"},
      {"a first line ending in LF makes each LF a line end", "A\nB\r\nC\r\n", "A\\", "B\\"},
      {"Ctrl-Z ends the file", "A\x1a\r\nB\r\n", "A\\", "\\"},
      {"line 1 of 80: no room", c80 + "\r\nU\r\n", c80, "U\\"},
      {"line 1 longer than 80", c80 + "XYZ\r\nU\r\n", c80, "U\\"},
      {"line 1 of 79 fills the echo", c79 + "\r\nU\r\n", c79 + "\\", "U\\"},
      {"line 2 of 255: no room", "C\r\n" + u255 + "\r\n", "C\\", u255},
      {"line 2 longer than 255", "C\r\n" + u255 + "VWXYZ\r\n", "C\\", u255},
      {"line 2 of 254", "C\r\n" + u254 + "\r\n", "C\\", u254 + "\\"},
      {"lines after the second are not read", "C\r\nU\r\nthird\r\n", "C\\", "U\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("GRDV.CFG", c.file);
    // Drops what the previous case put on the screen, since the comparison below takes the whole
    // capture.
    Sim().ClearCaptures();
    ASSERT_EQ(ReadIt(), 0);
    EXPECT_EQ(Sim().Screen(), Echo(c.echo_ctl, c.users));
    // CtlPath holds one character less than the echo. With 79 c's the echo is 80 characters long,
    // ending in the backslash, while CtlPath keeps just the c's.
    EXPECT_EQ(Screening.CtlPath.View(), c.echo_ctl.substr(0, 79));
    EXPECT_EQ(Screening.UsersXiPath.View(), c.users);
    EXPECT_EQ(Sim().OpenFiles(), 0);
  }
}

// An absent file is an ordinary end, not a failure: the code is 0 and the message is all that
// shows. The count of zero opens means the absence is noticed before an open is tried.
TEST_F(ConfigurationTest, MissingFileShowsItsMessageAndEndsWithZero) {
  EXPECT_EQ(ReadIt(), 0);
  EXPECT_FALSE(LastEnd().failed);
  EXPECT_EQ(Sim().Screen(), screenmodel::kConfigMissing);
  EXPECT_EQ(Sim().FileCalls(SimFileOp::kOpen), 0);
}

TEST_F(ConfigurationTest, NameIsMatchedWithoutRegardToCase) {
  WriteFile("grdv.cfg", "X\r\nY\r\n");
  ASSERT_EQ(ReadIt(), 0);
  EXPECT_EQ(Sim().Screen(), Echo("X\\", "Y\\"));
}

// The code tells the kind of failure and the offset tells the step: 1 for the open, 2 for the
// read. A refused open gives 103 where another open error gives 102.
TEST_F(ConfigurationTest, FailedFileOperationsEndThroughTheReport) {
  const struct {
    const char* name;
    SimFileOp op;
    FileError error;
    int code;
    int offset;
  } cases[] = {
      {"open", SimFileOp::kOpen, FileError::kIo, 102, 1},
      {"open refused", SimFileOp::kOpen, FileError::kAccessDenied, 103, 1},
      {"read", SimFileOp::kRead, FileError::kIo, 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("GRDV.CFG", "C:\\CTL\r\nC:\\USERS\r\n");
    Sim().ClearCaptures();
    Sim().FailFile(c.op, c.error);
    EXPECT_EQ(ReadIt(), c.code);
    // Nothing of a file that failed is echoed.
    EXPECT_EQ(Sim().Screen(), screenmodel::RunTimeFailure(c.code, 2, c.offset));
  }
}

class CommandLineTest : public simtest::SimFixture {};

// The first parameter becomes the flag code, upper-cased and cut to three characters, so A1xyz
// gives A1X. Later ones count as switches only when the whole parameter is /H or /B in either
// case; order and repeats do not matter and others are ignored. The last row shows that
// upper-casing leaves a byte above ASCII alone.
TEST_F(CommandLineTest, FlagCodeAndSwitches) {
  const struct {
    std::vector<std::string> params;
    const char* flag_code;
    bool handle;
    bool birth_date;
  } cases[] = {
      {{}, "", false, false},
      {{"a3", "/b"}, "A3", false, true},
      {{"/H"}, "/H", false, false},  // the first parameter is never a switch
      {{"A1xyz"}, "A1X", false, false},
      {{"d8"}, "D8", false, false},
      {{"X", "/H", "/B", "/H"}, "X", true, true},
      {{"X", "/HB"}, "X", false, false},
      {{"x", "/h"}, "X", true, false},
      {{"/B", "/b"}, "/B", false, true},
      {{"", "/H"}, "", true, false},
      // One parameter each, as the process received it, never split again.
      {{"A1", "/H /B"}, "A1", false, false},
      {{"A1", "/H", "junk", "/B"}, "A1", true, true},
      {{"\xE4z1"}, "\xE4Z1", false, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The brackets keep an empty parameter visible in the trace, as [].
    for (const std::string& p : c.params) trace += "[" + p + "]";
    SCOPED_TRACE(trace);
    // Values from before must not survive.
    Screening.FlagCode.Assign("OLD");
    // Both switches start out true, so a row that expects false passes only if the parser resets
    // them itself.
    Screening.AskHandle = true;
    Screening.AskBirthDate = true;
    Sim().SetParams(c.params);
    ASSERT_EQ(Run([] { ParseCommandLine(); }), 0);
    EXPECT_EQ(Screening.FlagCode.View(), c.flag_code);
    EXPECT_EQ(Screening.AskHandle, c.handle);
    EXPECT_EQ(Screening.AskBirthDate, c.birth_date);
  }
}

}  // namespace

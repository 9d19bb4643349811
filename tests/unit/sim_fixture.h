// SimFixture: a unit test of the door layer against the simulated machine.
//
// Each test gets a fresh scratch directory (the simulated current
// directory), a SimPlatform installed as the platform, and a door state
// freshly set by InitDoorState(): local mode, port index 0, no ANSI, 2
// minutes left, clock at 10:00:00 on 2026-12-22.
//
//   #include "tests/unit/sim_fixture.h"
//
//   class MyTest : public simtest::SimFixture {};
//
//   TEST_F(MyTest, CallerGetsPrompt) {
//     GoRemote(/*port=*/1, /*ansi=*/false, /*minutes_left=*/60);
//     Sim().ScriptLinkInput(1, "y");                 // the caller types y now
//     Sim().ScriptKey('x', At(10, 2));               // a local key at 10:02
//     WriteFile("GRDV.CFG", "C:\\BBS\r\nC:\\BBS\\USERSXI.BBS\r\n");
//     char got = 0;
//     int code = Run([&] { got = GetKey(); });       // one run of the door
//     EXPECT_EQ(code, 0);
//     EXPECT_EQ(got, 'y');
//     EXPECT_EQ(Sim().LinkOutput(1), "...");        // what the caller got
//     EXPECT_EQ(Sim().Screen(), "...");             // the local screen
//   }
//
// Run() runs the body through platform::RunDoor(), so Halt() and run-time
// failures end the body and show as the returned exit code; LastEnd() then
// tells whether it was a failure and where ({segment, offset}). Every door
// routine that can end the run must be called inside Run(). Exit procedures
// registered inside the body (ExitHandler) run as at a real end.
//
// The simulated clock only moves in Wait() (to the next scripted event or
// the wait's deadline) and Delay(); set it with Sim().SetClock(h, m, s) and
// read it with Sim().ClockMs() / Sim().Now(); At(h, m, s) is the ms value
// scripting and log entries use. A run that waits for something never
// scripted ends with SimPlatform::kStalledExitCode after two simulated days.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "hostfiles/exitinfo_record.h"
#include "platform/platform.h"
#include "platform/run_end.h"
#include "tests/support/sim_platform.h"
#include "tests/support/wake_reason_print.h"

namespace simtest {

// Milliseconds since midnight for a time of day, as the simulated clock,
// the scripting calls and the logs count.
constexpr std::int64_t At(int hour, int minute, int second = 0, int millis = 0) {
  return platform::SimPlatform::TimeMs(hour, minute, second, millis);
}

inline constexpr std::int64_t kSecondMs = 1000;
inline constexpr std::int64_t kMinuteMs = 60 * kSecondMs;

// The body of the run in progress; RunDoor() takes a plain function.
inline const std::function<void()>* g_run_body = nullptr;
inline void RunBodyTrampoline() {
  (*g_run_body)();
}

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "grendavo-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    sim_ = std::make_unique<platform::SimPlatform>(scratch_);
    previous_ = platform::Install(sim_.get());
    platform::SetExitProc(nullptr);
    InitDoorState();
    // Each test starts on the host's record, whatever a test before it kept.
    UseHostRecord();
  }

  void TearDown() override {
    platform::SetExitProc(nullptr);
    platform::Install(previous_);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  platform::SimPlatform& Sim() { return *sim_; }

  // Runs `body` as one run of the door and returns its exit code.
  int Run(const std::function<void()>& body) {
    const std::function<void()>* outer = g_run_body;
    g_run_body = &body;
    int code = platform::RunDoor(RunBodyTrampoline);
    g_run_body = outer;
    last_end_ = platform::EndingRun();
    return code;
  }

  // How the last Run() ended: exit_code, failed (a run-time failure) and
  // where (segment = FailSite, offset = FailOp).
  const platform::RunEnd& LastEnd() const { return last_end_; }

  // Puts a caller on `port`, as a drop file would: LocalMode off, the ANSI
  // switch and the minutes left. LastMinute is set to the clock's minute,
  // so the first check sends no tick; a test of the first-check tick sets
  // Door.LastMinute itself.
  void GoRemote(int port = 1, bool ansi = false, int minutes_left = 60) {
    Door.LocalMode = false;
    Door.PortIndex = static_cast<std::uint8_t>(port);
    Door.OnLine.AnsiEnabled = ansi;
    Door.OnLine.MinutesLeft = static_cast<std::int16_t>(minutes_left);
    platform::LocalTime now = sim_->Now();
    Door.LastMinute = static_cast<std::uint16_t>(now.hour * 60 + now.minute);
  }

  // The scratch directory as a host path, and a host path inside it.
  const std::string& Scratch() const { return scratch_; }
  std::string HostPath(std::string_view relative) const {
    return (std::filesystem::path(scratch_) / std::string(relative)).string();
  }

  // Creates (or replaces) a file in the scratch directory, with its
  // directories; `relative` uses '/' as separator.
  void WriteFile(std::string_view relative, std::string_view bytes) {
    std::filesystem::path path = HostPath(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  std::string ReadFile(std::string_view relative) const {
    std::ifstream in(HostPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool HostExists(std::string_view relative) const {
    return std::filesystem::exists(HostPath(relative));
  }

  void MakeDir(std::string_view relative) {
    std::filesystem::create_directories(HostPath(relative));
  }

 private:
  std::string scratch_;
  std::unique_ptr<platform::SimPlatform> sim_;
  platform::Platform* previous_ = nullptr;
  platform::RunEnd last_end_{};
};

}  // namespace simtest

// --help and --version as the one parameter: the binary answers on standard
// output and ends without looking at the node; anywhere else on the command
// line they are ordinary parameters of a run.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

std::vector<std::string> Entries(const NodeDir& node) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(node.path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

RunOptions WithArgs(std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  return o;
}

TEST(InfoRequestTest, HelpPrintsTheUsageAndTouchesNothing) {
  NodeDir node;
  RunResult r = RunDoor(node, WithArgs({"--help"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen.rfind("Usage: grendavo [FLAGCODE] [/H] [/B]\n", 0), 0u) << Escaped(r.screen);
  for (const char* fragment : {"GRDV_COM1 .. GRDV_COM4", "fd:N", "tcp:HOST:PORT", "stdio", "none",
                               "GRDV_LOG", "Exit codes:", "grendavo(1)"}) {
    EXPECT_NE(r.screen.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_EQ(r.screen.find("Fossil"), std::string::npos);
  EXPECT_EQ(Entries(node), std::vector<std::string>{});
}

TEST(InfoRequestTest, VersionPrintsTheProgramAndPackageVersionsAndTouchesNothing) {
  NodeDir node;
  RunResult r = RunDoor(node, WithArgs({"--version"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen.rfind("Grendavo 1.00c (package ", 0), 0u) << Escaped(r.screen);
  EXPECT_EQ(r.screen.substr(r.screen.size() - 2), ")\n") << Escaped(r.screen);
  EXPECT_EQ(r.screen.find('\n'), r.screen.size() - 1) << "one line";
  EXPECT_EQ(Entries(node), std::vector<std::string>{});
}

// A host could pass either word as a flag code or after one; the door then
// runs as for any other parameter, here up to the missing record.
TEST(InfoRequestTest, AmongOtherParametersTheyAreParametersOfTheRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A1", "--help"}, {"--version", "/H"}}) {
    NodeDir node;
    RunResult r = RunDoor(node, WithArgs(args));
    EXPECT_EQ(r.exit_code, 7) << args[0] << " " << args[1];
    Transcript want(true, false);
    DriverAndBanner(want);
    want.LocalRaw(kExitInfoMissing);
    EXPECT_EQ(r.screen, want.screen()) << Escaped(r.screen);
  }
}

}  // namespace
}  // namespace e2e

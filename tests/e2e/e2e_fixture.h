// The standard node of the end-to-end tests: a record with two good phone
// numbers, a drop file for a caller on COM1 with ANSI and an hour left,
// GRDV.CFG pointing at ctl/ and users/ inside the node, an empty
// PHONENUM.CTL and no text screens.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/e2e_harness.h"

namespace e2e {

inline constexpr std::string_view kVoice = "218-555-0142";
inline constexpr std::string_view kData = "218-555-0177";

class NodeTest : public ::testing::Test {
 protected:
  NodeTest() : record_(kVoice, kData) {
    node_.MakeDir("ctl");
    node_.MakeDir("users");
    // Backslashes end both lines as the door forms them.
    ctl_echo_ = node_.path() + "/ctl\\";
    users_echo_ = node_.path() + "/users\\";
    phone_list_path_ = ctl_echo_ + "PHONENUM.CTL";
    node_.Write("GRDV.CFG", ConfigFile(node_.path() + "/ctl", node_.path() + "/users"));
    WritePhoneList("");
    WriteRecord();
    WriteDrop();
  }

  void WriteRecord() { node_.Write("EXITINFO.BBS", record_.bytes()); }
  void WriteDrop() { node_.Write("dorinfo1.def", drop_.Bytes()); }
  void WritePhoneList(std::string_view bytes) { node_.Write("ctl/PHONENUM.CTL", bytes); }

  // A remote run of the standard node, the caller on COM1.
  RunOptions Remote(Link link = Link::kSocketPair) {
    drop_.port = "COM1";
    WriteDrop();
    RunOptions o;
    o.link = link;
    return o;
  }

  // A local run: the drop file says COM0.
  RunOptions Local() {
    drop_.port = "COM0";
    WriteDrop();
    return RunOptions{};
  }

  // A transcript up to the banner, and up to the configuration echo, for
  // runs that end there.
  Transcript UpToTheBanner(bool local_mode, bool ansi = true) {
    Transcript t(local_mode, ansi);
    DriverAndBanner(t);
    return t;
  }
  Transcript UpToTheEcho(bool local_mode, bool ansi = true) {
    Transcript t = UpToTheBanner(local_mode, ansi);
    ConfigEcho(t, ctl_echo_, users_echo_);
    return t;
  }

  // What a run whose two stored numbers pass shows after the start-up,
  // ending with the closing lines for `bbs`.
  void GoodNumbersToTheEnd(Transcript& t, std::string_view bbs) {
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    Closing(t, bbs);
  }
  void GoodNumbersToTheEnd(Transcript& t) { GoodNumbersToTheEnd(t, drop_.bbs); }

  // A started run whose two stored numbers pass, up to the handle step's
  // heading: where a run that asks for the handle goes on.
  void GoodNumbersToTheHandleStep(Transcript& t) {
    PhoneCheckHeader(t);
    VoiceLine(t, kVoice);
    DataLine(t, kData);
    PhonesVerified(t);
    HandleCheckHeader(t);
  }

  // A transcript that has gone through the start-up of this node.
  Transcript Started(bool local_mode, bool ansi = true) {
    Transcript t(local_mode, ansi);
    Startup(t, ctl_echo_, users_echo_);
    return t;
  }

  // The record as the standard node left it.
  std::string Record() const { return node_.Read("EXITINFO.BBS"); }

  NodeDir node_;
  ExitInfo record_;
  DropFile drop_;
  std::string ctl_echo_;
  std::string users_echo_;
  std::string phone_list_path_;
};

inline bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace e2e

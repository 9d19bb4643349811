// GRDV_COM1..GRDV_COM4 read as the host meant them.
#include "platform/posix/port_settings.h"

#include <string>

#include "gtest/gtest.h"

namespace platform::posix {
namespace {

// Checks how one port setting is parsed, one table row at a time. Each row holds a raw setting and
// a zero-based port index together with the results expected for them. The parameterised test
// passes the first two to ParsePortValue and compares the returned PortConfig with the rest. No
// environment variable is read and no device, descriptor or socket is opened, so rows can name
// things that do not exist on the machine.
struct ValueCase {
  const char* value;  // null: not set
  int port;
  PortKind kind;
  TelnetChoice telnet;
  // The setting without its recognised suffix, or the default device when nothing else is left:
  // "fd:17,raw" gives "fd:17", and ",raw" on port 2 gives "/dev/ttyS2".
  const char* shown;
  const char* detail;  // path, fd number, or host and service as "host service"
};

class PortValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PortValueTest, ReadsAsTheHostMeantIt) {
  // The value may be null and is handed on as it is, so the parser has to accept null as well as
  // an empty string.
  const ValueCase& c = GetParam();
  PortConfig config = ParsePortValue(c.port, c.value);
  EXPECT_EQ(config.kind, c.kind);
  // Checked for invalid settings too: "stdio,telnet,raw" loses only ",raw", so it expects kOff
  // although the remaining "stdio,telnet" is rejected.
  EXPECT_EQ(config.telnet, c.telnet);
  EXPECT_EQ(config.shown, c.shown);
  // Selects by the expected kind, since each kind fills different fields. For kinds without a case
  // here the row's detail is not compared.
  switch (c.kind) {
    case PortKind::kDevice:
      EXPECT_EQ(config.path, c.detail);
      break;
    case PortKind::kDescriptor:
      EXPECT_EQ(std::to_string(config.fd), c.detail);
      break;
    case PortKind::kTcp:
      // Joining with a blank keeps host and service apart where colons could not:
      // "tcp:[::1]:23,raw" and "tcp:::1:23" both expect "::1 23", without brackets and split at
      // the last colon.
      EXPECT_EQ(config.host + " " + config.service, c.detail);
      break;
    default:
      break;
  }
}

// Expected wherever no suffix was recognised, including an upper-case one.
constexpr TelnetChoice kDef = TelnetChoice::kDefault;
constexpr TelnetChoice kOn = TelnetChoice::kOn;
constexpr TelnetChoice kOff = TelnetChoice::kOff;
constexpr TelnetChoice kOut = TelnetChoice::kSendOnly;

// Rows are numbered from 0 in the test names, so a row inserted in the middle renumbers those
// after it. Several mark a limit: fd:2 is refused and fd:3 taken, and TCP ports 0 and 65536 are
// both refused.
INSTANTIATE_TEST_SUITE_P(
    Values, PortValueTest,
    ::testing::Values(
        ValueCase{nullptr, 0, PortKind::kDevice, kDef, "/dev/ttyS0", "/dev/ttyS0"},
        ValueCase{nullptr, 3, PortKind::kDevice, kDef, "/dev/ttyS3", "/dev/ttyS3"},
        ValueCase{"", 1, PortKind::kDevice, kDef, "/dev/ttyS1", "/dev/ttyS1"},
        ValueCase{"/dev/ttyUSB0", 0, PortKind::kDevice, kDef, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        ValueCase{"./node/pty,telnet", 0, PortKind::kDevice, kOn, "./node/pty", "./node/pty"},
        // Only a lower-case suffix is one; this one stays part of the path.
        ValueCase{"/dev/pts/4,TELNET", 0, PortKind::kDevice, kDef, "/dev/pts/4,TELNET",
                  "/dev/pts/4,TELNET"},
        ValueCase{"fd:3", 0, PortKind::kDescriptor, kDef, "fd:3", "3"},
        ValueCase{"fd:17,raw", 0, PortKind::kDescriptor, kOff, "fd:17", "17"},
        ValueCase{"fd:2", 0, PortKind::kInvalid, kDef, "fd:2", ""},
        ValueCase{"fd:", 0, PortKind::kInvalid, kDef, "fd:", ""},
        ValueCase{"fd:+4", 0, PortKind::kInvalid, kDef, "fd:+4", ""},
        ValueCase{"fd:4x", 0, PortKind::kInvalid, kDef, "fd:4x", ""},
        ValueCase{"fd:99999999999", 0, PortKind::kInvalid, kDef, "fd:99999999999", ""},
        ValueCase{"tcp:127.0.0.1:2323", 0, PortKind::kTcp, kDef, "tcp:127.0.0.1:2323",
                  "127.0.0.1 2323"},
        ValueCase{"tcp:[::1]:23,raw", 0, PortKind::kTcp, kOff, "tcp:[::1]:23", "::1 23"},
        ValueCase{"tcp:::1:23", 0, PortKind::kTcp, kDef, "tcp:::1:23", "::1 23"},
        ValueCase{"tcp:localhost:4000", 0, PortKind::kTcp, kDef, "tcp:localhost:4000",
                  "localhost 4000"},
        ValueCase{"tcp:127.0.0.1", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1", ""},
        ValueCase{"tcp::23", 0, PortKind::kInvalid, kDef, "tcp::23", ""},
        ValueCase{"tcp:127.0.0.1:0", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:0", ""},
        ValueCase{"tcp:127.0.0.1:65536", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:65536", ""},
        ValueCase{"tcp:127.0.0.1:telnet", 0, PortKind::kInvalid, kDef, "tcp:127.0.0.1:telnet", ""},
        ValueCase{"stdio", 0, PortKind::kStdio, kDef, "stdio", ""},
        ValueCase{"stdio,raw", 0, PortKind::kStdio, kOff, "stdio", ""},
        ValueCase{"stdio,telnet-out", 0, PortKind::kStdio, kOut, "stdio", ""},
        ValueCase{"fd:5,telnet-out", 0, PortKind::kDescriptor, kOut, "fd:5", "5"},
        ValueCase{",telnet-out", 1, PortKind::kDevice, kOut, "/dev/ttyS1", "/dev/ttyS1"},
        ValueCase{"stdio,TELNET-OUT", 0, PortKind::kInvalid, kDef, "stdio,TELNET-OUT", ""},
        // One suffix only: what is left after it is not a value.
        ValueCase{"stdio,telnet,raw", 0, PortKind::kInvalid, kOff, "stdio,telnet", ""},
        ValueCase{"none", 2, PortKind::kNone, kDef, "none", ""},
        ValueCase{"None", 2, PortKind::kInvalid, kDef, "None", ""},
        ValueCase{"COM1", 0, PortKind::kInvalid, kDef, "COM1", ""},
        // A suffix alone: the default device, with the telnet choice.
        ValueCase{",telnet", 0, PortKind::kDevice, kOn, "/dev/ttyS0", "/dev/ttyS0"},
        ValueCase{",raw", 2, PortKind::kDevice, kOff, "/dev/ttyS2", "/dev/ttyS2"},
        ValueCase{",raw,raw", 0, PortKind::kInvalid, kOff, ",raw", ""}));

}  // namespace
}  // namespace platform::posix

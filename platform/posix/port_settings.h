// GRDV_COM1..GRDV_COM4: what the host says each of the four ports is, read
// as a FOSSIL driver's own setup was, outside the door. Nothing is opened
// here.
#pragma once

#include <cstdint>
#include <string>

namespace platform::posix {

enum class PortKind : std::uint8_t {
  kDevice,      // a serial device or pseudo-terminal by path
  kDescriptor,  // fd:N, inherited from the host
  kTcp,         // tcp:HOST:PORT, connected by the door
  kStdio,       // the door's own standard input and output
  kNone,        // no driver on the port
  kInvalid,     // a value that names nothing; cannot be opened
};

enum class TelnetChoice : std::uint8_t {
  kDefault,   // on for TCP links, off for the rest
  kOn,        // ",telnet": what the caller sends is decoded, what the door sends encoded
  kOff,       // ",raw": neither
  kSendOnly,  // ",telnet-out": only what the door sends is encoded (its 255 doubled),
              // for a host that decodes the caller's telnet itself but passes the
              // door's output on as it is
};

struct PortConfig {
  PortKind kind = PortKind::kNone;
  TelnetChoice telnet = TelnetChoice::kDefault;
  std::string shown;  // the value as the open-failure line shows it
  bool given = true;  // false for an unset port, which only has its default
  std::string path;   // kDevice
  int fd = -1;        // kDescriptor
  // kDescriptor: `fd` was open when the run started, so the host passed it.
  // A number the host left closed may later belong to the door's own
  // descriptors, which must never become the caller's link.
  bool passed = false;
  std::string host;  // kTcp, brackets taken off
  std::string service;
};

// Reads `value` as the setting of port index `port` (0..3); `value` null
// when the variable is not set. An unset or empty value is the port's
// default serial device; one lower-case ",telnet", ",telnet-out" or ",raw"
// at the end is taken off as the telnet choice, and a suffix alone is the default device
// with that choice. A value that names nothing is kInvalid, never an
// error: the port then fails when it is opened.
PortConfig ParsePortValue(int port, const char* value);

// The setting of port index `port` (0..3) as the environment holds it now
// in GRDV_COM<port+1>.
PortConfig ReadPortSetting(int port);

// GRDV_COM<port+1> as the environment holds it now; null when unset.
const char* PortSettingText(int port);

// Whether `value` (null: unset) leaves the port's link to the host's drop
// file: unset, empty, or one telnet suffix alone, whose choice then
// holds for the drop file's link.
bool LeavesLinkToDropFile(const char* value);

}  // namespace platform::posix

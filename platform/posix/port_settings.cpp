#include "platform/posix/port_settings.h"

#include <cstdlib>
#include <string_view>

namespace platform::posix {
namespace {

constexpr std::string_view kTelnetSuffix = ",telnet";
constexpr std::string_view kTelnetOutSuffix = ",telnet-out";
constexpr std::string_view kRawSuffix = ",raw";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number no greater than `limit`; -1 otherwise.
long DecimalUpTo(std::string_view text, long limit) {
  if (!IsDecimal(text)) return -1;
  long value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > limit) return -1;
  }
  return value;
}

PortConfig Invalid(std::string_view shown) {
  PortConfig config;
  config.kind = PortKind::kInvalid;
  config.shown = shown;
  return config;
}

// "fd:N": a descriptor the host left open for the door. 0..2 are the
// door's own standard descriptors and are reached through `stdio`.
PortConfig ParseDescriptor(std::string_view value) {
  long fd = DecimalUpTo(value.substr(3), 0x7FFFFFFF);
  if (fd < 3) return Invalid(value);
  PortConfig config;
  config.kind = PortKind::kDescriptor;
  config.shown = value;
  config.fd = static_cast<int>(fd);
  return config;
}

// "tcp:HOST:PORT", split at the last colon so that a bare IPv6 address
// keeps its own colons. Whether HOST is a numeric address or `localhost`
// is settled when the link is opened.
PortConfig ParseTcp(std::string_view value) {
  std::string_view rest = value.substr(4);
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return Invalid(value);
  std::string_view host = rest.substr(0, colon);
  std::string_view service = rest.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || DecimalUpTo(service, 65535) < 1) return Invalid(value);
  PortConfig config;
  config.kind = PortKind::kTcp;
  config.shown = value;
  config.host = host;
  config.service = service;
  return config;
}

// The serial device a port has when the host names none.
PortConfig DefaultDevice(int port) {
  PortConfig config;
  config.kind = PortKind::kDevice;
  config.path = "/dev/ttyS0";
  config.path.back() = static_cast<char>('0' + (port & 3));
  config.shown = config.path;
  config.given = false;
  return config;
}

}  // namespace

PortConfig ParsePortValue(int port, const char* raw) {
  std::string_view value = raw == nullptr ? std::string_view() : std::string_view(raw);
  if (value.empty()) return DefaultDevice(port);

  TelnetChoice telnet = TelnetChoice::kDefault;
  if (EndsWith(value, kTelnetSuffix)) {
    telnet = TelnetChoice::kOn;
    value.remove_suffix(kTelnetSuffix.size());
  } else if (EndsWith(value, kTelnetOutSuffix)) {
    telnet = TelnetChoice::kSendOnly;
    value.remove_suffix(kTelnetOutSuffix.size());
  } else if (EndsWith(value, kRawSuffix)) {
    telnet = TelnetChoice::kOff;
    value.remove_suffix(kRawSuffix.size());
  }

  PortConfig config;
  if (value.empty()) {
    // A suffix alone chooses only the telnet handling of the default
    // device.
    config = DefaultDevice(port);
  } else if (value.find('/') != std::string_view::npos) {
    config.kind = PortKind::kDevice;
    config.shown = value;
    config.path = value;
  } else if (value.substr(0, 3) == "fd:") {
    config = ParseDescriptor(value);
  } else if (value.substr(0, 4) == "tcp:") {
    config = ParseTcp(value);
  } else if (value == "stdio") {
    config.kind = PortKind::kStdio;
    config.shown = value;
  } else if (value == "none") {
    config.kind = PortKind::kNone;
    config.shown = value;
  } else {
    config = Invalid(value);
  }
  config.telnet = telnet;
  return config;
}

const char* PortSettingText(int port) {
  static const char* const kNames[] = {"GRDV_COM1", "GRDV_COM2", "GRDV_COM3", "GRDV_COM4"};
  return std::getenv(kNames[port & 3]);
}

PortConfig ReadPortSetting(int port) {
  return ParsePortValue(port, PortSettingText(port));
}

bool LeavesLinkToDropFile(const char* raw) {
  if (raw == nullptr) return true;
  std::string_view value(raw);
  return value.empty() || value == kTelnetSuffix || value == kTelnetOutSuffix ||
         value == kRawSuffix;
}

}  // namespace platform::posix

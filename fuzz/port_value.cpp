// GRDV_COM1..GRDV_COM4: the port-value parser on arbitrary values.
//
// Input: one byte for the port index (its top bit: the variable is not set
// at all), then the value up to its first NUL, as the environment holds it.
// The result must be what the table of values in docs/link.md gives: one
// trailing ",telnet", ",telnet-out" or ",raw" taken off, then a path, fd:N (3 or more),
// tcp:HOST:PORT split at the last colon (port 1..65535, brackets taken off the host),
// stdio or none; anything else invalid; empty or unset the port's default
// serial device, and so is a suffix alone, with its telnet choice.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::PortConfig;
using fuzz::PortKind;
using fuzz::TelnetChoice;

// Decimal digits only, of a value no greater than `limit`; leading zeros
// count for nothing.
bool Decimal(std::string_view text, long long limit, long long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (digits.size() > 10) return false;
  long long n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  if (n > limit) return false;
  *value = n;
  return true;
}

bool StripSuffix(std::string_view& text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
    return false;
  }
  text.remove_suffix(suffix.size());
  return true;
}

PortConfig DefaultDevice(int port, TelnetChoice telnet) {
  PortConfig want;
  want.kind = PortKind::kDevice;
  want.telnet = telnet;
  want.path = "/dev/ttyS" + std::to_string(port & 3);
  want.shown = want.path;
  want.given = false;
  return want;
}

PortConfig Expected(int port, const char* raw) {
  PortConfig want;
  std::string_view value = raw == nullptr ? std::string_view() : raw;
  if (value.empty()) return DefaultDevice(port, TelnetChoice::kDefault);
  if (StripSuffix(value, ",telnet")) {
    want.telnet = TelnetChoice::kOn;
  } else if (StripSuffix(value, ",telnet-out")) {
    want.telnet = TelnetChoice::kSendOnly;
  } else if (StripSuffix(value, ",raw")) {
    want.telnet = TelnetChoice::kOff;
  }
  if (value.empty()) return DefaultDevice(port, want.telnet);
  want.shown = value;
  want.kind = PortKind::kInvalid;
  long long number = 0;
  if (value.find('/') != std::string_view::npos) {
    want.kind = PortKind::kDevice;
    want.path = value;
  } else if (value.starts_with("fd:")) {
    if (Decimal(value.substr(3), INT_MAX, &number) && number >= 3) {
      want.kind = PortKind::kDescriptor;
      want.fd = static_cast<int>(number);
    }
  } else if (value.starts_with("tcp:")) {
    std::string_view rest = value.substr(4);
    std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
      std::string_view host = rest.substr(0, colon);
      std::string_view service = rest.substr(colon + 1);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      if (!host.empty() && Decimal(service, 65535, &number) && number >= 1) {
        want.kind = PortKind::kTcp;
        want.host = host;
        want.service = service;
      }
    }
  } else if (value == "stdio") {
    want.kind = PortKind::kStdio;
  } else if (value == "none") {
    want.kind = PortKind::kNone;
  }
  return want;
}

std::string Describe(const PortConfig& c) {
  return "kind " + std::to_string(static_cast<int>(c.kind)) + " telnet " +
         std::to_string(static_cast<int>(c.telnet)) + " given " + std::to_string(c.given) +
         " shown [" + c.shown + "] path [" + c.path + "] fd " + std::to_string(c.fd) + " host [" +
         c.host + "] service [" + c.service + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t choice = in.Byte();
  const int port = choice & 3;
  std::string value(in.Rest());
  value.resize(std::strlen(value.c_str()));
  const char* raw = (choice & 0x80) ? nullptr : value.c_str();

  const std::string got = Describe(fuzz::ParsePortValue(port, raw));
  const std::string want = Describe(Expected(port, raw));
  fuzz::ExpectSame(got, want, "port_value: ParsePortValue");
  return 0;
}

#include "platform/posix/port_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::posix {

Port g_ports[kPortCount];
PortBuffers g_port_buffers[kPortCount];

namespace {

bool IsFile(int fd, const struct stat& file) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

bool IsFile(const char* path, const struct stat& file) {
  struct stat info;
  return stat(path, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// The lowest descriptor a host can pass: 0 to 2 are standard input, output
// and error.
constexpr int kFirstPassed = 3;

// Whether `fd` is open and was passed by the host. A drop file names its
// descriptor only once the door has opened some of its own, which must
// never become the caller's link: every descriptor the door opens is
// close-on-exec, while none that it inherited can be (the exec that started
// it closed those), so one open call answers without a note taken at the
// start.
bool PassedByHost(int fd) {
  if (fd < kFirstPassed) return false;
  const int flags = fcntl(fd, F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace

void LinksConfigure() {
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    p.config = ReadPortSetting(port);
    p.left_to_drop_file = LeavesLinkToDropFile(PortSettingText(port));
    if (p.config.kind == PortKind::kDescriptor) {
      p.config.passed = fcntl(p.config.fd, F_GETFD) != -1;
    }
    p.state = LinkState::kClosed;
    p.ends = LinkEnds{};
    p.hung_up = p.output_failed = false;
    p.decoder = TelnetDecoder{};
    p.input_head = p.input_tail = p.output_used = 0;
  }
}

bool LinkAdopt(int port, const HostLink& link) {
  Port* p = PortAt(port);
  if (p == nullptr || !p->left_to_drop_file || p->state != LinkState::kClosed) return false;
  PortConfig config;
  config.telnet = p->config.telnet;
  if (link.kind == HostLinkKind::kStandardIo) {
    config.kind = PortKind::kStdio;
    config.shown = "stdio";
  } else if (link.kind == HostLinkKind::kUnusable) {
    // A descriptor the host did not pass.
    config.kind = PortKind::kDescriptor;
    config.shown = "fd:" + std::string(link.named);
  } else {
    config.kind = link.fd >= kFirstPassed ? PortKind::kDescriptor : PortKind::kInvalid;
    config.shown = "fd:" + std::to_string(link.fd);
    config.fd = link.fd;
    config.passed = PassedByHost(link.fd);
  }
  p->config = config;
  return true;
}

bool AnyPortIsStdio() {
  for (const Port& p : g_ports) {
    if (p.config.kind == PortKind::kStdio) return true;
  }
  return false;
}

bool LinkSharesFileWith(int fd) {
  struct stat target;
  if (fstat(fd, &target) != 0) return false;
  for (const Port& p : g_ports) {
    switch (p.config.kind) {
      case PortKind::kDescriptor:
        if (p.config.passed && IsFile(p.config.fd, target)) return true;
        break;
      case PortKind::kStdio:
        if (IsFile(STDIN_FILENO, target) || IsFile(STDOUT_FILENO, target)) return true;
        break;
      case PortKind::kDevice:
        // The screen is chosen before the link is opened, so a device the
        // host named is recognised by its path. The default device of a
        // port the host left unset may well be the sysop's own console.
        if (p.state == LinkState::kOpen ? IsFile(p.ends.read_fd, target)
                                        : p.config.given && IsFile(p.config.path.c_str(), target)) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace platform::posix

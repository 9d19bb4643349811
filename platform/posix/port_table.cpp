#include "platform/posix/port_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

Port g_ports[kPortCount];

namespace {

bool IsFile(int fd, const struct stat& file) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

bool IsFile(const char* path, const struct stat& file) {
  struct stat info;
  return stat(path, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

}  // namespace

void LinksConfigure() {
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    p.config = ReadPortSetting(port);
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

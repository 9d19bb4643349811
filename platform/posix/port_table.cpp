#include "platform/posix/port_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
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

// The descriptors below kTracked that were open when the run started: a
// drop file names its descriptor only once the door has opened some of its
// own, which must never become the caller's link. The door's own take the
// lowest free numbers, so above the tracked range a descriptor that is open
// is the host's.
constexpr int kFirstTracked = 3;
constexpr int kTracked = 1024;
std::bitset<kTracked> g_open_at_start;

void NoteOpenDescriptors() {
  // One poll looks at them all; it takes no more entries than the process
  // may have descriptors.
  int end = kTracked;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(end)) {
    end = static_cast<int>(limit.rlim_cur);
  }
  if (end <= kFirstTracked) return;
  static pollfd entries[kTracked - kFirstTracked];
  for (int fd = kFirstTracked; fd < end; ++fd) entries[fd - kFirstTracked] = pollfd{fd, 0, 0};
  int ready;
  do {
    ready = poll(entries, static_cast<nfds_t>(end - kFirstTracked), 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return;
  for (int fd = kFirstTracked; fd < end; ++fd) {
    if ((entries[fd - kFirstTracked].revents & POLLNVAL) == 0) g_open_at_start.set(fd);
  }
}

bool PassedByHost(int fd) {
  if (fd < kFirstTracked) return false;
  if (fd < kTracked) return g_open_at_start.test(static_cast<std::size_t>(fd));
  return fcntl(fd, F_GETFD) != -1;
}

}  // namespace

void LinksConfigure() {
  bool any_left_to_drop_file = false;
  g_open_at_start.reset();
  for (int port = 0; port < kPortCount; ++port) {
    Port& p = g_ports[port];
    p.config = ReadPortSetting(port);
    p.left_to_drop_file = LeavesLinkToDropFile(PortSettingText(port));
    any_left_to_drop_file = any_left_to_drop_file || p.left_to_drop_file;
    if (p.config.kind == PortKind::kDescriptor) {
      p.config.passed = fcntl(p.config.fd, F_GETFD) != -1;
    }
    p.state = LinkState::kClosed;
    p.ends = LinkEnds{};
    p.hung_up = p.output_failed = false;
    p.decoder = TelnetDecoder{};
    p.input_head = p.input_tail = p.output_used = 0;
  }
  // Only a port that a drop file may give a descriptor needs to know them.
  if (any_left_to_drop_file) NoteOpenDescriptors();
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
    config.kind = link.fd >= kFirstTracked ? PortKind::kDescriptor : PortKind::kInvalid;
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

/*
 * Runs the door as a child process, plays its caller, keyboard and local screen, and collects what
 * it writes. A test fills a NodeDir with the host's files, built by ExitInfo, DropFile and the
 * line helpers, and makes a Door from it and a RunOptions. The constructor opens the link, screen
 * and keyboard, forks, and closes the ends that belong to the child. Output then waits in the
 * system's buffers until Pump moves it into two strings, which the text waits and Finish do. One
 * deadline, set in the constructor, bounds the polling waits, and a door that passes it is killed
 * and reported as timed out.
 */
#include "tests/e2e/e2e_harness.h"

#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// A test that writes to a caller who has gone must see EPIPE, not die.
// Every descriptor 0..2 is open too, so descriptors the harness makes never
// land there (CI may start the tests with standard input closed).
[[maybe_unused]] const bool kProcessPrepared = [] {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null_fd = open("/dev/null", O_RDWR);
      // open takes the lowest free number, so going upwards it normally returns fd itself, which
      // then stays open. The copy and close serve the case where another number came back.
      if (null_fd != fd && null_fd >= 0) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  return true;
}();

constexpr int kLinkFd = kDoorLinkFd;

// Reads errno when it builds the message, so call it straight after the failing call: a close in
// between could replace the reason.
[[noreturn]] void Fatal(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void SetCloexec(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Sends everything, in as many pieces as the receiver takes, and waits up to 20 seconds for room
// before each piece. A receiver that stays full throws, while one that has gone ends the call
// quietly.
void WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    struct pollfd p {
      fd, POLLOUT, 0
    };
    if (poll(&p, 1, 20000) <= 0) throw std::runtime_error("the door takes no input");
    // send refuses descriptors that are not sockets, so pipes and pseudo-terminals go through
    // write.
    ssize_t n = IsSocket(fd) ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                             : write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // the door is gone; what it received is what counts
    }
    done += static_cast<std::size_t>(n);
  }
}

// Listening loopback TCP socket on a free port.
int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fatal("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. getsockname below reads back which one it was, so
  // parallel tests do not compete for a fixed number.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fatal("bind");
  if (listen(fd, 1) != 0) Fatal("listen");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Listening TCP socket on ::1; -1 when the machine has no IPv6 loopback.
int ListenLoopback6(int* port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin6_port);
  return fd;
}

// The limit of 20 seconds turns a door that does not connect into a test failure instead of a
// hang. The listening socket stays open and is the caller's to close.
int AcceptBounded(int listen_fd) {
  struct pollfd p {
    listen_fd, POLLIN, 0
  };
  if (poll(&p, 1, 20000) <= 0) throw std::runtime_error("nothing connected");
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Fatal("accept");
  return fd;
}

void OpenPty(int* master, int* slave, bool raw) {
  if (openpty(master, slave, nullptr, nullptr, nullptr) != 0) Fatal("openpty");
  SetCloexec(*master);
  SetCloexec(*slave);
  // A terminal in its usual mode rewrites output, LF into CR LF for one. Raw mode passes the bytes
  // through as the door wrote them.
  if (raw) {
    struct termios t;
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
  }
}

}  // namespace

// Sets the variable to -1, so a second call does nothing. Without that it could close an unrelated
// descriptor that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The pointers lead into the given strings, which must stay alive and unchanged until execve has
// run. The null at the end is how execve finds the end of the array.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
  std::vector<char*> array;
  for (auto& text : strings) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// Ignored signals and the signal mask survive execve, so the SIGPIPE setting of the test process
// would otherwise reach the door. setsid takes the door away from the tests' controlling terminal.
void StartAsAHostWould() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
}

// One round of poll over whatever is still open. True means something happened: bytes came, the
// door connected or a stream ended. False means a quiet timeout or a failed poll. The descriptors
// are references because a round can open the caller's and close each of them.
bool PumpDoorStreams(int& caller_fd, int& screen_fd, int& listen_fd, std::string& caller,
                     std::string& screen, int timeout_ms) {
  struct pollfd fds[3];
  int* owners[3];
  int n = 0;
  for (int* fd : {&caller_fd, &screen_fd, &listen_fd}) {
    if (*fd >= 0) {
      fds[n] = {*fd, POLLIN, 0};
      owners[n++] = fd;
    }
  }
  if (n == 0) {
    // With nothing left to poll, the wait still takes its full time, so a loop that waits for the
    // door's exit does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
  if (r <= 0) return false;
  bool got = false;
  for (int i = 0; i < n; ++i) {
    // A hang-up or error also sets revents without POLLIN. The read below then finds the end of
    // the stream, and the descriptor leaves the next round.
    if (fds[i].revents == 0) continue;
    int& fd = *owners[i];
    if (&fd == &listen_fd) {
      // The first connection becomes the caller's link and the listener is closed. Bytes the door
      // has already sent on it are read in the next round.
      caller_fd = AcceptBounded(listen_fd);
      CloseFd(listen_fd);
      got = true;
      continue;
    }
    char buf[65536];
    ssize_t got_bytes = read(fd, buf, sizeof buf);
    if (got_bytes > 0) {
      (&fd == &caller_fd ? caller : screen).append(buf, static_cast<std::size_t>(got_bytes));
      got = true;
    } else if (got_bytes == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of file, or EIO of a pseudo-terminal whose other side is gone.
      CloseFd(fd);
      got = true;
    }
  }
  return got;
}

std::string BinaryPath() {
  return GRENDAVO_BINARY;
}
std::string SourceDir() {
  return GRENDAVO_SOURCE_DIR;
}

// Returns the first readable candidate, or an empty string when there is none, which
// FakeTimeUnusable reports as not installed.
std::string FakeTimeLibrary() {
  for (const char* candidate :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (access(candidate, R_OK) == 0) return candidate;
  }
  return "";
}

namespace {

// Whether the program at `path` is loaded by the dynamic linker (it names
// an interpreter), which is what hands it preloaded libraries.
bool LoadsSharedLibraries(const std::string& path) {
  // Each file that cannot be read or is not 64-bit ELF counts as true, so the trial start decides.
  // Only a complete program header table without an interpreter entry gives false.
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return true;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return true;  // not a form read here: let the start under libfaketime decide
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr entry{};
    // Entries are found by the sizes the file itself states. With a table at 64 and entries of 56
    // bytes, entry 2 starts at 64 + 2 * 56 = 176.
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!in.read(reinterpret_cast<char*>(&entry), sizeof entry)) return true;
    if (entry.p_type == PT_INTERP) return true;
  }
  return false;
}

// Starts the door with --version under libfaketime, its output on
// /dev/null, and gives it 10 seconds to end (a door that starts at all
// answers in a few milliseconds).
bool DoorStartsUnderFakeTime(const std::string& lib) {
  std::string binary = BinaryPath();
  std::vector<std::string> args{binary, "--version"};
  std::vector<std::string> env{"LD_PRELOAD=" + lib, "FAKETIME=@2026-12-22 10:00:30",
                               "FAKETIME_NO_CACHE=1",
                               std::string("ASAN_OPTIONS=") + kFakeTimeAsanOptions};
  std::vector<char*> argv = ExecArray(args), envp = ExecArray(env);
  pid_t pid = fork();
  if (pid < 0) Fatal("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    // A failed execve must leave the child at once, without running the test program's exit
    // handlers. Status 127 is not 0, so the parent counts it as a door that does not start.
    _exit(127);
  }
  // waitpid has no time limit of its own, so the status is looked at every 10 ms, up to 1000
  // times.
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The second waitpid collects the killed child, which would otherwise stay as a zombie for the
  // rest of the test run.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace

// Empty means a fake clock can be used; other text is the reason it cannot. The answer is worked
// out once per process, the cheap checks first, so the trial start runs only for an installed
// library and a dynamically loaded door.
std::string FakeTimeUnusable() {
  static const std::string reason = [] {
    std::string lib = FakeTimeLibrary();
    if (lib.empty()) return std::string("libfaketime is not installed (apt-get install faketime)");
    if (!LoadsSharedLibraries(BinaryPath()))
      return std::string(
          "the door built here is one static program, which a preloaded library "
          "such as libfaketime cannot reach (GRENDAVO_STATIC=OFF builds one that "
          "it can)");
    if (!DoorStartsUnderFakeTime(lib))
      return std::string("the door built here does not start under libfaketime (") + lib +
             "): this compiler's run-time and libfaketime cannot work together";
    return std::string();
  }();
  return reason;
}

// ---- The host's files ---------------------------------------------------------

ExitInfo::ExitInfo(std::string_view voice, std::string_view data, unsigned seed)
    : bytes_(kExitInfoSize, '\0') {
  // The filler is the same for the same seed on each run. Bytes outside the set fields thus have
  // known, varied values, and a stray write to them shows when the record is compared.
  std::mt19937 gen(seed);
  for (char& c : bytes_) c = static_cast<char>(gen() & 0xFF);
  SetVoice(voice);
  SetData(data);
}

// Writes a length byte and then the text, leaving the filler behind it as it was. "218-555-0142"
// puts 12 at offset and fills the next 12 bytes. The value must fit in one length byte and end
// inside the record, or the record's size would change.
ExitInfo& ExitInfo::SetField(std::size_t offset, std::string_view value) {
  bytes_[offset] = static_cast<char>(value.size());
  bytes_.replace(offset + 1, value.size(), value);
  return *this;
}

ExitInfo& ExitInfo::SetByte(std::size_t offset, std::uint8_t value) {
  bytes_[offset] = static_cast<char>(value);
  return *this;
}

std::string UsersXiFile(const std::vector<std::string>& handles) {
  std::mt19937 gen(253);
  std::string file;
  for (const auto& handle : handles) {
    // Filler first, so the bytes after the handle are the same whatever
    // its length; the record is put together piece by piece (GCC's
    // link-time optimiser takes an in-place replace for an overflow).
    std::string filler(253, '\0');
    for (char& c : filler) c = static_cast<char>(gen() & 0xFF);
    file += static_cast<char>(handle.size());
    file += handle;
    // Skips as much filler as the length byte and handle took, so each record is 253 bytes: a
    // handle of 3 gives 1 + 3 + 249. At most 252 characters fit; a longer handle makes append
    // throw.
    file.append(filler, 1 + handle.size(), std::string::npos);
  }
  return file;
}

// Changes the length alone and leaves the text, so the two can be made to disagree.
ExitInfo& ExitInfo::SetLengthByte(std::size_t offset, std::uint8_t length) {
  bytes_[offset] = static_cast<char>(length);
  return *this;
}

std::string DropFile::Bytes() const {
  return DosLines({bbs, sysop_first, sysop_last, port, baud, unused, user_first, user_last, city,
                   graphics, security, minutes});
}

std::string ConfigFile(std::string_view ctl_line, std::string_view usersxi_line) {
  return DosLines({std::string(ctl_line), std::string(usersxi_line)});
}

std::string DosLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

NodeDir::NodeDir() {
  // Short paths under /tmp keep the node well inside the door's 79-character
  // existence test whatever TMPDIR says.
  char templ[] = "/tmp/grdv-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
  // array.
  if (mkdtemp(templ) == nullptr) Fatal("mkdtemp");
  path_ = templ;
}

NodeDir::~NodeDir() {
  // A destructor must not throw, so errors go into ec. One that stops the walk does not keep
  // remove_all from being tried.
  std::error_code ec;
  // Entries a test made unreadable must go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The permissions are widened before the iterator steps on, because that step is what opens a
    // subdirectory and it would fail on an unreadable one.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string NodeDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void NodeDir::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Path(name));
}

std::string NodeDir::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  // A missing file gives a marker text instead of an exception, so a comparison fails with the
  // file's name in its message.
  if (!in) return "<missing " + std::string(name) + ">";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void NodeDir::MakeDir(std::string_view name) const {
  std::filesystem::create_directories(Path(name));
}

void NodeDir::Remove(std::string_view name) const {
  // Removing a file that is not there is no error, so tests can clear names without asking first.
  std::filesystem::remove(Path(name));
}

bool NodeDir::Exists(std::string_view name) const {
  return std::filesystem::exists(Path(name));
}

void NodeDir::AgeFile(std::string_view name) const {
  struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  if (utimensat(AT_FDCWD, Path(name).c_str(), times, 0) != 0) Fatal("utimensat");
}

struct timespec NodeDir::ModTime(std::string_view name) const {
  // Starts zeroed, so a file that cannot be looked at gives time 0.
  struct stat st {};
  stat(Path(name).c_str(), &st);
  return st.st_mtim;
}

// ---- Watching the record -----------------------------------------------------------

FileOpens::FileOpens(const std::string& path) {
  // Non-blocking, so that Log can read until the queue is empty and return instead of waiting for
  // the next event.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) Fatal("inotify_init1");
  // Every open is followed by its accesses and its close, so no two events
  // in a row are alike and the kernel folds none of them together.
  if (inotify_add_watch(fd_, path.c_str(),
                        IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    Fatal("inotify_add_watch " + path);
  }
}

FileOpens::~FileOpens() {
  if (fd_ >= 0) close(fd_);
}

// Takes in the events queued since the last call and returns the whole history so far. The flags
// and the text are members because one open may be spread over several calls.
std::string FileOpens::Log() {
  alignas(struct inotify_event) char buf[8192];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* event = reinterpret_cast<struct inotify_event*>(p);
      if (event->mask & IN_OPEN) {
        open_ = true;
        read_ = written_ = false;
      }
      if (event->mask & IN_ACCESS) read_ = true;
      if (event->mask & IN_MODIFY) written_ = true;
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        // One letter for each finished open: u for read and written, r for read, w for written, -
        // for neither. Opening, reading, closing, then opening, writing, closing gives "rw".
        log_ += read_ && written_ ? 'u' : read_ ? 'r' : written_ ? 'w' : '-';
        open_ = false;
      }
      // Events vary in length: a header, then len bytes of name.
      p += sizeof(struct inotify_event) + event->len;
    }
  }
  // The plus sign marks a file still open. It goes on the returned copy only, so it is gone once
  // the close has been seen.
  return open_ ? log_ + "+" : log_;
}

// ---- Running the door -----------------------------------------------------------

namespace {

// The environment, explicit and complete: the four ports, the locale, UTC,
// the test's own variables, faketime when the test sets a clock, and the
// sanitizers' settings passed through.
std::vector<std::string> DoorEnvironment(const RunOptions& options,
                                         const std::array<std::string, 4>& com) {
  std::vector<std::string> env;
  // A port without a setting is still passed, with an empty value.
  for (int i = 0; i < 4; ++i) env.push_back("GRDV_COM" + std::to_string(i + 1) + "=" + com[i]);
  env.push_back("LC_ALL=" + options.lc_all);
  env.push_back("TZ=UTC");
  env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
  std::string asan = "ASAN_OPTIONS=";
  if (const char* v = getenv("ASAN_OPTIONS")) asan += v;
  if (!options.faketime.empty() || !options.faketime_file.empty()) {
    std::string lib = FakeTimeLibrary();
    env.push_back("LD_PRELOAD=" + lib);
    // A timestamp file wins over a fixed time when both are set. With the library's cache off, a
    // change made by SetFakeTime reaches a door that is already running.
    if (options.faketime_file.empty()) {
      env.push_back("FAKETIME=" + options.faketime);
    } else {
      env.push_back("FAKETIME_TIMESTAMP_FILE=" + options.faketime_file);
    }
    env.push_back("FAKETIME_NO_CACHE=1");
    // The text ends with the equals sign only when nothing was inherited, and then no separator is
    // needed.
    if (asan.back() != '=') asan += ":";
    asan += kFakeTimeAsanOptions;
  }
  env.push_back(asan);
  for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

// What the forked child needs, all made before the fork.
struct ChildStart {
  // These point into strings owned by the Door constructor, which are still there in the child's
  // copy of memory. For the descriptors, uid and gid below, -1 means none.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string dir;
  bool stdio = false;
  bool stderr_on_link = false;
  int uid = -1;
  int gid = -1;
  std::optional<std::uint64_t> file_size_limit;
  int link = -1;
  int screen = -1;
  int keyboard = -1;
};

// In the child: the door starts as a host would start it, with only the
// descriptors it is given, its limits and user, in the node directory.
[[noreturn]] void StartDoorInChild(const ChildStart& start) {
  StartAsAHostWould();
  // Move the sources out of the way of the targets first.
  auto lift = [](int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 64); };
  // The copies start at 64, away from the low numbers about to be filled. They also keep source
  // and target different: dup2 onto the same number does nothing and would leave close-on-exec
  // set, so the door would lose that descriptor.
  int link = lift(start.link), scr = lift(start.screen), kbd = lift(start.keyboard);
  auto place = [](int from, int to) {
    if (from < 0) {
      // No source means the door starts with this descriptor closed, which is how the kClosed
      // choices take effect.
      close(to);
    } else {
      dup2(from, to);  // the copy is inherited
    }
  };
  if (start.stdio) {
    // The link takes both standard input and output here, so there is no place for a keyboard and
    // the screen moves to standard error.
    place(link, 0);
    place(link, 1);
    place(start.stderr_on_link ? link : scr, 2);
  } else {
    // Standard error is not touched in this branch: it stays the tests' own, and what the door
    // writes there is not part of the collected screen.
    place(kbd, 0);
    place(scr, 1);
    if (link >= 0) place(link, kLinkFd);
  }
  // Nothing else of the test reaches the door.
  if (!start.stdio && link >= 0) {
    close_range(3, kLinkFd - 1, 0);
    close_range(kLinkFd + 1, ~0U, 0);
  } else {
    close_range(3, ~0U, 0);
  }
  if (start.file_size_limit) {
    // Soft and hard limit are the same, so an unprivileged door cannot raise its own.
    struct rlimit limit {
      static_cast<rlim_t>(*start.file_size_limit), static_cast<rlim_t>(*start.file_size_limit)
    };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  // Groups go before the user, since a process that has given up root may no longer change them.
  // The exit codes 125, 126 and 127 tell a failed set-up, directory and start apart, and Finish
  // returns them like a code of the door.
  if (start.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(start.gid)) != 0))
    _exit(125);
  if (start.uid >= 0 && setuid(static_cast<uid_t>(start.uid)) != 0) _exit(125);
  if (chdir(start.dir.c_str()) != 0) _exit(126);
  execve(start.argv[0], start.argv.data(), start.envp.data());
  _exit(127);
}

}  // namespace

// The caller's link: the test's end and the door's; `com` gets the port's
// setting unless the drop file names the link.
int Door::OpenLink(const RunOptions& options, std::array<std::string, 4>& com) {
  int door_link = -1;
  std::string link_value;
  switch (options.link) {
    case Link::kNone:
      if (!options.file_as_link_fd.empty()) {
        door_link = open(options.file_as_link_fd.c_str(), O_RDWR | O_CLOEXEC);
        // A directory cannot be opened for writing, so it is tried again read-only.
        if (door_link < 0 && errno == EISDIR) {
          door_link = open(options.file_as_link_fd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (door_link < 0) Fatal("open " + options.file_as_link_fd);
      }
      break;
    case Link::kSocketPair:
    case Link::kStdio: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fatal("socketpair");
      caller_fd_ = sv[0];
      door_link = sv[1];
      link_value = options.link == Link::kStdio ? "stdio" : "fd:" + std::to_string(kLinkFd);
      break;
    }
    case Link::kPty: {
      // No descriptor is handed over: the door opens the terminal by its name. The test keeps the
      // other side open too, as reading the master may fail with EIO while nobody has it open.
      OpenPty(&caller_fd_, &link_slave_, false);
      link_value = ptsname(caller_fd_);
      break;
    }
    case Link::kTcpFd: {
      int port = 0;
      int listener = ListenLoopback(&port);
      caller_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      // The kernel completes the connection from the listen queue, so connect returns before
      // accept is called and one thread can do both.
      if (connect(caller_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Fatal("connect");
      door_link = AcceptBounded(listener);
      close(listener);
      link_value = "fd:" + std::to_string(kLinkFd);
      break;
    }
    // The door makes this connection itself, so caller_fd_ stays -1 for now. Pump, Send, HangUp
    // and Disconnect each accept it when they first meet it.
    case Link::kTcpConnect: {
      int port = 0;
      if (options.tcp_v6) {
        listen_fd_ = ListenLoopback6(&port);
        if (listen_fd_ < 0) throw std::runtime_error("no IPv6 loopback");
        link_value = "tcp:[::1]:" + std::to_string(port);
      } else {
        listen_fd_ = ListenLoopback(&port);
        link_value = "tcp:127.0.0.1:" + std::to_string(port);
      }
      break;
    }
  }
  // When the drop file names the link, the port's setting stays as the test wrote it, be it empty
  // or a suffix alone.
  if (options.link != Link::kNone && !options.link_by_drop_file) {
    com[options.link_port] = link_value + options.link_suffix;
  }
  if (!options.sent_before_start.empty() || options.hung_up_before_start) {
    if (!IsSocket(caller_fd_)) throw std::runtime_error("typed ahead needs a socket link");
    WriteAll(caller_fd_, options.sent_before_start);
    // Only the sending half closes: the door still reads what was sent, then the end of the
    // stream, and its own output can still be collected.
    if (options.hung_up_before_start) shutdown(caller_fd_, SHUT_WR);
  }
  return door_link;
}

// The local screen.
int Door::OpenScreen(const RunOptions& options) {
  int door_screen = -1;
  switch (options.screen) {
    case Screen::kPipe:
    case Screen::kBrokenPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) Fatal("pipe");
      screen_fd_ = p[0];
      door_screen = p[1];
      // With no reader left, each write of the door to its screen fails from the start.
      if (options.screen == Screen::kBrokenPipe) CloseFd(screen_fd_);
      break;
    }
    case Screen::kPty:
      OpenPty(&screen_fd_, &screen_slave_, true);
      door_screen = screen_slave_;
      break;
    case Screen::kDevNull:
      door_screen = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
    case Screen::kDevFull:
      door_screen = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Screen::kStuckPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) Fatal("pipe");
      // The reading end is kept open outside screen_fd_, so Pump does not read it: the pipe fills
      // up and the door's next blocking write waits.
      stuck_screen_fd_ = p[0];
      door_screen = p[1];
      break;
    }
    case Screen::kClosed:
      break;
  }
  return door_screen;
}

// The local keyboard.
int Door::OpenKeyboard(const RunOptions& options) {
  int door_keyboard = -1;
  switch (options.keyboard) {
    case Keyboard::kDevNull:
      door_keyboard = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case Keyboard::kPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) Fatal("pipe");
      door_keyboard = p[0];
      keyboard_fd_ = p[1];
      break;
    }
    case Keyboard::kPty:
      OpenPty(&keyboard_fd_, &keyboard_slave_, false);
      // The settings from before the start, to hold against KeyboardTermios after the run.
      tcgetattr(keyboard_slave_, &keyboard_at_start_);
      door_keyboard = keyboard_slave_;
      break;
    case Keyboard::kClosed:
      break;
  }
  return door_keyboard;
}

// The parent lets go of the door's ends, because a stream ends only when its last copy is closed.
// With keep_link_copy the link stays open past the door's end, and the destructor closes it.
void Door::HandOver(const RunOptions& options, int door_link, int door_screen, int door_keyboard) {
  if (options.keep_link_copy) {
    door_link_copy_ = door_link;
    door_link = -1;
  }
  CloseFd(door_link);
  if (door_keyboard != keyboard_slave_) CloseFd(door_keyboard);  // the test reads its settings
  if (door_screen != screen_slave_) CloseFd(door_screen);
  CloseFd(screen_slave_);  // the door's copy keeps the screen terminal alive
}

Door::Door(const NodeDir& node, const RunOptions& options) {
  // The time starts before the fork and is shared by the later waits; it does not begin anew for
  // each.
  deadline_ = std::chrono::steady_clock::now() + options.deadline;
  std::array<std::string, 4> com = options.com;
  const int door_link = OpenLink(options, com);
  const int door_screen = OpenScreen(options);
  const int door_keyboard = OpenKeyboard(options);

  std::vector<std::string> args{BinaryPath()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = DoorEnvironment(options, com);
  ChildStart start;
  start.argv = ExecArray(args);
  start.envp = ExecArray(env);
  start.dir = node.path();
  start.stdio = options.link == Link::kStdio;
  start.stderr_on_link = options.stderr_on_link;
  start.uid = options.uid;
  start.gid = options.gid;
  start.file_size_limit = options.file_size_limit;
  start.link = door_link;
  start.screen = door_screen;
  start.keyboard = door_keyboard;

  pid_ = fork();
  if (pid_ < 0) Fatal("fork");
  if (pid_ == 0) StartDoorInChild(start);
  HandOver(options, door_link, door_screen, door_keyboard);
}

Door::~Door() {
  // A test that leaves early must not leave its door running.
  if (pid_ > 0 && !exited_) {
    Kill();
  }
  CloseFd(caller_fd_);
  CloseFd(door_link_copy_);
  CloseFd(listen_fd_);
  CloseFd(link_slave_);
  CloseFd(screen_fd_);
  CloseFd(stuck_screen_fd_);
  CloseFd(keyboard_fd_);
  CloseFd(keyboard_slave_);
}

// On a link the door connects itself, this first waits for the connection. Once the caller's side
// is closed, the bytes are dropped.
void Door::Send(std::string_view bytes) {
  if (caller_fd_ < 0 && listen_fd_ >= 0) {
    caller_fd_ = AcceptBounded(listen_fd_);
    CloseFd(listen_fd_);
  }
  if (caller_fd_ >= 0) WriteAll(caller_fd_, bytes);
}

void Door::HangUp() {
  if (caller_fd_ < 0 && listen_fd_ >= 0) {
    caller_fd_ = AcceptBounded(listen_fd_);
    CloseFd(listen_fd_);
  }
  if (caller_fd_ < 0) return;
  if (IsSocket(caller_fd_)) {
    shutdown(caller_fd_, SHUT_WR);
  } else {
    // A pseudo-terminal has no half close: the caller's side goes entirely,
    // and so must the test's copy of the door's side.
    CloseFd(caller_fd_);
    CloseFd(link_slave_);
  }
}

// Closes both directions, unlike HangUp on a socket: nothing more can be collected from the
// caller's side.
void Door::Disconnect() {
  if (caller_fd_ < 0 && listen_fd_ >= 0) {
    caller_fd_ = AcceptBounded(listen_fd_);
    CloseFd(listen_fd_);
  }
  CloseFd(caller_fd_);
  CloseFd(link_slave_);
}

void Door::Type(std::string_view keys) {
  if (keyboard_fd_ >= 0) WriteAll(keyboard_fd_, keys);
}

void Door::CloseKeyboard() {
  CloseFd(keyboard_fd_);
}

// Reads through the copy HandOver kept, so it also works after the door has ended. Only a kPty
// keyboard has settings to read.
struct termios Door::KeyboardTermios() const {
  struct termios t {};
  tcgetattr(keyboard_slave_, &t);
  return t;
}

struct termios Door::LinkTermios() const {
  struct termios t {};
  tcgetattr(link_slave_, &t);
  return t;
}

void Door::CloseScreen() {
  CloseFd(screen_fd_);
}

// Counts the bytes waiting in the system without taking them; a closed stream counts as 0.
std::size_t Door::Unread(Side side) const {
  int fd = side == Side::kCaller ? caller_fd_ : screen_fd_;
  int bytes = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

// Does not pump, so the output stays where the door left it and builds up as with a caller who
// reads nothing. If the door ends first, the count at that moment decides.
bool Door::WaitForUnread(Side side, std::size_t bytes) {
  while (Unread(side) < bytes) {
    if (PastDeadline()) {
      Kill();
      return false;
    }
    ReapIfExited();
    if (exited_) return Unread(side) >= bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Door::WaitForEndUnread() {
  while (!exited_) {
    if (PastDeadline()) {
      Kill();
      return false;
    }
    // Looks without reaping, so Finish() still collects the status.
    siginfo_t info{};
    // With WNOHANG a door still running also gives 0, and si_pid then stays 0, so the pid has to
    // be compared as well.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !timed_out_;
}

bool Door::PastDeadline() const {
  return std::chrono::steady_clock::now() > deadline_;
}

// Marks the run as timed out, which makes Finish return -1 and Describe say so.
void Door::Kill() {
  if (pid_ <= 0 || exited_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  exited_ = true;
  timed_out_ = true;
}

void Door::ReapIfExited() {
  // The status can be collected only once, and afterwards the number may belong to another
  // process, so exited_ guards each later call.
  if (exited_ || pid_ <= 0) return;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) exited_ = true;
}

bool Door::Pump(int timeout_ms) {
  return PumpDoorStreams(caller_fd_, screen_fd_, listen_fd_, caller_, screen_, timeout_ms);
}

void Door::Drain() {
  // After the end, everything the door wrote is in the system's buffers; a
  // pseudo-terminal hands it over a moment later.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    // The first 200 ms without news end the draining. The 3 seconds are for a stream that
    // something else keeps busy.
    if (!Pump(200)) break;
  }
}

bool Door::WaitForCaller(std::string_view text, std::size_t from) {
  return WaitForText(caller_, text, from);
}

bool Door::WaitForScreen(std::string_view text, std::size_t from) {
  return WaitForText(screen_, text, from);
}

// got is caller_ or screen_ itself, so the search sees what Pump appends. Passing an earlier
// length as from leaves out text that was already there.
bool Door::WaitForText(const std::string& got, std::string_view text, std::size_t from) {
  while (got.find(text, from) == std::string::npos) {
    if (PastDeadline()) {
      Kill();
      return false;
    }
    ReapIfExited();
    if (exited_) {
      // The last output may still be in the buffers when the exit is noticed, so it is fetched
      // before the answer is given.
      Drain();
      return got.find(text, from) != std::string::npos;
    }
    Pump(100);
  }
  return true;
}

// Reads while it waits, since a door facing a full pipe or socket would block and not end. Returns
// the exit code, -1 after a timeout, or -1000 less the signal, so signal 11 gives -1011 and cannot
// be taken for an exit code.
int Door::Finish() {
  while (!exited_) {
    if (PastDeadline()) {
      Kill();
      break;
    }
    Pump(50);
    ReapIfExited();
  }
  if (!timed_out_) Drain();
  if (timed_out_) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return -1000 - WTERMSIG(status_);
}

std::string Door::Describe() const {
  std::string s;
  if (timed_out_) s += "[the door did not end in time and was killed]\n";
  if (exited_ && !timed_out_ && WIFSIGNALED(status_))
    s += "[the door died by signal " + std::to_string(WTERMSIG(status_)) + "]\n";
  s += "caller received: " + Escaped(caller_) + "\nlocal screen: " + Escaped(screen_) + "\n";
  return s;
}

RunResult RunDoor(const NodeDir& node, const RunOptions& options) {
  Door door(node, options);
  int code = door.Finish();
  return {code, door.caller(), door.screen()};
}

void SetFakeTime(const std::string& path, const std::string& spec) {
  // The new time is written beside the old file and renamed over it, so a running door reads
  // either the old or the new one, not half a line. The inner block closes the stream first, which
  // puts its bytes in the file.
  std::string part = path + ".new";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << spec << "\n";
    if (!out) Fatal("write " + part);
  }
  if (rename(part.c_str(), path.c_str()) != 0) Fatal("rename " + part);
}

void AvoidMidnight() {
  for (;;) {
    std::time_t now = std::time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    // In UTC, as the door runs with TZ=UTC. The wait covers 23:59:30 to 00:00:59, at most 90
    // seconds, and a run that goes ahead has over 30 seconds before the date changes.
    bool near = (tm.tm_hour == 23 && tm.tm_min == 59 && tm.tm_sec >= 30) ||
                (tm.tm_hour == 0 && tm.tm_min == 0);
    if (!near) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

bool SameTermios(const struct termios& a, const struct termios& b) {
  // Compared field by field, because the whole structure may also hold padding with chance
  // contents.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string Escaped(std::string_view bytes) {
  std::string out = "\"";
  // Unsigned, so a byte such as 0xFE prints as two hex digits; as a negative char it would widen
  // to eight.
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // Ends the quoted piece and opens another on the next line, so long output shows one line of
      // the door per line of the message.
      out += "\\n\"\n  \"";
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace e2e

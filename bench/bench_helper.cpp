// Measurements for bench/run, each against a baseline taken in the same run.
//
//   bench_helper idle   GRENDAVO SECONDS
//     CPU time of a door waiting for a key (remote run on a socket pair, a
//     pseudo-terminal as standard input) over SECONDS, and of `sleep`
//     measured over the same window, as a share of one core.
//
//   bench_helper screen GRENDAVO REPEATS
//     Time from the caller's first byte of a 1 MiB text screen to its last,
//     on a socket pair and on a pseudo-terminal (telnet off), with the local
//     screen on /dev/null and on a pipe that a thread drains, against `cat`
//     of the same file into the same kind of link, from its first byte to
//     its last; both read with 128 KiB reads. Medians of REPEATS runs,
//     taking turns.
//
//   bench_helper handles GRENDAVO USERS REPEATS
//     The handle step against a USERSXI.BBS of USERS records none of which
//     carries the handle typed: the time from the caller's "Y" to "done."
//     at the caller, against `cat` of the same file to /dev/null (from its
//     start to its exit), and the door's peak resident memory against runs
//     on a board of 1000 users and on an empty USERSXI.BBS. Medians of
//     REPEATS runs, peaks of them all; the files lie in /dev/shm when it
//     can be written, so the record's flush to disk costs nothing.
//
//   bench_helper startup GRENDAVO REPEATS
//     Wall time of a whole run that ends at the EXITINFO.BBS test (a node
//     without the record: exit code 7), against /bin/true. Medians of
//     REPEATS runs each, taken in turns.
//
//   bench_helper nodes GRENDAVO COUNT SECONDS
//     COUNT doors at once, each a remote run on its own socket pair waiting
//     in the phone editor: their total CPU over SECONDS as a share of one
//     core, and the largest peak resident memory (VmHWM) among them;
//     against COUNT processes that do nothing but wait on a socket pair for
//     up to a second at a time (what a door that looks once a second costs
//     at least), and COUNT that wait up to a minute at a time (the least a
//     door that must see each change of the minute can cost).
//
//   bench_helper wakes GRENDAVO SECONDS
//     How often one door waiting for a key is put on a processor
//     (/proc/PID/schedstat) over SECONDS, per minute, and its peak
//     resident memory.
//
//   bench_helper reactions GRENDAVO REPEATS [BEFORE]
//     The time from a key the caller sends to its echo, from the caller's
//     hang-up to the door's exit and from SIGTERM to the exit, each while
//     the door waits for a key: median and worst of REPEATS. With BEFORE,
//     another build of the door is measured the same way, taking turns.
//
// Prints "key value" lines for bench/run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The nodes made so far; a run that fails takes them away too, since a
// large USERSXI.BBS in /dev/shm holds memory.
std::vector<std::string> g_nodes;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_helper: %s: %s\n", what.c_str(), std::strerror(errno));
  std::error_code ignored;
  for (const std::string& node : g_nodes) std::filesystem::remove_all(node, ignored);
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("write " + path);
}

std::string DosLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// A node whose voice number is short, so the door shows VPHONE.TXT and then
// waits in the phone editor; with a good `voice` number it goes on.
std::string MakeNode(const std::string& vphone, const std::string& voice = "218-555-014",
                     const std::string& parent = "/tmp") {
  std::string templ = parent + "/grdv-bench-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) Die("mkdtemp");
  std::string dir = templ;
  g_nodes.push_back(dir);
  std::filesystem::create_directory(dir + "/ctl");
  std::string record(1493, '\0');
  auto put = [&](std::size_t offset, const std::string& v) {
    record[offset] = static_cast<char>(v.size());
    record.replace(offset + 1, v.size(), v);
  };
  put(319, "218-555-0177");
  put(332, voice);
  WriteFile(dir + "/EXITINFO.BBS", record);
  WriteFile(dir + "/dorinfo1.def", DosLines({"Bench BBS", "Sam", "Sysop", "COM1", "38400", "0",
                                             "CAROL", "CALLER", "Duluth", "1", "20", "600"}));
  WriteFile(dir + "/GRDV.CFG", DosLines({"ctl", "ctl"}));
  WriteFile(dir + "/ctl/PHONENUM.CTL", "");
  if (!vphone.empty()) WriteFile(dir + "/VPHONE.TXT", vphone);
  return dir;
}

struct Child {
  pid_t pid = -1;
  int caller = -1;  // the test's end of the socket pair
};

// In a child: enters `dir` (when given) and runs `args`, with the door's
// settings (COM1 on descriptor 5, the other ports none, the C locale) when
// `door_env`. Never returns.
[[noreturn]] void ExecInChild(const std::vector<std::string>& args, const std::string& dir,
                              bool door_env) {
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (door_env) {
    setenv("GRDV_COM1", "fd:5", 1);
    setenv("GRDV_COM2", "none", 1);
    setenv("GRDV_COM3", "none", 1);
    setenv("GRDV_COM4", "none", 1);
    setenv("LC_ALL", "C", 1);
  }
  execvp(argv[0], argv.data());
  _exit(127);
}

// Starts `argv` with standard input `in`, standard output `out` and the
// door's end of a socket pair on descriptor 5, in `dir`.
Child Spawn(const std::vector<std::string>& args, const std::string& dir, int in, int out,
            bool door_env) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Die("socketpair");
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int link = fcntl(sv[1], F_DUPFD, 64);
    int i = fcntl(in, F_DUPFD, 64), o = fcntl(out, F_DUPFD, 64);
    dup2(i, 0);
    dup2(o, 1);
    dup2(link, 5);
    close_range(6, ~0U, 0);
    ExecInChild(args, dir, door_env);
  }
  close(sv[1]);
  return {pid, sv[0]};
}

// Reads from `fd` until `marker` has arrived; false on a 60-second silence.
bool ReadUntil(int fd, const std::string& marker, std::string* got) {
  char buf[65536];
  while (got->find(marker) == std::string::npos) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 60000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// How many times the process has been put on a processor: each wake from
// a sleep is one (the third field of /proc/PID/schedstat).
long long TimesRun(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long cpu = 0, waited = 0, runs = -1;
  if (in >> cpu >> waited >> runs) return runs;
  return -1;
}

// Nanoseconds the process has spent on a processor.
long long CpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (in >> ns) return ns;
  // Fall back to clock ticks of /proc/PID/stat (utime + stime).
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  std::istringstream f(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) f >> skip;
  long long ut = 0, stime = 0;
  f >> ut >> stime;
  return (ut + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

void EndChild(Child& c) {
  kill(c.pid, SIGTERM);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (c.caller >= 0) close(c.caller);
}

int Idle(const std::string& door, int seconds) {
  std::string node = MakeNode("");
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Die("openpty");
  int null_out = open("/dev/null", O_WRONLY);
  Child d = Spawn({door}, node, slave, null_out, true);
  std::string got;
  if (!ReadUntil(d.caller, "> (", &got)) {
    std::fprintf(stderr, "bench_helper: the door did not reach the phone editor\n");
    return 1;
  }
  int null_in = open("/dev/null", O_RDONLY);
  Child s = Spawn({"sleep", std::to_string(seconds + 5)}, "", null_in, null_out, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  long long door0 = CpuNanos(d.pid), sleep0 = CpuNanos(s.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long door1 = CpuNanos(d.pid), sleep1 = CpuNanos(s.pid);
  double wall_ns = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());

  // Still waiting, not ended by a watchdog.
  int status = 0;
  bool alive = waitpid(d.pid, &status, WNOHANG) == 0;
  EndChild(d);
  EndChild(s);
  std::filesystem::remove_all(node);
  if (!alive) {
    std::fprintf(stderr, "bench_helper: the door ended while it should wait\n");
    return 1;
  }
  std::printf("idle_seconds %.1f\n", wall_ns / 1e9);
  std::printf("idle_door_cpu_ms %.3f\n", (door1 - door0) / 1e6);
  std::printf("idle_door_percent %.4f\n", 100.0 * (door1 - door0) / wall_ns);
  std::printf("idle_sleep_cpu_ms %.3f\n", (sleep1 - sleep0) / 1e6);
  std::printf("idle_sleep_percent %.4f\n", 100.0 * (sleep1 - sleep0) / wall_ns);
  return 0;
}

// Reads everything from `fd` with 128 KiB reads (cat's size) until `last`
// has arrived whole, or to the end of the input when `last` is empty;
// returns the seconds from the read that brought the first byte of `first`
// to the read that brought the last byte of `last` (or the last byte of
// all). Nothing is kept but a short window, so the reader costs a read and
// a search per piece.
double TimeSpan(int fd, const std::string& first, const std::string& last) {
  static char buf[1 << 17];
  std::string window;  // the end of what came, for markers split across reads
  Clock::time_point start{}, end{};
  bool started = false;
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 60000) <= 0) Die("the reader got nothing for a minute");
    ssize_t n = read(fd, buf, sizeof buf);
    auto now = Clock::now();
    if (n <= 0) {
      // A pseudo-terminal whose other side is closed reads as EIO.
      if (last.empty()) break;
      Die("the link ended early");
    }
    std::size_t keep = window.size();
    window.append(buf, static_cast<std::size_t>(n));
    if (!started && window.find(first) != std::string::npos) {
      start = now;
      started = true;
    }
    end = now;
    if (!last.empty() && started && window.find(last) != std::string::npos) break;
    std::size_t tail = std::max(first.size(), last.size());
    if (window.size() > tail) window.erase(0, window.size() - tail);
    (void)keep;
  }
  if (!started) Die("the screen never began");
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The caller's link of a text screen run: the door's (or cat's) end and the
// caller's.
enum class LinkKind { kSocketPair, kPty };

struct Link {
  int door = -1;
  int caller = -1;
};

Link MakeLink(LinkKind kind) {
  Link link;
  if (kind == LinkKind::kSocketPair) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Die("socketpair");
    link.caller = sv[0];
    link.door = sv[1];
    return link;
  }
  // Raw, as the door sets a terminal link itself: cat's bytes pass as they
  // are too.
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&link.caller, &link.door, nullptr, &raw, nullptr) != 0) Die("openpty");
  fcntl(link.caller, F_SETFD, FD_CLOEXEC);
  fcntl(link.door, F_SETFD, FD_CLOEXEC);
  return link;
}

// Starts `args` in `dir` with standard input `in`, standard output `out`
// and `link` on descriptor 5 (for the door) or as standard output (for cat,
// `out` < 0).
pid_t SpawnOnLink(const std::vector<std::string>& args, const std::string& dir, int in, int out,
                  int link, bool door_env) {
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int l = fcntl(link, F_DUPFD, 64);
    int i = fcntl(in, F_DUPFD, 64);
    int o = fcntl(out >= 0 ? out : link, F_DUPFD, 64);
    dup2(i, 0);
    dup2(o, 1);
    if (door_env) dup2(l, 5);
    close_range(door_env ? 6 : 3, ~0U, 0);
    ExecInChild(args, dir, door_env);
  }
  return pid;
}

// A local screen that is a pipe, read to its end by a thread as fast as it
// comes.
struct PipeScreen {
  int write_end = -1;
  std::thread drain;
  void Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Die("pipe");
    write_end = fds[1];
    int read_end = fds[0];
    drain = std::thread([read_end] {
      static char sink[1 << 16];
      while (read(read_end, sink, sizeof sink) > 0) {
      }
      close(read_end);
    });
  }
  // After the door has ended.
  void Finish() {
    close(write_end);
    drain.join();
  }
};

void EndPid(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// One showing of the screen by the door, on a fresh link; seconds.
double DoorScreenSeconds(const std::string& door, const std::string& node, LinkKind kind,
                         bool pipe_screen, const std::string& first, const std::string& last) {
  Link link = MakeLink(kind);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  PipeScreen screen;
  if (pipe_screen) screen.Start();
  pid_t pid = SpawnOnLink({door}, node, null_in, pipe_screen ? screen.write_end : null_out,
                          link.door, true);
  close(link.door);
  double seconds = TimeSpan(link.caller, first, last);
  EndPid(pid);
  if (pipe_screen) screen.Finish();
  close(link.caller);
  close(null_in);
  close(null_out);
  return seconds;
}

// One cat of the file into a fresh link of the same kind; seconds.
double CatScreenSeconds(const std::string& path, LinkKind kind, const std::string& first) {
  Link link = MakeLink(kind);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = SpawnOnLink({"cat", path}, "", null_in, -1, link.door, false);
  close(link.door);
  double seconds = TimeSpan(link.caller, first, "");
  int status = 0;
  waitpid(pid, &status, 0);
  close(link.caller);
  close(null_in);
  return seconds;
}

int Screen(const std::string& door, int repeats) {
  // 80-column lines: 78 characters and CR LF, 1 MiB in all.
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() + 80 <= (1u << 20); ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "L%06d ", i);
    std::string line = head;
    while (line.size() < 78) line += static_cast<char>('a' + (line.size() % 26));
    text += line + "\r\n";
    lines.push_back(line);
  }
  // Padded to exactly 1 MiB with a last line of its own length.
  std::string pad(static_cast<std::size_t>((1u << 20) - text.size() - 2), 'z');
  text += pad + "\r\n";
  lines.push_back(pad);
  std::string node = MakeNode(text);
  std::string path = node + "/VPHONE.TXT";
  // From the first byte of the screen to the last: the end of its last line.
  std::string first = lines.front();
  std::string last = lines[lines.size() - 2] + "\r\n" + lines.back() + "\r\n";

  struct Variant {
    const char* name;
    LinkKind kind;
    bool pipe_screen;
  } variants[] = {{"socketpair_null", LinkKind::kSocketPair, false},
                  {"socketpair_pipe", LinkKind::kSocketPair, true},
                  {"pty_null", LinkKind::kPty, false},
                  {"pty_pipe", LinkKind::kPty, true}};
  std::printf("screen_bytes %zu\n", text.size());
  for (const Variant& v : variants) {
    std::vector<double> door_s, cat_s;
    for (int r = 0; r < repeats; ++r) {
      door_s.push_back(DoorScreenSeconds(door, node, v.kind, v.pipe_screen, first, last));
      cat_s.push_back(CatScreenSeconds(path, v.kind, first));
    }
    double dm = Median(door_s), cm = Median(cat_s);
    std::printf("screen_%s_door_ms %.3f\n", v.name, dm * 1e3);
    std::printf("screen_%s_cat_ms %.3f\n", v.name, cm * 1e3);
    std::printf("screen_%s_ratio %.2f\n", v.name, cm > 0 ? dm / cm : 0.0);
  }
  std::filesystem::remove_all(node);
  return 0;
}

// ---- The handle step ------------------------------------------------------------------

constexpr std::size_t kUsersXiRecordSize = 253;
// A board of a thousand users: more than one read of the door's scan.
constexpr long kSmallBoard = 1000;

// USERSXI.BBS of `users` records whose handles are all "Caller NNNNNNN".
void WriteUsersXi(const std::string& path, long users) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  std::string record(kUsersXiRecordSize, '\0');
  for (long i = 0; i < users; ++i) {
    char handle[32];
    int n = std::snprintf(handle, sizeof handle, "Caller %07ld", i);
    record[0] = static_cast<char>(n);
    record.replace(1, static_cast<std::size_t>(n), handle);
    block += record;
    if (block.size() >= (1u << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  if (!out) Die("write " + path);
}

struct StepRun {
  double seconds;  // from the "Y" to "done."
  long max_rss_kib;
};

// One run of the door with /H whose caller types a handle nobody has, on
// the record as the node was made (the run before stored its handle).
StepRun RunHandleStep(const std::string& door, const std::string& node) {
  std::filesystem::copy_file(node + "/EXITINFO.ORG", node + "/EXITINFO.BBS",
                             std::filesystem::copy_options::overwrite_existing);
  int null_in = open("/dev/null", O_RDONLY);
  int null_out = open("/dev/null", O_WRONLY);
  Child d = Spawn({door, "X", "/H"}, node, null_in, null_out, true);
  close(null_in);
  close(null_out);
  std::string got;
  const char typed[] = "nomatch\r";
  if (write(d.caller, typed, sizeof typed - 1) < 0) Die("write");
  if (!ReadUntil(d.caller, "Correct? [Y,n]:", &got)) Die("the door did not ask: " + got);
  auto start = Clock::now();
  if (write(d.caller, "Y", 1) < 0) Die("write");
  if (!ReadUntil(d.caller, "done.", &got)) Die("the door did not scan");
  auto end = Clock::now();
  int status = 0;
  struct rusage usage {};
  if (wait4(d.pid, &status, 0, &usage) != d.pid) Die("wait4");
  close(d.caller);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = 0;
    Die("the door ended with status " + std::to_string(status));
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double CatSeconds(const std::string& path) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("cat");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Handles(const std::string& door, long users, int repeats) {
  std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string full = MakeNode("", "218-555-0142", parent);
  std::string small = MakeNode("", "218-555-0142", parent);
  std::string empty = MakeNode("", "218-555-0142", parent);
  for (const std::string& node : {full, small, empty}) {
    WriteFile(node + "/GRDV.CFG", DosLines({"ctl", "users"}));
    std::filesystem::create_directory(node + "/users");
    std::filesystem::copy_file(node + "/EXITINFO.BBS", node + "/EXITINFO.ORG");
  }
  std::string users_file = full + "/users/USERSXI.BBS";
  WriteUsersXi(users_file, users);
  WriteUsersXi(small + "/users/USERSXI.BBS", kSmallBoard);
  WriteUsersXi(empty + "/users/USERSXI.BBS", 0);

  CatSeconds(users_file);  // the file is in the page cache for everyone
  std::vector<double> door_s, empty_s, cat_s;
  long rss_full = 0, rss_small = 0, rss_empty = 0;
  for (int r = 0; r < repeats; ++r) {
    StepRun f = RunHandleStep(door, full);
    StepRun e = RunHandleStep(door, empty);
    door_s.push_back(f.seconds);
    empty_s.push_back(e.seconds);
    rss_full = std::max(rss_full, f.max_rss_kib);
    rss_empty = std::max(rss_empty, e.max_rss_kib);
    rss_small = std::max(rss_small, RunHandleStep(door, small).max_rss_kib);
    cat_s.push_back(CatSeconds(users_file));
  }
  for (const std::string& node : {full, small, empty}) std::filesystem::remove_all(node);
  double dm = Median(door_s), em = Median(empty_s), cm = Median(cat_s);
  std::printf("handles_users %ld\n", users);
  std::printf("handles_bytes %ld\n", users * static_cast<long>(kUsersXiRecordSize));
  std::printf("handles_where %s\n", parent.c_str());
  std::printf("handles_door_ms %.3f\n", dm * 1e3);
  std::printf("handles_empty_ms %.3f\n", em * 1e3);
  std::printf("handles_cat_ms %.3f\n", cm * 1e3);
  std::printf("handles_ratio %.2f\n", cm > 0 ? dm / cm : 0.0);
  std::printf("handles_rss_kib %ld\n", rss_full);
  std::printf("handles_small_users %ld\n", kSmallBoard);
  std::printf("handles_small_rss_kib %ld\n", rss_small);
  std::printf("handles_empty_rss_kib %ld\n", rss_empty);
  return 0;
}

// ---- Start-up and waiting nodes ------------------------------------------------------

// Wall seconds of one run of `args` in `dir`, standard input and output
// on /dev/null.
// The wall time of one run of `args`, which must end with `expected_code`:
// a program that cannot even start (a wrong path, a crash) would otherwise
// be timed as a fast one.
double TimeOneRun(const std::vector<std::string>& args, const std::string& dir, int null_in,
                  int null_out, bool door_env, int expected_code) {
  auto t0 = Clock::now();
  Child c = Spawn(args, dir, null_in, null_out, door_env);
  int status = 0;
  waitpid(c.pid, &status, 0);
  auto t1 = Clock::now();
  close(c.caller);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_code) {
    errno = 0;
    Die(args[0] + " did not end with exit code " + std::to_string(expected_code) + " (status " +
        std::to_string(status) + ")");
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

int Startup(const std::string& door, int repeats) {
  std::string node = MakeNode("");
  std::filesystem::remove(node + "/EXITINFO.BBS");
  int null_in = open("/dev/null", O_RDONLY);
  int null_out = open("/dev/null", O_WRONLY);
  std::vector<double> door_s, true_s;
  for (int r = 0; r < repeats; ++r) {
    door_s.push_back(TimeOneRun({door}, node, null_in, null_out, true, 7));
    true_s.push_back(TimeOneRun({"/bin/true"}, node, null_in, null_out, false, 0));
  }
  std::filesystem::remove_all(node);
  double dm = Median(door_s), tm = Median(true_s);
  std::printf("startup_door_ms %.3f\n", dm * 1e3);
  std::printf("startup_true_ms %.3f\n", tm * 1e3);
  std::printf("startup_extra_ms %.3f\n", (dm - tm) * 1e3);
  std::printf("startup_ratio %.2f\n", tm > 0 ? dm / tm : 0.0);
  return 0;
}

// Peak resident memory of `pid` in KiB, from /proc/PID/status.
long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return value;
}

void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Total CPU nanoseconds of `children` over `seconds`, and the wall time.
struct CpuSpan {
  long long cpu_ns = 0;
  double wall_ns = 0;
};

CpuSpan MeasureCpu(const std::vector<Child>& children, int seconds) {
  long long cpu0 = 0;
  for (const Child& c : children) cpu0 += CpuNanos(c.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long cpu1 = 0;
  for (const Child& c : children) cpu1 += CpuNanos(c.pid);
  double wall = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  return {cpu1 - cpu0, wall};
}

// A process that only waits on its end of a socket pair, `timeout_ms` at a
// time.
Child SpawnPoller(int timeout_ms) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Die("socketpair");
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    struct pollfd p {
      sv[1], POLLIN, 0
    };
    for (;;) poll(&p, 1, timeout_ms);
  }
  close(sv[1]);
  return {pid, sv[0]};
}

// The CPU of `count` pollers that wait `timeout_ms` at a time, over
// `seconds`.
CpuSpan PollersCpu(int count, int timeout_ms, int seconds) {
  std::vector<Child> pollers;
  pollers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) pollers.push_back(SpawnPoller(timeout_ms));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CpuSpan span = MeasureCpu(pollers, seconds);
  for (Child& p : pollers) EndChild(p);
  return span;
}

int Nodes(const std::string& door, int count, int seconds) {
  RaiseDescriptorLimit();
  std::string node = MakeNode("");
  int null_in = open("/dev/null", O_RDONLY);
  int null_out = open("/dev/null", O_WRONLY);
  std::vector<Child> doors;
  doors.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) doors.push_back(Spawn({door}, node, null_in, null_out, true));
  for (Child& d : doors) {
    std::string got;
    if (!ReadUntil(d.caller, "> (", &got)) {
      std::fprintf(stderr, "bench_helper: a door did not reach the phone editor\n");
      for (Child& e : doors) EndChild(e);
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CpuSpan door_span = MeasureCpu(doors, seconds);
  long peak_kb = 0;
  int alive = 0;
  for (const Child& d : doors) {
    peak_kb = std::max(peak_kb, PeakRssKb(d.pid));
    int status = 0;
    if (waitpid(d.pid, &status, WNOHANG) == 0) ++alive;
  }
  for (Child& d : doors) EndChild(d);
  std::filesystem::remove_all(node);
  if (alive != count) {
    std::fprintf(stderr, "bench_helper: %d of %d doors ended while they should wait\n",
                 count - alive, count);
    return 1;
  }

  CpuSpan second_span = PollersCpu(count, 1000, seconds);
  CpuSpan minute_span = PollersCpu(count, 60000, seconds);

  auto percent = [](const CpuSpan& span) { return 100.0 * span.cpu_ns / span.wall_ns; };
  std::printf("nodes_count %d\n", count);
  std::printf("nodes_seconds %.1f\n", door_span.wall_ns / 1e9);
  std::printf("nodes_cpu_ms %.3f\n", door_span.cpu_ns / 1e6);
  std::printf("nodes_percent %.4f\n", percent(door_span));
  std::printf("nodes_peak_rss_kb %ld\n", peak_kb);
  std::printf("nodes_poller_cpu_ms %.3f\n", second_span.cpu_ns / 1e6);
  std::printf("nodes_poller_percent %.4f\n", percent(second_span));
  std::printf("nodes_minute_poller_cpu_ms %.3f\n", minute_span.cpu_ns / 1e6);
  std::printf("nodes_minute_poller_percent %.4f\n", percent(minute_span));
  std::printf(
      "nodes_ratio_to_minute %.2f\n",
      minute_span.cpu_ns > 0 ? static_cast<double>(door_span.cpu_ns) / minute_span.cpu_ns : 0.0);
  return 0;
}

// ---- One waiting door: its wakes, and how fast it reacts ------------------------------

// A door waiting in the phone editor for a key, a pseudo-terminal as its
// keyboard and its screen on /dev/null.
struct WaitingDoor {
  Child child;
  int master = -1;
  int slave = -1;
};

WaitingDoor StartWaitingDoor(const std::string& door, const std::string& node) {
  WaitingDoor w;
  if (openpty(&w.master, &w.slave, nullptr, nullptr, nullptr) != 0) Die("openpty");
  int null_out = open("/dev/null", O_WRONLY);
  w.child = Spawn({door}, node, w.slave, null_out, true);
  close(null_out);
  std::string got;
  if (!ReadUntil(w.child.caller, "> (", &got)) {
    int status = 0;
    pid_t ended = waitpid(w.child.pid, &status, WNOHANG);
    std::fprintf(stderr, "bench_helper: the door did not reach the phone editor (%s, status %d)\n",
                 ended == w.child.pid ? "ended" : "running", status);
    std::exit(1);
  }
  return w;
}

void EndWaitingDoor(WaitingDoor& w) {
  EndChild(w.child);
  close(w.master);
  close(w.slave);
}

int Wakes(const std::string& door, int seconds) {
  std::string node = MakeNode("");
  WaitingDoor w = StartWaitingDoor(door, node);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long long runs0 = TimesRun(w.child.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long runs1 = TimesRun(w.child.pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  long peak_kb = PeakRssKb(w.child.pid);
  int status = 0;
  bool alive = waitpid(w.child.pid, &status, WNOHANG) == 0;
  EndWaitingDoor(w);
  std::filesystem::remove_all(node);
  if (!alive || runs0 < 0 || runs1 < 0) {
    std::fprintf(stderr, "bench_helper: the door ended or cannot be looked at\n");
    return 1;
  }
  std::printf("wakes_seconds %.1f\n", wall);
  std::printf("wakes_count %lld\n", runs1 - runs0);
  std::printf("wakes_per_minute %.2f\n", 60.0 * static_cast<double>(runs1 - runs0) / wall);
  std::printf("wakes_peak_rss_kb %ld\n", peak_kb);
  return 0;
}

struct Spread {
  double median_ms;
  double worst_ms;
};

Spread SpreadOf(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3};
}

// Waits for a child's end without polling: waitpid wakes when it comes.
void AwaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The time from a key to its echo, `repeats` times in one run: a digit,
// its echo, then a Backspace and its rub-out, with a pause before each key
// so that the door has gone back to sleep.
Spread KeyToEcho(const std::string& door, const std::string& node, int repeats) {
  WaitingDoor w = StartWaitingDoor(door, node);
  std::vector<double> times;
  char buf[4096];
  for (int i = 0; i < repeats; ++i) {
    for (char key : {'5', '\b'}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto t0 = Clock::now();
      if (write(w.child.caller, &key, 1) != 1) Die("write");
      struct pollfd p {
        w.child.caller, POLLIN, 0
      };
      if (poll(&p, 1, 10000) <= 0 || read(w.child.caller, buf, sizeof buf) <= 0) Die("no echo");
      if (key == '5') times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      // The rest of an echo that came in two reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (poll(&p, 1, 0) > 0 && read(w.child.caller, buf, sizeof buf) > 0) {
      }
    }
  }
  EndWaitingDoor(w);
  return SpreadOf(times);
}

// The time from the caller's hang-up (`signal` 0) or a signal to the
// door's exit, one run each, `repeats` runs.
Spread ToExit(const std::string& door, const std::string& node, int signal, int repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    WaitingDoor w = StartWaitingDoor(door, node);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t0 = Clock::now();
    if (signal == 0) {
      close(w.child.caller);
      w.child.caller = -1;
    } else {
      kill(w.child.pid, signal);
    }
    AwaitExit(w.child.pid);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    close(w.master);
    close(w.slave);
    if (w.child.caller >= 0) close(w.child.caller);
  }
  return SpreadOf(times);
}

void PrintSpread(const std::string& key, const Spread& s) {
  std::printf("%s_median_ms %.3f\n", key.c_str(), s.median_ms);
  std::printf("%s_worst_ms %.3f\n", key.c_str(), s.worst_ms);
}

int Reactions(const std::string& door, int repeats, const std::string& before) {
  std::string node = MakeNode("");
  struct Build {
    std::string prefix, door;
  };
  std::vector<Build> builds = {{"react", door}};
  if (!before.empty()) builds.push_back({"react_before", before});
  for (const Build& b : builds) PrintSpread(b.prefix + "_echo", KeyToEcho(b.door, node, repeats));
  for (const Build& b : builds) PrintSpread(b.prefix + "_hangup", ToExit(b.door, node, 0, repeats));
  for (const Build& b : builds) {
    PrintSpread(b.prefix + "_sigterm", ToExit(b.door, node, SIGTERM, repeats));
  }
  std::filesystem::remove_all(node);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string(argv[1]) == "idle") return Idle(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "screen") return Screen(argv[2], std::atoi(argv[3]));
  if (argc == 5 && std::string(argv[1]) == "handles") {
    return Handles(argv[2], std::atol(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 4 && std::string(argv[1]) == "startup") return Startup(argv[2], std::atoi(argv[3]));
  if (argc == 5 && std::string(argv[1]) == "nodes") {
    return Nodes(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 4 && std::string(argv[1]) == "wakes") return Wakes(argv[2], std::atoi(argv[3]));
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "reactions") {
    return Reactions(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
  }
  std::fprintf(stderr,
               "usage: %s idle GRENDAVO SECONDS | screen GRENDAVO REPEATS"
               " | handles GRENDAVO USERS REPEATS | startup GRENDAVO REPEATS"
               " | nodes GRENDAVO COUNT SECONDS | wakes GRENDAVO SECONDS"
               " | reactions GRENDAVO REPEATS [BEFORE]\n",
               argv[0]);
  return 2;
}

// Ways to run a case of the POSIX face in a child process, for what
// belongs to the whole process (its descriptors, signals, identity,
// current directory) or must outlive the case's own end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace posixtest {

// Runs `body` in a child process and gives its exit status (-1 when it did
// not end normally within a generous bound).
inline int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    _exit(status);
  }
  if (pid < 0) return -1;
  for (int waited = 0; waited < 30000; waited += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A child whose descriptor `target` is `fd`: it runs `body` and ends with
// the exit status `body` returns, once the parent has read its output (so
// that a pty does not lose what is still in it when the writer goes).
class ScreenChild {
 public:
  ScreenChild(int fd, int target, const std::function<int()>& body) {
    int go[2];
    if (pipe(go) != 0) return;
    // Kept clear of the low numbers a child's body may take over.
    for (int& end : go) {
      int high = fcntl(end, F_DUPFD, 64);
      close(end);
      end = high;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      dup2(fd, target);
      int status = body();
      char byte;
      ssize_t ignored = read(go[0], &byte, 1);
      (void)ignored;
      _exit(status);
    }
    close(go[0]);
    release_ = go[1];
  }

  // Lets the child end and gives its exit status (-1 when it did not end
  // normally).
  int Finish() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~ScreenChild() {
    if (release_ >= 0) Finish();
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Runs `body` in a child process and reports each message the child sends
// back as a failure ("SKIP " at the start of a message skips the test).
// Used where a test changes what belongs to the whole process: its
// descriptors, its identity or its current directory.
class ChildReport {
 public:
  explicit ChildReport(int fd) : fd_(fd) {}
  void Fail(const std::string& message) {
    std::string line = message + "\n";
    ssize_t ignored = write(fd_, line.data(), line.size());
    (void)ignored;
  }
  void Check(bool condition, const std::string& what) {
    if (!condition) Fail(what);
  }

 private:
  int fd_;
};

inline void RunInChild(const std::function<void(ChildReport&)>& body) {
  int report_pipe[2];
  ASSERT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report_pipe[0]);
    ChildReport report(report_pipe[1]);
    body(report);
    _exit(0);
  }
  close(report_pipe[1]);
  std::string messages;
  for (;;) {
    pollfd entry{report_pipe[0], POLLIN, 0};
    int ready = poll(&entry, 1, 30000);
    if (ready <= 0) {
      ADD_FAILURE() << "the child sent no report in time";
      kill(child, SIGKILL);
      break;
    }
    char buffer[512];
    ssize_t n = read(report_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    messages.append(buffer, static_cast<std::size_t>(n));
  }
  close(report_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  if (messages.rfind("SKIP ", 0) == 0) GTEST_SKIP() << messages.substr(5);
  EXPECT_EQ(messages, "");
}

}  // namespace posixtest

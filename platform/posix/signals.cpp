// A stop signal (hang-up, terminate, interrupt, quit) only raises a flag:
// the door acts on it at its next output character, key wait or watchdog
// check and ends through its normal exit path, so no record is left half
// written and every terminal gets its settings back. A byte on a pipe
// wakes a wait that is asleep when the signal comes.
//
// A broken pipe to the caller is a hang-up, which the link sees from the
// failed write; the signal itself is ignored so it cannot end the process.
// So is the signal of a file-size limit: the write fails and is reported.
#include "platform/posix/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace platform::posix {

volatile sig_atomic_t g_input_signals = 0;

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  int saved = errno;
  g_stop = 1;
  if (g_wake[1] >= 0) {
    char byte = 0;
    // A full pipe already wakes the wait; nothing more is needed.
    ssize_t ignored = write(g_wake[1], &byte, 1);
    static_cast<void>(ignored);
  }
  errno = saved;
}

// A plain count: the next look compares it with the one it last saw. It
// wraps at the top of the type, which an equality test does not mind.
extern "C" void OnInputSignal(int) {
  g_input_signals = g_input_signals == SIG_ATOMIC_MAX ? 0 : g_input_signals + 1;
}

bool g_counting_input = false;

bool OpenWakePipe() {
  if (g_wake[0] >= 0) return true;
  return pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0;
}

}  // namespace

void SignalsStart() {
  OpenWakePipe();

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  // Not restarted: a write blocked on a screen nobody reads returns, so
  // the door can act on the stop. Every loop of the face retries EINTR
  // itself, and the wait's pipe wakes it anyway.
  stop.sa_flags = 0;
  sigemptyset(&stop.sa_mask);
  for (int signal : kStopSignals) sigaddset(&stop.sa_mask, signal);
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int signal : kStopSignals) {
    sigaction(signal, &stop, nullptr);
    sigaddset(&unblock, signal);
  }
  // A host that starts the door with these blocked would otherwise keep
  // them from ever ending the run.
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write beyond a file-size limit is a failed write the door reports,
  // not a death in the middle of a record.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool StopRequested() {
  return g_stop != 0;
}

bool SignalsCountInput() {
  if (g_counting_input) return true;
  struct sigaction count {};
  count.sa_handler = OnInputSignal;
  // Restarted: SIGIO is no reason for any call of the door to stop short.
  count.sa_flags = SA_RESTART;
  sigemptyset(&count.sa_mask);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGIO);
  g_counting_input =
      sigaction(SIGIO, &count, nullptr) == 0 && sigprocmask(SIG_UNBLOCK, &unblock, nullptr) == 0;
  return g_counting_input;
}

int SignalsWakeFd() {
  return g_wake[0];
}

void SignalsDrainWake() {
  if (g_wake[0] < 0) return;
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace platform::posix

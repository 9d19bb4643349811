// What every fuzz target stands on.
//
// A target takes one input, lays it out as files and keys on a fresh
// simulated machine, runs one door routine through platform::RunDoor() and
// checks what came out. Everything lasting is made once per fuzzer process:
// the scratch directory the simulated face takes its files from, and its
// sub-directories. A finding prints what differed and aborts, which
// libFuzzer reports with the input that caused it.
//
// The simulated face and the POSIX face's pure parsers are reached through
// this header alone.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "door/door_state.h"
#include "platform/platform.h"
#include "platform/posix/line_end.h"
#include "platform/posix/port_settings.h"
#include "platform/posix/telnet.h"
#include "platform/run_end.h"
#include "tests/support/sim_platform.h"

namespace fuzz {

using platform::posix::DropLineEndAfterCr;
using platform::posix::ParsePortValue;
using platform::posix::PortConfig;
using platform::posix::PortKind;
using platform::posix::TelnetChoice;
using platform::posix::TelnetDecode;
using platform::posix::TelnetDecoder;

// ---- Findings ---------------------------------------------------------------

inline void RemoveScratch();

// Bytes as C escapes, so a finding shows CRs, Ctrl-Zs and high characters.
inline std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void Finding(const char* what, std::string_view got = {},
                                 std::string_view want = {}) {
  std::fprintf(stderr, "FINDING: %s\n  got:  \"%s\"\n  want: \"%s\"\n", what, Escaped(got).c_str(),
               Escaped(want).c_str());
  std::fflush(stderr);
  // An abort skips the exit handlers; the input alone shows the finding.
  RemoveScratch();
  abort();
}

inline void Expect(bool holds, const char* what) {
  if (!holds) Finding(what);
}

inline void ExpectSame(std::string_view got, std::string_view want, const char* what) {
  if (got != want) Finding(what, got, want);
}

inline void ExpectCode(int got, int want, const char* what) {
  if (got != want) Finding(what, std::to_string(got), std::to_string(want));
}

// ---- The input --------------------------------------------------------------

// Reads an input front to back: a few layout bytes, then the payload. Past
// the end a byte reads as 0 and a run of bytes as empty, so every input has
// a meaning.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  std::string_view Take(std::size_t count) {
    std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// ---- The scratch directory --------------------------------------------------

// The directory every run's files live in, made on first use and removed
// when the fuzzer process exits. The name is kept in a plain array: the
// removal runs after the static objects are gone.
inline char g_scratch[256] = {};

inline std::string_view Scratch() {
  if (g_scratch[0] == 0) {
    // Memory-backed when the machine has it: the files are rewritten for
    // every input and never need to reach a disk.
    std::error_code no_shm;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", no_shm)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "grendavo-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof g_scratch || mkdtemp(pattern.data()) == nullptr) {
      std::perror("grendavo fuzz: mkdtemp");
      abort();
    }
    pattern.copy(g_scratch, pattern.size());
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

inline void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}

inline std::string HostPath(std::string_view relative) {
  return std::string(Scratch()) + "/" + std::string(relative);
}

// A directory inside the scratch directory; `relative` uses '/'.
inline void MakeDir(std::string_view relative) {
  std::filesystem::create_directories(HostPath(relative));
}

// Creates or replaces a file inside the scratch directory. A new file each
// time: a file truncated and rewritten makes some file systems write it out
// at its close.
inline void PutFile(std::string_view relative, std::string_view bytes) {
  std::string path = HostPath(relative);
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      std::perror(path.c_str());
      abort();
    }
    done += static_cast<std::size_t>(wrote);
  }
  close(fd);
}

inline void RemoveFile(std::string_view relative) {
  unlink(HostPath(relative).c_str());
}

inline std::string GetFile(std::string_view relative) {
  std::string bytes;
  int fd = open(HostPath(relative).c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char block[4096];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

// ---- One run of the door ----------------------------------------------------

inline const std::function<void()>* g_body = nullptr;
inline void RunBody() {
  (*g_body)();
}

// A fresh simulated machine on the scratch directory, installed for the
// life of the object, with the door state as at start-up: local mode, port
// index 0, clock at 10:00:00.
class Machine {
 public:
  Machine() : sim_(std::string(Scratch())) {
    previous_ = platform::Install(&sim_);
    platform::SetExitProc(nullptr);
    InitDoorState();
  }
  ~Machine() {
    platform::SetExitProc(nullptr);
    platform::Install(previous_);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  platform::SimPlatform& Sim() { return sim_; }

  // A caller on `port` without ANSI colour, with time to spare; the first
  // check sends no minute tick.
  void GoRemote(int port) {
    Door.LocalMode = false;
    Door.PortIndex = static_cast<std::uint8_t>(port);
    Door.OnLine.AnsiEnabled = false;
    Door.OnLine.MinutesLeft = 60;
    platform::LocalTime now = sim_.Now();
    Door.LastMinute = static_cast<std::uint16_t>(now.hour * 60 + now.minute);
  }

  // The caller types `keys`, one a millisecond from now on, and hangs up
  // after the last of them, so a routine that wants more keys ends the run
  // with a lost carrier instead of waiting. Keys spread in time keep every
  // look at the simulated link short.
  void CallerTypesThenHangsUp(int port, std::string_view keys) {
    const std::int64_t start = sim_.ClockMs();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sim_.ScriptLinkInput(port, keys.substr(i, 1), start + static_cast<std::int64_t>(i));
    }
    sim_.ScriptCarrierDrop(port, start + static_cast<std::int64_t>(keys.size()) + 1);
  }

  // The same at the local keyboard of a local run; a stop signal after the
  // last key ends a routine that wants more.
  void SysopTypesThenStops(std::string_view keys) {
    const std::int64_t start = sim_.ClockMs();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sim_.ScriptKey(static_cast<std::uint8_t>(keys[i]), start + static_cast<std::int64_t>(i));
    }
    sim_.ScriptSignal(start + static_cast<std::int64_t>(keys.size()) + 1);
  }

  // Runs `body` as one run of the door; returns the exit code.
  int Run(const std::function<void()>& body) {
    g_body = &body;
    int code = platform::RunDoor(RunBody);
    g_body = nullptr;
    end_ = platform::EndingRun();
    return code;
  }

  const platform::RunEnd& End() const { return end_; }

  // A run that returned by itself: exit code 0, no failure, no file left
  // open.
  void ExpectCleanEnd(int code, const char* what) {
    ExpectCode(code, 0, what);
    Expect(!end_.failed, what);
    ExpectCode(sim_.OpenFiles(), 0, what);
  }

 private:
  platform::SimPlatform sim_;
  platform::Platform* previous_ = nullptr;
  platform::RunEnd end_{};
};

}  // namespace fuzz

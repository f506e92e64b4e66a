#include "platform/console.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "platform/wide_win.hpp"
#include "platform/win32.hpp"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace zra::platform {
namespace {

// The console is one per process, and so is its state. Any thread may print:
// every write to std::cout (all of them are made here) and every use of
// status_length happens under
// status_mutex, so lines and the status line never interleave; `failed` is
// set under the lock and read by ConsoleFailed without it (at exit), hence
// atomic. All three are constant-initialised, so they are usable before
// main() and until the process ends.
std::atomic<bool> failed{false};

// The status line: how many characters it shows now, 0 when none.
std::mutex status_mutex;
std::size_t status_length = 0;

#ifdef _WIN32
// The console that standard output writes to, or nullptr when it is a file
// or a pipe: a console shows text given as UTF-16 whatever its code page; a
// file or a pipe gets the UTF-8 bytes.
HANDLE Console() {
  static const HANDLE console = [] {
    HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
  }();
  return console;
}
#endif

// Writes `text` to standard output; the caller holds status_mutex.
void Put(std::string_view text) {
#ifdef _WIN32
  if (HANDLE console = Console(); console != nullptr) {
    std::wstring wide;
    try {
      wide = WideOf(text);
    } catch (const std::invalid_argument&) {
      wide.assign(text.begin(), text.end());
    }
    std::cout.flush();
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      if (!::WriteConsoleW(console, wide.data() + done, want, &written, nullptr) || written == 0) {
        failed = true;
        return;
      }
      done += written;
    }
    return;
  }
#endif
  std::cout << text;
}

void Flush() {
  std::cout.flush();
  if (!std::cout) {
    failed = true;
    // Later lines are still tried: a full disk may have room again.
    std::cout.clear();
  }
}

// Blanks the status line; the caller holds status_mutex.
void ClearStatusLocked() {
  if (status_length == 0) return;
  Put('\r' + std::string(status_length, ' ') + '\r');
  status_length = 0;
}

}  // namespace

void PrintLine(std::string_view line) {
  const std::lock_guard<std::mutex> hold(status_mutex);
  ClearStatusLocked();
  std::string text(line);
  text += '\n';
  Put(text);
  Flush();
}

bool ConsoleFailed() { return failed; }

bool OutputIsTerminal() {
#ifdef _WIN32
  // Only a console has a console mode; a file or a pipe has none.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

void ShowStatus(std::string_view text) {
  const std::lock_guard<std::mutex> hold(status_mutex);
  // A shorter text leaves no characters of the longer one behind.
  const std::size_t pad = text.size() < status_length ? status_length - text.size() : 0;
  std::string shown = '\r' + std::string(text) + std::string(pad, ' ');
  if (pad != 0) shown += '\r' + std::string(text);
  Put(shown);
  status_length = text.size();
  Flush();
}

void ClearStatus() {
  const std::lock_guard<std::mutex> hold(status_mutex);
  if (status_length == 0) return;
  ClearStatusLocked();
  Flush();
}

void KeepRunningWhenOutputCloses() {
#ifndef _WIN32
  // Windows has no such signal: a write to a closed pipe just fails.
  ::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zra::platform

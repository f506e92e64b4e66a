// Windows side of interrupt handling: the console's Ctrl-C, Ctrl-Break,
// close, log-off and shut-down events.
#include "platform/win32.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "failure/failure.hpp"
#include "platform/interrupt.hpp"

namespace zra::platform {
namespace {

// One handler for the process. `interrupted` is set by the handler, which
// the system runs on a thread of its own, and read by any thread: atomic.
// `run_settled` is read by that handler too: atomic. `scopes` (how many
// InterruptScopes are alive) is used only under scopes_mutex, as are the
// handler's installation and removal, so that a scope that ends while
// another begins on another thread never removes the new scope's handler.
std::atomic<bool> interrupted{false};
// Set when the scope ends: the run has put things back or finished.
std::atomic<HANDLE> run_settled{nullptr};
std::mutex scopes_mutex;
int scopes = 0;

// Time the system gives a process after a close event before it ends it.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI NoteInterrupt(DWORD event) {
  interrupted.store(true);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      // The process ends once this handler returns: give the run the time
      // it has to stop at its next write and put the archive back.
      if (const HANDLE settled = run_settled.load(); settled != nullptr) ::WaitForSingleObject(settled, kCloseGraceMs);
      return TRUE;
  }
}

}  // namespace

InterruptScope::InterruptScope() {
  const std::lock_guard hold(scopes_mutex);
  if (scopes++ != 0) return;
  interrupted = false;
  run_settled = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

InterruptScope::~InterruptScope() {
  const std::lock_guard hold(scopes_mutex);
  if (--scopes != 0) return;
  if (const HANDLE settled = run_settled.load(); settled != nullptr) ::SetEvent(settled);
  ::SetConsoleCtrlHandler(NoteInterrupt, FALSE);
  // The handler may still be waiting on the event: it is not closed.
}

bool InterruptRequested() { return interrupted.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Failure(Msg::Interrupted);
}

void RaiseInterrupt() { NoteInterrupt(CTRL_C_EVENT); }

}  // namespace zra::platform

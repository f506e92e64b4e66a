// Windows side of interrupt handling: the console's Ctrl-C, Ctrl-Break,
// close, log-off and shut-down events.
#include "platform/win32.hpp"

#include <atomic>
#include <stdexcept>

#include "platform/interrupt.hpp"

namespace zra::platform {
namespace {

std::atomic<bool> interrupted{false};
// Set when the scope ends: the run has put things back or finished.
HANDLE run_settled = nullptr;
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
      if (run_settled != nullptr) ::WaitForSingleObject(run_settled, kCloseGraceMs);
      return TRUE;
  }
}

}  // namespace

InterruptScope::InterruptScope() {
  if (scopes++ != 0) return;
  interrupted = false;
  run_settled = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

InterruptScope::~InterruptScope() {
  if (--scopes != 0) return;
  if (run_settled != nullptr) ::SetEvent(run_settled);
  ::SetConsoleCtrlHandler(NoteInterrupt, FALSE);
  // The handler may still be waiting on the event: it is not closed.
}

bool InterruptRequested() { return interrupted.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw std::runtime_error("Interrupted");
}

void RaiseInterrupt() { NoteInterrupt(CTRL_C_EVENT); }

}  // namespace zra::platform

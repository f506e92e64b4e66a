// POSIX side of interrupt handling: SIGINT, SIGTERM and SIGHUP.
#include <signal.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "failure/failure.hpp"
#include "platform/interrupt.hpp"

namespace zra::platform {
namespace {

// One set of handlers for the process. `interrupted` is set by the signal
// handler and read by any thread, so it is a lock-free atomic. `scopes`
// (how many InterruptScopes are alive) and `previous` (the handlers to put
// back) are used only under scopes_mutex, so that a scope that ends while
// another begins on another thread never restores the handlers over the new
// scope's or installs them twice.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::mutex scopes_mutex;
struct sigaction previous[3];
int scopes = 0;

extern "C" void NoteInterrupt(int) { interrupted.store(true); }

}  // namespace

InterruptScope::InterruptScope() {
  const std::lock_guard hold(scopes_mutex);
  if (scopes++ != 0) return;
  interrupted = false;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on; the run looks at the flag itself.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
}

InterruptScope::~InterruptScope() {
  const std::lock_guard hold(scopes_mutex);
  if (--scopes != 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

bool InterruptRequested() { return interrupted.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Failure(Msg::Interrupted);
}

void RaiseInterrupt() { ::raise(SIGINT); }

}  // namespace zra::platform

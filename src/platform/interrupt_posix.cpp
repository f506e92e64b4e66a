// POSIX side of interrupt handling: SIGINT, SIGTERM and SIGHUP.
#include <signal.h>

#include <atomic>
#include <stdexcept>

#include "platform/interrupt.hpp"

namespace zra::platform {
namespace {

std::atomic<bool> interrupted{false};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
int scopes = 0;

extern "C" void NoteInterrupt(int) { interrupted.store(true); }

}  // namespace

InterruptScope::InterruptScope() {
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
  if (--scopes != 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

bool InterruptRequested() { return interrupted.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw std::runtime_error("Interrupted");
}

void RaiseInterrupt() { ::raise(SIGINT); }

}  // namespace zra::platform

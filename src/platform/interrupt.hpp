// Interrupts of a run that writes: Ctrl-C, a termination request or a hang-up
// (on Windows, the console's Ctrl-C, Ctrl-Break and close events). While an
// InterruptScope is alive they do not end the process: they are noted, and
// the next write to a file that stops on interrupts fails with
// "Interrupted", so that the run can put back what it changed and exit.
#pragma once

namespace zra::platform {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Whether an interrupt arrived while a scope was alive.
bool InterruptRequested();
// Throws a Failure (Msg::Interrupted, "Interrupted") when one did.
void ThrowIfInterrupted();
// Delivers an interrupt to this process as the user's would arrive.
void RaiseInterrupt();

}  // namespace zra::platform

#include "platform/console.hpp"

#include <atomic>
#include <iostream>

#ifndef _WIN32
#include <signal.h>
#endif

namespace zra::platform {
namespace {

std::atomic<bool> failed{false};

}  // namespace

void PrintLine(std::string_view line) {
  std::cout << line << '\n';
  std::cout.flush();
  if (!std::cout) {
    failed = true;
    // Later lines are still tried: a full disk may have room again.
    std::cout.clear();
  }
}

bool ConsoleFailed() { return failed; }

void KeepRunningWhenOutputCloses() {
#ifndef _WIN32
  // Windows has no such signal: a write to a closed pipe just fails.
  ::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zra::platform

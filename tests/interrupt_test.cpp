// Interrupt scopes begun and ended on several threads at once: the
// process's handlers are installed by the first scope alive and put back by
// the last one, exactly once each.

#include <signal.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/interrupt.hpp"

namespace zra::test {
namespace {

using HandlerFunction = void (*)(int);

HandlerFunction HandlerOf(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(InterruptScope, ScopesOnSeveralThreadsPutTheHandlersBackOnce) {
  const HandlerFunction before = HandlerOf(SIGINT);
  const HandlerFunction before_term = HandlerOf(SIGTERM);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) const platform::InterruptScope scope;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(HandlerOf(SIGINT), before) << "a handler of an ended scope is left in place";
  EXPECT_EQ(HandlerOf(SIGTERM), before_term);

  // A scope begun afterwards still notes an interrupt instead of ending the
  // process, and puts the handler back when it ends.
  {
    const platform::InterruptScope scope;
    EXPECT_NE(HandlerOf(SIGINT), before);
    platform::RaiseInterrupt();
    EXPECT_TRUE(platform::InterruptRequested());
  }
  EXPECT_EQ(HandlerOf(SIGINT), before);
}

}  // namespace
}  // namespace zra::test

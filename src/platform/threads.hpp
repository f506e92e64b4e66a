// Starting threads: the one place the tool asks the system for one, so that
// a system that has none to give (a low process limit) is met the same way
// everywhere and tests can make the k-th start fail.
#pragma once

#include <functional>
#include <thread>

namespace zra::platform {

// Starts a thread running `body`; throws std::system_error when the system
// cannot start one, as std::thread does. Callers go on with the threads
// they have, the calling thread at the least.
std::thread StartThread(std::function<void()> body);

// The threads a caller asked for: `requested`, or one per CPU this process
// may run on when it is 0. Every thread count of a job is read through here.
unsigned ThreadsToUse(unsigned requested);

}  // namespace zra::platform

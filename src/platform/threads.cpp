/*
 * Consults the fault seam before constructing a thread, so an armed start fault throws the same
 * exception type as a real failure and leaves no thread behind.
 */
#include "platform/threads.hpp"

#include <system_error>

#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"

namespace zra::platform {

std::thread StartThread(std::function<void()> body) {
  if (FaultAt(FaultPoint::ThreadStart)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

unsigned ThreadsToUse(unsigned requested) { return requested != 0 ? requested : AvailableCpuCount(); }

}  // namespace zra::platform

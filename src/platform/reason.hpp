// Why the latest platform call on this thread that reports no reason of its
// own failed (a file or directory not opened or not created, a lock not
// taken): the system's text, as errno is. Read it right after the call; the
// platform sets it at each such failure.
#pragma once

#include <string>

namespace zra::platform {

std::string LastFailureReason();
void SetLastFailureReason(std::string reason);

}  // namespace zra::platform

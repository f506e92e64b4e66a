// Console output: standard output only, one line at a time, each flushed.
#pragma once

#include <string_view>

namespace zra::platform {

void PrintLine(std::string_view line);

}  // namespace zra::platform

#include "platform/console.hpp"

#include <iostream>

namespace zra::platform {

void PrintLine(std::string_view line) {
  std::cout << line << '\n';
  std::cout.flush();
}

}  // namespace zra::platform

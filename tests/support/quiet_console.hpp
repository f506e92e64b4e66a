// Sends what the jobs print to standard output into a buffer for as long as
// it lives: the loops that run a job hundreds of times keep the test log
// readable.
#pragma once

#include <iostream>
#include <sstream>

namespace zra::test {

class QuietConsole {
 public:
  QuietConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietConsole() { std::cout.rdbuf(saved_); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};

}  // namespace zra::test

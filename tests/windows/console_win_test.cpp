// Windows behaviour of the console layer: standard output counts as a
// terminal only when it is a console, so a redirected run shows no status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/console.hpp"
#include "win_temp_dir.hpp"

namespace zra::platform {
namespace {

using zra::testing::WinTempDir;

// Standard output handed to `handle` for the life of the object.
class StdOutputAs {
 public:
  explicit StdOutputAs(HANDLE handle) : saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~StdOutputAs() { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
  StdOutputAs(const StdOutputAs&) = delete;
  StdOutputAs& operator=(const StdOutputAs&) = delete;

 private:
  HANDLE saved_;
};

TEST(WinConsole, AFileOrAPipeIsNoTerminal) {
  WinTempDir tmp;
  const std::string path = tmp.Path() + "\\out.txt";
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    const StdOutputAs redirected(file);
    EXPECT_FALSE(OutputIsTerminal());
  }
  ::CloseHandle(file);

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    const StdOutputAs redirected(write_end);
    EXPECT_FALSE(OutputIsTerminal());
  }
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

TEST(WinConsole, AConsoleIsATerminal) {
  // The console's screen buffer, whether or not this process was started
  // with its output on one.
  HANDLE console = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE && ::AllocConsole()) {
    console = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  }
  if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to open here";
  {
    const StdOutputAs on_console(console);
    EXPECT_TRUE(OutputIsTerminal());
  }
  ::CloseHandle(console);
}

}  // namespace
}  // namespace zra::platform

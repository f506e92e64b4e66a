// A scratch directory under the Windows temporary directory, removed with
// everything in it when the test ends.
#pragma once

#include "platform/win32.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zra::testing {

class WinTempDir {
 public:
  WinTempDir() {
    char temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    static unsigned counter = 0;
    for (;;) {
      std::string candidate = std::string(temp, length) + "zra-win-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(counter++);
      if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
        path_ = candidate;
        break;
      }
      if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + candidate);
    }
  }
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;
  ~WinTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
  }

  // Absolute path with backslashes and no trailing separator, e.g.
  // C:\users\me\AppData\Local\Temp\zra-win-12-0.
  const std::string& Path() const { return path_; }

  // Writes a file of `size` bytes at `relative` below the directory.
  std::string WriteFile(const std::string& relative, std::size_t size = 0) const {
    const std::string full = path_ + "\\" + relative;
    std::ofstream out(full, std::ios::binary);
    out << std::string(size, 'x');
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
  }

  std::string MakeDir(const std::string& relative) const {
    const std::string full = path_ + "\\" + relative;
    if (!::CreateDirectoryA(full.c_str(), nullptr)) throw std::runtime_error("cannot create " + full);
    return full;
  }

 private:
  std::string path_;
};

inline std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace zra::testing

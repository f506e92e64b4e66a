// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace zra::test {

class TempDir {
 public:
  TempDir();
  // Below `base` instead of the system's temporary directory.
  explicit TempDir(const std::filesystem::path& base);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // `relative` below the directory; forward slashes separate levels.
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes `bytes` to `relative`, creating the parent directories.
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  void MakeDirectories(std::string_view relative) const;

  // Every file and directory below the directory, as relative paths with
  // forward slashes; directories end with a slash.
  std::set<std::string> Listing() const;

 private:
  std::filesystem::path path_;
};

// A base for temporary directories of tests that sync files hundreds of
// times: a memory file system when the machine has one (a sync costs
// nothing there, and what is tested is the order of the calls, not the
// disk), else the system's temporary directory.
std::filesystem::path MemoryTempBase();

// Whole contents of a file; fails the calling test when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);

}  // namespace zra::test

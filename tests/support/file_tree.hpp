// Small trees of files for tests: written from a map of relative names
// (forward slashes) to bytes, and read back. Header-only, so that the
// Windows test program, which links little of the support, can use it too.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace zra::test {

using Files = std::map<std::string, std::string>;

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void WriteTree(const std::filesystem::path& root, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = root / std::filesystem::path(name).make_preferred();
    std::filesystem::create_directories(path.parent_path());
    WriteBytes(path, bytes);
  }
}

}  // namespace zra::test

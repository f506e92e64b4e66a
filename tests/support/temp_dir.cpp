/*
 * Gives tests a scratch directory: construction creates it under a base, the helpers write and
 * list below path_, and destruction deletes the tree. Both constructors end in the same mkdtemp
 * call, which sets path_ once. Failed setup throws, while failed cleanup is ignored.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace zra::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "zra-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  path_ = buffer.data();
}

std::filesystem::path MemoryTempBase() {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code error;
  // With the error code, a missing /dev/shm gives false instead of throwing.
  if (std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::WriteFile(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here reports a failed open or buffered write, which the stream's destructor would
  // swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

void TempDir::MakeDirectories(std::string_view relative) const {
  std::filesystem::create_directories(path_ / relative);
}

std::set<std::string> TempDir::Listing() const {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(path_)) {
    std::string name = std::filesystem::relative(item.path(), path_).generic_string();
    // A file d/f is listed as two names, "d/" and "d/f".
    if (item.is_directory()) name += '/';
    names.insert(name);
  }
  return names;
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Not fatal: after a failed open the caller still gets an empty string.
  EXPECT_TRUE(in.is_open()) << "cannot open " << file;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zra::test

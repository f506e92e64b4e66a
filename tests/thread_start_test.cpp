// A system that cannot start every thread a job asks for (a low process
// limit) gets the same job done with the threads it could start, the
// calling thread at the least: for k = 1, 2, ... the k-th thread start and
// every one after it fail, and create, unpack and replace still write
// exactly what they write with all their threads.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

// Runs `job` quietly with every thread start from the k-th on failing.
template <typename Job>
void WithThreadsFrom(std::uint64_t k, Job&& job) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  struct Disarm {
    ~Disarm() { platform::DisarmFault(); }
  } disarm;
  platform::ArmFault(platform::FaultPoint::ThreadStart, k, platform::FaultAction::FailOnward);
  try {
    job();
  } catch (...) {
    std::cout.rdbuf(saved);
    throw;
  }
  std::cout.rdbuf(saved);
}

TEST(ThreadStart, JobsCompleteWithTheThreadsThatStarted) {
  TempDir tmp(MemoryTempBase());
  tmp.WriteFile("src/0lead.bin", RandomBytes(11 << 20, 1));
  for (int i = 0; i < 40; ++i) tmp.WriteFile("src/d" + std::to_string(i % 4) + "/f" + std::to_string(i), TextBytes(30000 + i, i));
  tmp.WriteFile("patch/d1/f1", RandomBytes(90000, 3));
  const std::string src = (tmp / "src").string();
  const std::string archive = (tmp / "a.zra").string();
  const std::string patch = (tmp / "patch").string();

  // The undisturbed runs.
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    CreateArchive(src, archive, CodecKind::Zlib);
    std::cout.rdbuf(saved);
  }
  const std::string created = ReadFileBytes(archive);
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ReplaceFiles(patch, archive, CodecKind::Zlib);
    std::cout.rdbuf(saved);
  }
  const std::string replaced = ReadFileBytes(archive);

  // k = 1: no thread starts at all; later k: the first few do (the scan's,
  // a pipeline's producer, some of its workers), the rest do not.
  for (std::uint64_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    fs::remove(archive);
    WithThreadsFrom(k, [&] { CreateArchive(src, archive, CodecKind::Zlib); });
    EXPECT_TRUE(platform::FaultFired());
    EXPECT_TRUE(ReadFileBytes(archive) == created);
    WithThreadsFrom(k, [&] { ReplaceFiles(patch, archive, CodecKind::Zlib); });
    EXPECT_TRUE(ReadFileBytes(archive) == replaced);
    fs::remove_all(tmp / "out");
    WithThreadsFrom(k, [&] { UnpackArchive(archive, (tmp / "out").string(), CodecKind::Zlib); });
    std::map<std::string, std::string> expected = ReadTree(tmp / "src");
    expected["d1/f1"] = RandomBytes(90000, 3);
    std::map<std::string, std::string> unpacked = ReadTree(tmp / "out");
    unpacked.erase("zra_extra.bin");
    EXPECT_TRUE(unpacked == expected);
  }
}

}  // namespace
}  // namespace zra::test

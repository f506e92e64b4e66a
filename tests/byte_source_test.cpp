// The two sources the format reads archives from: a file, read through its
// own buffer, and bytes in memory give the same bytes for the same reads and
// stop where they end; a file that cannot be read fails with the system's
// reason, as its reads always have.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/byte_source.hpp"
#include "archive/layout.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

TEST(ByteSource, FileAndMemoryReadTheSameBytes) {
  const std::string text = RandomBytes(200000, 3);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  TempDir dir;
  dir.WriteFile("a.zra", text);
  const std::string path = (dir / "a.zra").string();
  platform::File file(path, platform::OpenMode::Read);
  ASSERT_TRUE(file.IsOpen());
  FileBytes from_file(file);
  MemoryBytes from_memory(bytes, "held");
  EXPECT_EQ(from_file.Size(), bytes.size());
  EXPECT_EQ(from_memory.Size(), bytes.size());
  EXPECT_EQ(from_file.Name(), path);
  EXPECT_EQ(from_memory.Name(), "held");

  struct Read {
    std::uint64_t offset;
    std::size_t count;
    std::size_t expected;  // bytes read
  };
  // In order: inside the file's buffer, across its end, larger than it,
  // back to bytes it held before, cut at the end, and at or past the end.
  const std::vector<Read> reads = {{0, 16, 16},         {65530, 20, 20},       {100, 131072, 131072},
                                   {10, 20, 20},        {199990, 100, 10},     {200000, 5, 0},
                                   {std::uint64_t{1} << 40, 5, 0}, {7, 0, 0}};
  for (const Read& r : reads) {
    SCOPED_TRACE("offset " + std::to_string(r.offset) + ", count " + std::to_string(r.count));
    const std::vector<std::uint8_t> expected(bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, bytes.size())),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, bytes.size()) + r.expected));
    for (ByteSource* source : std::vector<ByteSource*>{&from_file, &from_memory}) {
      std::vector<std::uint8_t> got(r.count + 1, 0xEE);
      EXPECT_EQ(source->ReadAt(r.offset, got.data(), r.count), r.expected) << source->Name();
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << source->Name();
      EXPECT_EQ(got[r.expected], 0xEE) << source->Name() << ": wrote past what it read";
    }
  }
}

// A directory opens for reading on POSIX, and every read of it fails: the
// format's readers pass on the file's own failure, its path and the system's
// reason.
TEST(ByteSource, AFileThatCannotBeReadFailsWithTheSystemsReason) {
  TempDir dir;
  dir.MakeDirectories("folder");
  const std::string path = (dir / "folder").string();
  platform::File folder(path, platform::OpenMode::Read);
  ASSERT_TRUE(folder.IsOpen());
  FileBytes source(folder);
  try {
    ComputeHeaderDigest(source, 16);
    FAIL() << "a directory was read";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Id(), Msg::CannotReadFile);
    EXPECT_EQ(std::string(failure.what()),
              MessageText(Msg::CannotReadFile, {.path = path}) + ": " + std::strerror(EISDIR));
  }
}

}  // namespace
}  // namespace zra::test

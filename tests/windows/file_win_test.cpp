// Windows behaviour of the file streams: replacing renames, mixed separators,
// positions beyond 4 GiB and an existing file read and written at places.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/file_model.hpp"
#include "win_temp_dir.hpp"

namespace zra::platform {
namespace {

using zra::testing::WinTempDir;

// Binary mode keeps line endings and byte 0x1A as they are. A file that cannot be opened reads as
// empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory counts as existing too; a failed query counts as absent.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(WinRenameFile, ReplacesAnExistingTarget) {
  WinTempDir tmp;
  // Both files hold only 'x', so the lengths 7 and 3 tell the new content from the old.
  const std::string from = tmp.WriteFile("new.bin", 7);
  const std::string to = tmp.WriteFile("old.bin", 3);
  ASSERT_TRUE(RenameFile(from, to));
  EXPECT_EQ(ReadAll(to), std::string(7, 'x'));
  EXPECT_FALSE(Exists(from));
}

TEST(WinRenameFile, FailsWithoutTouchingTheTarget) {
  WinTempDir tmp;
  const std::string to = tmp.WriteFile("old.bin", 3);
  EXPECT_FALSE(RenameFile(tmp.Path() + "\\absent.bin", to));
  EXPECT_EQ(ReadAll(to), std::string(3, 'x'));
  // Here the source exists but the target's directory does not; the failed rename must leave the
  // source in place.
  const std::string from = tmp.WriteFile("new.bin", 2);
  EXPECT_FALSE(RenameFile(from, tmp.Path() + "\\no\\such\\dir.bin"));
  EXPECT_TRUE(Exists(from));
}

TEST(WinFile, TemporaryBesideTargetWithMixedSeparatorsRenamesOverIt) {
  WinTempDir tmp;
  tmp.MakeDir("dir");
  const std::string target = tmp.Path() + "\\dir/archive.zra";
  tmp.WriteFile("dir\\archive.zra", 10);
  std::string temp_path;
  File temp = File::CreateTemporaryBeside(target, temp_path);
  ASSERT_TRUE(temp.IsOpen());
  // Searching backwards from position 0 can match only at the start, so the temporary's name must
  // begin with the target exactly as spelled, mixed separators included.
  EXPECT_EQ(temp_path.rfind(target, 0), 0u) << temp_path;
  temp.Write("abc", 3);
  // Closed first, because Windows refuses to rename a file held open without delete sharing.
  temp.Close();
  ASSERT_TRUE(RenameFile(temp_path, target));
  EXPECT_EQ(ReadAll(tmp.Path() + "\\dir\\archive.zra"), "abc");
}

TEST(WinFile, SeeksAndTellsBeyond4GiB) {
  WinTempDir tmp;
  const std::string path = tmp.Path() + "/big.bin";
  // 4294967313: cut to 32 bits it would be 17, and the size checked below would come out as 18
  // instead of offset + 1.
  const std::uint64_t offset = (std::uint64_t{4} << 30) + 17;
  {
    File f(path, OpenMode::CreateWrite);
    ASSERT_TRUE(f.IsOpen());
    f.Seek(offset);
    f.Write("z", 1);
    EXPECT_EQ(f.Tell(), offset + 1);
    f.Close();
  }
  File f(path, OpenMode::Read);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Size(), offset + 1);
  f.Seek(offset);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'z');
}

TEST(WinFile, PlacedReadsAndWritesOfAnExistingFileMatchItsBytes) {
  WinTempDir tmp;
  // 1048676 bytes, so the file does not end on a 1 MiB boundary.
  const std::string bytes = zra::test::RandomBytes((1 << 20) + 100, 3);
  const std::string path = tmp.Path() + "\\file.bin";
  // The unnamed stream is flushed and closed at the end of this statement, before the check opens
  // the path.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  zra::test::CheckPlacedAccessAgainstModel(path, bytes);
}

}  // namespace
}  // namespace zra::platform

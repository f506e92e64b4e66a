// Levels and files made from open levels, which refuse reparse points below
// their base, and the Windows rules for stored names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "archive/stored_name.hpp"
#include "platform/no_follow.hpp"
#include "win_temp_dir.hpp"

namespace zra::platform {
namespace {

using zra::testing::WinTempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A directory symbolic link, or false where this system cannot make one.
bool MakeDirectoryLink(const std::string& link, const std::string& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) return true;
  return ::CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
}

TEST(NoFollowWin, PlainLevelsAreWrittenAndExistingFilesLeft) {
  const WinTempDir dir;
  dir.MakeDir("base");
  dir.MakeDir("base\\sub");
  const std::string old_file = dir.WriteFile("base\\sub\\old", 3);
  const char bytes[] = "fresh";

  EXPECT_FALSE(IsLink(dir.Path() + "\\base"));
  EXPECT_FALSE(IsLink(old_file));
  EXPECT_FALSE(IsLink(dir.Path() + "\\missing"));

  const DirectoryLevel base = DirectoryLevel::OpenBase(dir.Path() + "\\base");
  DirectoryLevel sub;
  ASSERT_EQ(base.OpenChild("sub", sub), DirectoryLevel::Result::Opened);
  EXPECT_EQ(sub.WriteNew("new", bytes, 5), NewFileResult::Written);
  EXPECT_EQ(Contents(dir.Path() + "\\base\\sub\\new"), "fresh");
  EXPECT_EQ(sub.WriteNew("old", bytes, 5), NewFileResult::AlreadyExists);
  NewFileResult result = NewFileResult::Written;
  const File again = sub.CreateNew("old", "shown", result);
  EXPECT_EQ(result, NewFileResult::AlreadyExists);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(Contents(old_file), "xxx");
  DirectoryLevel missing;
  EXPECT_EQ(base.OpenChild("missing", missing), DirectoryLevel::Result::Failed);
  EXPECT_FALSE(missing.IsOpen());
}

TEST(NoFollowWin, ReparsePointBelowTheBaseIsRefusedAndTheBaseIsFollowed) {
  const WinTempDir dir;
  dir.MakeDir("base");
  dir.MakeDir("elsewhere");
  if (!MakeDirectoryLink(dir.Path() + "\\base\\link", dir.Path() + "\\elsewhere")) {
    GTEST_SKIP() << "directory links cannot be made here (error " << ::GetLastError() << ")";
  }
  if (!IsLink(dir.Path() + "\\base\\link")) GTEST_SKIP() << "this system shows links without a reparse point";
  EXPECT_TRUE(IsLink(dir.Path() + "\\base\\link\\"));
  const char bytes[] = "b";

  // Below the base, the link is neither a level nor a file to write.
  const DirectoryLevel base = DirectoryLevel::OpenBase(dir.Path() + "\\base");
  ASSERT_TRUE(base.IsOpen());
  DirectoryLevel link;
  EXPECT_EQ(base.OpenChild("link", link), DirectoryLevel::Result::Link);
  EXPECT_FALSE(link.IsOpen());
  bool through_link = false;
  EXPECT_FALSE(base.CreateOutput("link", "shown", through_link).IsOpen());
  EXPECT_TRUE(through_link);
  EXPECT_EQ(base.WriteNew("link", bytes, 1), NewFileResult::AlreadyExists);
  EXPECT_FALSE(Exists(dir.Path() + "\\elsewhere\\x"));

  // As the base itself, it is followed.
  const DirectoryLevel through = DirectoryLevel::OpenBase(dir.Path() + "\\base\\link");
  ASSERT_TRUE(through.IsOpen());
  EXPECT_EQ(through.WriteNew("z", bytes, 1), NewFileResult::Written);
  EXPECT_EQ(Contents(dir.Path() + "\\elsewhere\\z"), "b");
}

// Levels made from open levels: made or found, refused when a reparse
// point or a file is there, and files created and written in them. (That a
// level held open cannot be renamed is Windows' sharing rule; wine, where
// these tests run, lets the rename through, so it is not checked here.)
TEST(NoFollowWin, DirectoryLevelsMadeFromOpenLevels) {
  const WinTempDir dir;
  dir.MakeDir("base");
  dir.MakeDir("elsewhere");
  dir.WriteFile("base\\file", 1);
  const DirectoryLevel base = DirectoryLevel::OpenBase(dir.Path() + "\\base");
  ASSERT_TRUE(base.IsOpen());

  DirectoryLevel a;
  bool created = false;
  EXPECT_EQ(base.MakeChild("a", a, created), DirectoryLevel::Result::Opened);
  EXPECT_TRUE(created);
  DirectoryLevel again;
  EXPECT_EQ(base.MakeChild("a", again, created), DirectoryLevel::Result::Opened);
  EXPECT_FALSE(created);
  DirectoryLevel not_directory;
  EXPECT_EQ(base.MakeChild("file", not_directory, created), DirectoryLevel::Result::NotDirectory);
  EXPECT_FALSE(not_directory.IsOpen());

  const char bytes[] = "abc";
  EXPECT_EQ(a.WriteNew("x", bytes, 3), NewFileResult::Written);
  EXPECT_EQ(Contents(dir.Path() + "\\base\\a\\x"), "abc");
  EXPECT_EQ(a.WriteNew("x", bytes, 3), NewFileResult::AlreadyExists);
  bool through_link = true;
  File y = a.CreateOutput("y", "shown", through_link);
  EXPECT_FALSE(through_link);
  ASSERT_TRUE(y.IsOpen());
  y.Write(bytes, 2);
  y.Close();
  EXPECT_EQ(Contents(dir.Path() + "\\base\\a\\y"), "ab");

  if (MakeDirectoryLink(dir.Path() + "\\base\\link", dir.Path() + "\\elsewhere") &&
      IsLink(dir.Path() + "\\base\\link")) {
    DirectoryLevel link;
    EXPECT_EQ(base.MakeChild("link", link, created), DirectoryLevel::Result::Link);
    EXPECT_EQ(base.OpenChild("link", link), DirectoryLevel::Result::Link);
    EXPECT_FALSE(link.IsOpen());
  }
}

// This build judges stored names by the Windows rules. A colon is no way
// out: it is one of the characters Windows does not hold in a name, which
// windows_names_win_test.cpp checks.
TEST(NoFollowWin, StoredNamesByWindowsRules) {
  EXPECT_EQ(kNameRules, NameRules::Windows);
  for (const char* name : {".. ", "a/.. /b", "a/.../b", "a/ /b", ".."}) {
    EXPECT_TRUE(IsUnsafeStoredName(name, kNameRules)) << '"' << name << '"';
  }
  for (const char* name : {"a", "a/./b", "a..b/c", "a. /b", "a:b", "C:\\x", "sub/a:b"}) {
    EXPECT_FALSE(IsUnsafeStoredName(name, kNameRules)) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace zra::platform

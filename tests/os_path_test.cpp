// The one path helper of the platform room: separators, joins and the last
// level, for narrow and wide paths alike.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/os_path.hpp"

namespace zra::platform {
namespace {

TEST(OsPath, JoinsAndLastLevels) {
  using namespace std::string_view_literals;
  // An empty left side joins without a separator, and its last character
  // is never read.
  EXPECT_TRUE(JoinsWithoutSeparator(""sv));
  EXPECT_TRUE(JoinsWithoutSeparator(L""sv));
  EXPECT_TRUE(JoinsWithoutSeparator("out/"sv));
  EXPECT_TRUE(JoinsWithoutSeparator(L"out\\"sv));
  EXPECT_FALSE(JoinsWithoutSeparator("out"sv));
  // A drive only where the system has drives.
  EXPECT_EQ(JoinsWithoutSeparator("C:"sv), kColonNamesDrive);

  EXPECT_EQ(LastLevelStart("a.zra"sv), 0u);
  EXPECT_EQ(LastLevelStart("dir/sub\\a.zra"sv), 8u);
  EXPECT_EQ(LastLevelStart(L"dir/a.zra"sv), 4u);
  EXPECT_EQ(LastLevelStart("C:a.zra"sv), kColonNamesDrive ? 2u : 0u);
  // A colon further on is part of a name everywhere.
  EXPECT_EQ(LastLevelStart("ab:c"sv), 0u);

  // The own name after the last separator of either kind; a colon is no
  // separator there on any system.
  struct Case {
    std::string_view path;
    std::size_t start;
  };
  for (const Case& c : {Case{"", 0}, Case{"a.bin", 0}, Case{"a/b\\c.bin", 4}, Case{"a\\b/c.bin", 4},
                        Case{"dir/", 4}, Case{"/", 1}, Case{"C:x", 0}, Case{"C:\\x", 3}}) {
    EXPECT_EQ(AfterLastSeparator(c.path), c.start) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace zra::platform

// Which stored names a pattern selects, against one set of names.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/name_pattern.hpp"

namespace zra::test {
namespace {

// The names include near misses: "textures/uix.dds" shares a prefix with the folder "textures/ui",
// two config names differ in the case of their G, and "a[1].txt" has brackets of its own. Expected
// lists follow this order, because the test compares whole vectors.
const std::vector<std::string> kNames = {
    "config/Game Settings.ini", "config/game.xml", "textures/ui/button.dds", "textures/ui/icons/map.dds",
    "textures/uix.dds",         "textures/wall stone 01.dds", "readme.txt", "a[1].txt", "a/b",
};

struct Case {
  const char* pattern;
  LetterCase letter_case;
  std::vector<std::string> selected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace. Letter
// case is not printed: the two "config/game settings.ini" cases look alike in a report.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class NamePatternTable : public ::testing::TestWithParam<Case> {};

TEST_P(NamePatternTable, SelectsExactlyTheseNames) {
  const Case& c = GetParam();
  const NamePattern pattern(c.pattern, c.letter_case);
  std::vector<std::string> selected;
  for (const std::string& name : kNames) {
    if (pattern.Selects(name)) selected.push_back(name);
  }
  EXPECT_EQ(selected, c.selected);
}

constexpr LetterCase kExact = LetterCase::Exact;
constexpr LetterCase kIgnored = LetterCase::Ignored;

INSTANTIATE_TEST_SUITE_P(
    , NamePatternTable,
    ::testing::Values(
        // A name, or a folder and everything below it; never a mere prefix.
        Case{"config/Game Settings.ini", kExact, {"config/Game Settings.ini"}},
        Case{"textures/ui", kExact, {"textures/ui/button.dds", "textures/ui/icons/map.dds"}},
        Case{"textures/ui/", kExact, {"textures/ui/button.dds", "textures/ui/icons/map.dds"}},
        Case{"textures/u", kExact, {}},
        Case{"config/Game", kExact, {}},
        // Letter case: byte for byte, or ignored.
        Case{"config/game settings.ini", kExact, {}},
        Case{"config/game settings.ini", kIgnored, {"config/Game Settings.ini"}},
        Case{"CONFIG", kIgnored, {"config/Game Settings.ini", "config/game.xml"}},
        Case{"*/G*", kIgnored, {"config/Game Settings.ini", "config/game.xml"}},
        Case{"config/[f-h]*", kExact, {"config/game.xml"}},
        Case{"config/[F-H]*", kIgnored, {"config/Game Settings.ini", "config/game.xml"}},
        // '*' and '?' stay within a level; "**" crosses levels.
        Case{"*.txt", kExact, {"readme.txt", "a[1].txt"}},
        Case{"*.dds", kExact, {}},
        Case{"textures/*.dds", kExact, {"textures/uix.dds", "textures/wall stone 01.dds"}},
        Case{"textures/**.dds", kExact,
             {"textures/ui/button.dds", "textures/ui/icons/map.dds", "textures/uix.dds", "textures/wall stone 01.dds"}},
        Case{"**/map.dds", kExact, {"textures/ui/icons/map.dds"}},
        Case{"textures/**/button.dds", kExact, {"textures/ui/button.dds"}},
        Case{"a/**/b", kExact, {"a/b"}},
        Case{"**", kExact, kNames},
        Case{"a?b", kExact, {}},
        Case{"a/?", kExact, {"a/b"}},
        Case{"textures/u?", kExact, {}},
        Case{"*/*/*", kExact, {"textures/ui/button.dds"}},
        // Sets: members, ranges, negation, a ']' first, a '[' that opens none.
        Case{"a[[]1].txt", kExact, {"a[1].txt"}},
        Case{"[rx]*", kExact, {"readme.txt"}},
        Case{"[!r]*.txt", kExact, {"a[1].txt"}},
        Case{"[^a-q]*.txt", kExact, {"readme.txt"}},
        Case{"a[]1].txt", kExact, {}},
        Case{"a[1", kExact, {}},
        // A wildcard pattern ending in '/' takes the folders it matches whole.
        Case{"textures/u*/", kExact, {"textures/ui/button.dds", "textures/ui/icons/map.dds"}},
        Case{"", kExact, {}}));

TEST(NamePattern, BackslashDividesLevelsOnlyWhereAsked) {
  // The third argument makes the backslash a divider. Pattern and name are all lower case, so the
  // differing LetterCase does not explain the two results.
  EXPECT_TRUE(NamePattern("textures\\ui", LetterCase::Ignored, true).Selects("textures/ui/button.dds"));
  EXPECT_FALSE(NamePattern("textures\\ui", LetterCase::Exact).Selects("textures/ui/button.dds"));
}

TEST(NamePattern, ManyStarsFailQuickly) {
  // With no 'b' in the name, each try must fail. Plain backtracking could place the pattern's six
  // 'a's among 200 in about 82 billion ways, so such a matcher would show as a test that does not
  // finish; no time is measured.
  const std::string name(200, 'a');
  EXPECT_FALSE(NamePattern("**a**a**a**a**a**a**b", LetterCase::Exact).Selects(name));
}

}  // namespace
}  // namespace zra::test

// Which stored names a pattern selects, against one set of names.

#include <string>
#include <string_view>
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

// Names whose levels "**" may take whole or in part.
const std::vector<std::string> kLevelNames = {
    "ab", "b", "a/b", "a/xb", "a/x/b", "a/x/y/b", "x/b", "textures/map.dds", "textures/bigmap.dds",
    "textures/ui/map.dds", "textures/a/b/map.dds", "textures/ui/worldmap.dds",
};

// Characters of several bytes: two (é, Cyrillic, ɐ), three (CJK), four
// (emoji), and a name in a code page, whose bytes 0xE9 begin no UTF-8
// sequence.
const std::vector<std::string> kWideNames = {
    "intl/caf\xC3\xA9_logo.dds", "intl/cafe_logo.dds", "intl/\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt",
    "intl/\xC9\x90.txt", "intl/\xE5\x9F\x8E\xE9\x96\x80.dds", "intl/\xF0\x9F\x8E\xAE.bin", "intl/\xE9t\xE9.txt",
};

// A letter-case key as a system's ordinal upper case makes it, for the
// letters these names use: ASCII, "é", the Cyrillic small letters а-я, and
// "ɐ", whose capital "Ɐ" takes three bytes where it takes two. Bytes that
// begin no UTF-8 sequence stay as they are.
std::string UpperKey(std::string_view name) {
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (c >= 'a' && c <= 'z') {
      key.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == 0xC3 && next == 0xA9) {
      key.append("\xC3\x89");
      ++i;
    } else if (c == 0xC9 && next == 0x90) {
      key.append("\xE2\xB1\xAF");
      ++i;
    } else if (c == 0xD0 && next >= 0xB0 && next <= 0xBF) {
      key.push_back('\xD0');
      key.push_back(static_cast<char>(next - 0x20));
      ++i;
    } else if (c == 0xD1 && next >= 0x80 && next <= 0x8F) {
      key.push_back('\xD0');
      key.push_back(static_cast<char>(next + 0x20));
      ++i;
    } else {
      key.push_back(static_cast<char>(c));
    }
  }
  return key;
}

struct Case {
  const char* pattern;
  LetterCaseKey letter_case;
  std::vector<std::string> selected;
  const std::vector<std::string>* names = &kNames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace. Letter
// case is not printed: the two "config/game settings.ini" cases look alike in a report.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class NamePatternTable : public ::testing::TestWithParam<Case> {};

TEST_P(NamePatternTable, SelectsExactlyTheseNames) {
  const Case& c = GetParam();
  const NamePattern pattern(c.pattern, c.letter_case);
  std::vector<std::string> selected;
  for (const std::string& name : *c.names) {
    if (pattern.Selects(name)) selected.push_back(name);
  }
  EXPECT_EQ(selected, c.selected);
}

constexpr LetterCaseKey kExact = nullptr;
constexpr LetterCaseKey kIgnored = &UpperKey;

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
        Case{"", kExact, {}},
        // "**/" as a level of its own takes no level or whole levels, never
        // a part of one; "**" elsewhere takes any run, '/' included.
        Case{"**/b", kExact, {"b", "a/b", "a/x/b", "a/x/y/b", "x/b"}, &kLevelNames},
        Case{"a/**/b", kExact, {"a/b", "a/x/b", "a/x/y/b"}, &kLevelNames},
        Case{"**/x/**/b", kExact, {"a/x/b", "a/x/y/b", "x/b"}, &kLevelNames},
        Case{"textures/**/map.dds", kExact, {"textures/map.dds", "textures/ui/map.dds", "textures/a/b/map.dds"},
             &kLevelNames},
        Case{"textures/**map.dds", kExact,
             {"textures/map.dds", "textures/bigmap.dds", "textures/ui/map.dds", "textures/a/b/map.dds",
              "textures/ui/worldmap.dds"},
             &kLevelNames},
        Case{"textures/**.dds", kExact,
             {"textures/map.dds", "textures/bigmap.dds", "textures/ui/map.dds", "textures/a/b/map.dds",
              "textures/ui/worldmap.dds"},
             &kLevelNames},
        Case{"**b", kExact, {"ab", "b", "a/b", "a/xb", "a/x/b", "a/x/y/b", "x/b"}, &kLevelNames},
        Case{"a/**", kExact, {"a/b", "a/xb", "a/x/b", "a/x/y/b"}, &kLevelNames},
        Case{"**/", kExact, {"a/b", "a/xb", "a/x/b", "a/x/y/b", "x/b", "textures/map.dds", "textures/bigmap.dds",
                             "textures/ui/map.dds", "textures/a/b/map.dds", "textures/ui/worldmap.dds"},
             &kLevelNames},
        // '?' and a set take one character, whatever its length in bytes.
        Case{"intl/caf?_logo.dds", kExact, {"intl/caf\xC3\xA9_logo.dds", "intl/cafe_logo.dds"}, &kWideNames},
        Case{"intl/caf[\xC3\xA9]_logo.dds", kExact, {"intl/caf\xC3\xA9_logo.dds"}, &kWideNames},
        Case{"intl/caf[!\xC3\xA9]_logo.dds", kExact, {"intl/cafe_logo.dds"}, &kWideNames},
        Case{"intl/????.txt", kExact, {"intl/\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt"}, &kWideNames},
        Case{"intl/?.txt", kExact, {"intl/\xC9\x90.txt"}, &kWideNames},
        Case{"intl/??.dds", kExact, {"intl/\xE5\x9F\x8E\xE9\x96\x80.dds"}, &kWideNames},
        Case{"intl/?.bin", kExact, {"intl/\xF0\x9F\x8E\xAE.bin"}, &kWideNames},
        Case{"intl/[\xF0\x9F\x8E\xAE].bin", kExact, {"intl/\xF0\x9F\x8E\xAE.bin"}, &kWideNames},
        Case{"intl/[\xD0\xB0-\xD1\x8F]*", kExact, {"intl/\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt"}, &kWideNames},
        Case{"intl/?t?.txt", kExact, {"intl/\xE9t\xE9.txt"}, &kWideNames},
        // Letter case by the key, for letters of any length.
        Case{"intl/CAF\xC3\x89_LOGO.DDS", kExact, {}, &kWideNames},
        Case{"intl/CAF\xC3\x89_LOGO.DDS", kIgnored, {"intl/caf\xC3\xA9_logo.dds"}, &kWideNames},
        Case{"**/CAF[\xC3\x89]_LOGO.DDS", kIgnored, {"intl/caf\xC3\xA9_logo.dds"}, &kWideNames},
        Case{"INTL/\xD0\x9A\xD0\x90\xD0\xA4\xD0\x95.TXT", kIgnored, {"intl/\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt"},
             &kWideNames},
        Case{"intl/[\xD0\x90-\xD0\xAF]*", kExact, {}, &kWideNames},
        Case{"intl/[\xD0\x90-\xD0\xAF]*", kIgnored, {"intl/\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.txt"}, &kWideNames},
        Case{"intl/\xE2\xB1\xAF.TXT", kIgnored, {"intl/\xC9\x90.txt"}, &kWideNames},
        Case{"intl/[\xE2\xB1\xAF].txt", kIgnored, {"intl/\xC9\x90.txt"}, &kWideNames},
        Case{"intl/?t?.TXT", kIgnored, {"intl/\xE9t\xE9.txt"}, &kWideNames}));

TEST(NamePattern, BackslashDividesLevelsOnlyWhereAsked) {
  EXPECT_TRUE(NamePattern("textures\\ui", kIgnored, true).Selects("textures/ui/button.dds"));
  EXPECT_FALSE(NamePattern("textures\\ui", kExact).Selects("textures/ui/button.dds"));
}

TEST(NamePattern, ManyStarsFailQuickly) {
  const std::string name(200, 'a');
  EXPECT_FALSE(NamePattern("**a**a**a**a**a**a**b", kExact).Selects(name));
}

}  // namespace
}  // namespace zra::test

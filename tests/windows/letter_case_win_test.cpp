// The Windows letter-case key: names are one name exactly where the system's
// ordinal comparison with letter case ignored says so, for every script.
#include <gtest/gtest.h>

#include <string>

#include "platform/letter_case.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

bool SystemSaysSame(const std::string& a, const std::string& b) {
  const std::wstring wa = WideOf(a);
  const std::wstring wb = WideOf(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

struct Pair {
  const char* label;
  std::string a;
  std::string b;
  bool same;
};

TEST(WinLetterCase, KeysAgreeWithTheSystemsOrdinalComparison) {
  const Pair pairs[] = {
      {"ascii", "Textures/UI/Button.DDS", "textures/ui/button.dds", true},
      {"latin accent", "caf\xC3\xA9_logo.dds", "CAF\xC3\x89_LOGO.DDS", true},
      {"umlaut", "\xC3\x9Clker", "\xC3\xBClker", true},
      {"cyrillic", "\xD0\xBA\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",
       "\xD0\x9A\xD0\x98\xD0\xA0\xD0\x98\xD0\x9B\xD0\x9B\xD0\x98\xD0\xA6\xD0\x90", true},
      {"greek", "\xCF\x89\xCE\xBC\xCE\xB5\xCE\xB3\xCE\xB1", "\xCE\xA9\xCE\x9C\xCE\x95\xCE\x93\xCE\x91", true},
      {"fullwidth", "\xEF\xBD\x81", "\xEF\xBC\xA1", true},
      {"turned a", "\xC9\x90", "\xE2\xB1\xAF", true},
      // One unit for one, no language's rules: dotless i is not I, sharp s
      // is not SS, different letters stay apart.
      {"dotless i", "\xC4\xB1", "I", false},
      {"sharp s", "stra\xC3\x9F" "e", "STRASSE", false},
      {"other letter", "caf\xC3\xA9", "cafe", false},
      {"cjk", "\xE5\x9F\x8E", "\xE9\x96\x80", false},
      {"same cjk", "\xE5\x9F\x8E\xE9\x96\x80", "\xE5\x9F\x8E\xE9\x96\x80", true},
      {"emoji", "\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE", true},
      // Beyond the first plane the ordinal comparison maps nothing.
      {"deseret", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},
      {"greek final sigma", "\xCF\x82", "\xCE\xA3", SystemSaysSame("\xCF\x82", "\xCE\xA3")},
      {"title-case digraph", "\xC7\x85", "\xC7\x84", SystemSaysSame("\xC7\x85", "\xC7\x84")},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.label);
    EXPECT_EQ(SystemSaysSame(pair.a, pair.b), pair.same);
    EXPECT_EQ(LetterCaseKey(pair.a) == LetterCaseKey(pair.b), pair.same);
  }
}

TEST(WinLetterCase, KeyKeepsSeparatorsAndCharacterCount) {
  // The key of "кафе/Été\x.txt" is its upper case, '/' and '\' kept.
  EXPECT_EQ(LetterCaseKey("\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5/\xC3\x89t\xC3\xA9\\x.txt"),
            "\xD0\x9A\xD0\x90\xD0\xA4\xD0\x95/\xC3\x89T\xC3\x89\\X.TXT");
  // "ɐ" takes two bytes, its capital "Ɐ" three: still one character.
  EXPECT_EQ(LetterCaseKey("\xC9\x90"), "\xE2\xB1\xAF");
  // A name in a code page (not UTF-8) is its own key.
  EXPECT_EQ(LetterCaseKey("old/Schlo\xDF.txt"), "old/Schlo\xDF.txt");
  EXPECT_EQ(LetterCaseKey(""), "");
}

}  // namespace
}  // namespace zra::platform

// The names Windows cannot hold, as this build judges stored names: on the
// UTF-16 form its conversions give (wide_win.hpp), so that a code-page
// character whose second byte is that of '|' or '\' is one character.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/windows_names.hpp"
#include "platform/names.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

// Shift-JIS (code page 932) has characters whose second byte is 0x7C or
// 0x5C: U+FF0D FULLWIDTH HYPHEN-MINUS is 81 7C, U+8868 (a kanji) 95 5C.
const char kMinusSign[] = "\x81\x7C.txt";
const char kKanjiOverBackslash[] = "\x95\x5C/x.txt";

TEST(WindowsNamesWin, StoredNamesAsThisBuildConvertsThem) {
  // What the conversion is: the one every path the build hands the system
  // goes through.
  for (const char* name : {"a|b", "\xE5\x9F\x8E|.txt", "old/Schlo\xDF.txt", kMinusSign}) {
    const std::wstring wide = WideOf(name);
    EXPECT_EQ(NameAsWindowsTakesIt(name), std::u16string(wide.begin(), wide.end())) << name;
  }
  EXPECT_EQ(WindowsCannotHoldStored("\xE5\x9F\x8E|.txt"),
            (WindowsNameProblem{.fault = WindowsNameFault::ReservedCharacter, .character = u'|'}));
  EXPECT_EQ(WindowsCannotHoldStored("sub/a:b"),
            (WindowsNameProblem{.fault = WindowsNameFault::ReservedCharacter, .character = u':'}));
  EXPECT_EQ(WindowsCannotHoldStored("a. /b"), (WindowsNameProblem{.fault = WindowsNameFault::EndsInSpace}));
  // A code-page level: ß in the ANSI code page (1252 under wine), then '|'.
  EXPECT_EQ(WindowsCannotHoldStored("old/Schlo\xDF|.txt"),
            (WindowsNameProblem{.fault = WindowsNameFault::ReservedCharacter, .character = u'|'}));
  EXPECT_EQ(WindowsCannotHoldStored("old/Schlo\xDF.txt"), std::nullopt);
}

// The same bytes as a system of each code page takes them: in Shift-JIS
// one character, which Windows holds; in code page 1252 two, the second '|'.
TEST(WindowsNamesWin, SecondByteOfADoubleByteCharacterIsNoCharacterOfItsOwn) {
  const std::wstring minus = WideOf(kMinusSign, 932);
  EXPECT_EQ(minus, L"\uFF0D.txt");
  EXPECT_EQ(WindowsCannotHold(std::u16string(minus.begin(), minus.end())), std::nullopt);
  const std::wstring western = WideOf(kMinusSign, 1252);
  EXPECT_EQ(western, L"\u0081|.txt");
  EXPECT_EQ(WindowsCannotHold(std::u16string(western.begin(), western.end())),
            (WindowsNameProblem{.fault = WindowsNameFault::ReservedCharacter, .character = u'|'}));
  // A second byte 0x5C is no separator: the name is one folder and a file.
  const std::wstring kanji = WideOf(kKanjiOverBackslash, 932);
  EXPECT_EQ(kanji, L"\u8868/x.txt");
  EXPECT_EQ(WindowsCannotHold(std::u16string(kanji.begin(), kanji.end())), std::nullopt);
  // Whatever this system's code page, the stored name is judged as it
  // takes it.
  const std::wstring here = WideOf(kMinusSign, ::GetACP());
  EXPECT_EQ(NameAsWindowsTakesIt(kMinusSign), std::u16string(here.begin(), here.end()));
}

}  // namespace
}  // namespace zra::platform

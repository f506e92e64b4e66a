// How sizes and progress print: two decimals from the exact binary value,
// exact ties to even, whatever the run-time library's printf does; and how
// names print: escaped, in lines and in messages alike.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ops/format.hpp"

namespace zra::test {
namespace {

TEST(FormatTwoDecimals, ExactTiesGoToTheEvenNeighbour) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : {Case{0.125f, "0.12"}, Case{0.375f, "0.38"}, Case{3.125f, "3.12"}, Case{2.875f, "2.88"},
                        Case{0.005f, "0.00"},  // not a tie: 0.005f lies a little below 0.005
                        Case{0.0f, "0.00"}, Case{100.0f, "100.00"}, Case{131072.015625f, "131072.02"},
                        Case{1.0e15f, "999999986991104.00"}}) {
    EXPECT_EQ(FormatTwoDecimals(c.value), c.text) << c.value;
  }
  // A 128-byte file is 0.125 kB; 1 byte of 32 is 3.125 %.
  EXPECT_EQ(FormatKilobytes(128), "0.12");
  EXPECT_EQ(FormatProgress(1, 32, "a"), "  3.12%: a");
}

// glibc's printf rounds the exact value correctly, ties to even: on Linux
// the two must agree on every value.
TEST(FormatTwoDecimals, AgreesWithACorrectlyRoundingPrintf) {
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    const float value = i < 100000 ? static_cast<float>(random() % 100000) / 8.0f  // many ties
                                   : std::uniform_real_distribution<float>(0.0f, 1.0e9f)(random);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.2f", static_cast<double>(value));
    ASSERT_EQ(FormatTwoDecimals(value), expected) << value;
  }
}

// Summaries: binary units with one decimal, rounded half up, moving to the
// next unit where a value would show as 1024 of one.
TEST(FormatBinarySize, OneDecimalInTheLargestUnitBelow1024) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KiB"}, Case{1075, "1.0 KiB"},
                        Case{1076, "1.1 KiB"}, Case{1048524, "1023.9 KiB"}, Case{1048525, "1.0 MiB"},
                        Case{2899102924ULL, "2.7 GiB"}, Case{UINT64_MAX, "16.0 EiB"}}) {
    EXPECT_EQ(FormatBinarySize(c.bytes), c.text) << c.bytes;
  }
  EXPECT_EQ(FormatPercent(1, 3), "33.3%");
  EXPECT_EQ(FormatPercent(1, 2000), "0.1%");  // 0.05 rounds up
  EXPECT_EQ(FormatPercent(5, 0), "-");
  EXPECT_EQ(CountOf(1, "file"), "1 file");
  EXPECT_EQ(CountOf(0, "file"), "0 files");
}

// These tests run in the Linux build, where a backslash is a character of a
// name and is doubled (the Windows build's lines are held to it end to end).
TEST(ShownName, EscapesControlCharactersAndDoublesABackslash) {
  struct Case {
    std::string name;
    const char* shown;
    bool control;
  };
  const Case cases[] = {
      {"textures/ui/logo.dds", "textures/ui/logo.dds", false},
      {"a\nb", "a\\nb", true},
      {"a\rb", "a\\rb", true},
      {"a\tb", "a\\tb", true},
      {std::string("a\0b", 3), "a\\x00b", true},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", true},
      {" ~", " ~", false},  // the printable ends
      {"dir\\file", "dir\\\\file", false},
      {"a\\nb", "a\\\\nb", false},  // a backslash and an n, not a line break
      {"caf\xC3\xA9 \xD1\x84", "caf\xC3\xA9 \xD1\x84", false},
      {"\x80\xC2\x85\xFF", "\x80\xC2\x85\xFF", false},  // bytes from 0x80 stay as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownName(c.name), c.shown) << c.shown;
    EXPECT_EQ(HoldsControlCharacter(c.name), c.control) << c.shown;
  }
  EXPECT_EQ(FormatProgress(1, 1, "a\nb"), "100.00%: a\\nb");
}

// A message shows the names and paths of its facts so, once: the detail
// and the reason are texts made already, with their own names shown.
TEST(ShownName, MessagesShowNamesAndPathsEscapedOnce) {
  EXPECT_EQ(MessageText(Msg::EntryOverlaps, {.other = "b\nc", .name = "a\td"}),
            "Entry \"a\\td\" overlaps the data of \"b\\nc\"");
  EXPECT_EQ(MessageText(Msg::CannotOpenInput, {.path = "in\\x\r.zra"}), "Cannot open input file \"in\\\\x\\r.zra\"");
  const Failure inner(Msg::UnsafeName, {.name = "a\nb"});
  EXPECT_EQ(std::string(Failure::Wrapping(Msg::ArchiveUnchanged, inner).what()),
            "Unsafe file name in archive: \"a\\nb\"; the archive is unchanged");
  EXPECT_EQ(MessageText(Msg::CannotUnpack, {.name = "x\ny", .reason = MessageText(Msg::ReasonFolderNeeded,
                                                                                   {.other = "x\ny/z"})}),
            "Cannot unpack \"x\\ny\": \"x\\ny/z\" needs a folder of that name");
}

}  // namespace
}  // namespace zra::test

// The exact UTF-8 <-> UTF-16 conversions that the Windows build's names go
// through; they are plain code, so they are tested here as well.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/utf.hpp"

namespace zra::platform {
namespace {

TEST(Utf, RoundTripsEveryLengthOfSequence) {
  // The first four code points need one, two, three and four UTF-8 bytes. U+FFFF is the last that
  // fits a single UTF-16 unit and U+10FFFF the last there is; it and U+1F3AE take surrogate pairs.
  const std::u16string wide = u"a\u00dc\u57ce\U0001F3AE\uFFFF\U0010FFFF";
  const std::string utf8 = "a\xC3\x9C\xE5\x9F\x8E\xF0\x9F\x8E\xAE\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
  EXPECT_EQ(Utf8ToUtf16(utf8), wide);
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);
  EXPECT_TRUE(IsUtf8(utf8));
  // Empty input is valid and gives an empty string, which stays distinct from the nullopt of a
  // refusal.
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(Utf, RefusesWhatIsNotWellFormed) {
  // Both overlong forms carry the bits of 0x2F, the surrogate those of 0xD800, and F4 90 80 80
  // those of 0x110000, one past the limit.
  const struct {
    const char* label;
    std::string bytes;
  } bad_utf8[] = {
      {"code-page byte", "Schlo\xDF"},
      {"lone continuation", "\x80"},
      {"cut short", "\xE5\x9F"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
  };
  for (const auto& c : bad_utf8) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(IsUtf8(c.bytes));
    EXPECT_EQ(Utf8ToUtf16(c.bytes), std::nullopt);
  }
  // A high surrogate at the end, a low one with none before it, and a high one followed by another
  // high.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800)), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a"), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD800), char16_t(0xD800)}), std::nullopt);
}

}  // namespace
}  // namespace zra::platform

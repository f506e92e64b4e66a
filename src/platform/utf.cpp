/*
 * Decodes and encodes UTF-8 by hand, one code point at a time, and gives up at the first malformed
 * sequence. DecodeUtf8At holds the UTF-8 reading rules; IsUtf8 and Utf8ToUtf16 both loop over it,
 * so they accept exactly the same text. It moves the index only on success, which is why both
 * loops must stop at -1. Utf16ToUtf8 pairs surrogates itself. Empty text is well-formed and
 * converts to an empty string.
 */
#include "platform/utf.hpp"

#include <cstdint>

namespace zra::platform {

// Needs `i < text.size()`: the lead byte is read unchecked.
std::int32_t DecodeUtf8At(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  std::uint32_t point = 0;
  std::uint32_t least = 0;
  // C0 and C1 could only start overlong forms, and leads above F4 only points past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // Checked before the continuation bytes are read; as `i` is inside the text, the subtraction
  // cannot wrap.
  if (text.size() - i < length) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return -1;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    point = (point << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
  if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return -1;
  i += length;
  return static_cast<std::int32_t>(point);
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (DecodeUtf8At(text, i) < 0) return false;
  }
  return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t point = DecodeUtf8At(text, i);
    if (point < 0) return std::nullopt;
    if (point < 0x10000) {
      result += static_cast<char16_t>(point);
    } else {
      // U+1F600 leaves 0xF600, giving D83D and DE00.
      const std::uint32_t rest = static_cast<std::uint32_t>(point) - 0x10000;
      result += static_cast<char16_t>(0xD800 + (rest >> 10));
      result += static_cast<char16_t>(0xDC00 + (rest & 0x3FF));
    }
  }
  return result;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t point = text[i];
    if (point >= 0xD800 && point <= 0xDBFF) {
      // A high surrogate at the end of the text has no partner either.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      // The low half is used up here, or the next round would refuse it as unpaired.
      ++i;
    } else if (point >= 0xDC00 && point <= 0xDFFF) {
      return std::nullopt;
    }
    if (point < 0x80) {
      result += static_cast<char>(point);
    } else if (point < 0x800) {
      result += static_cast<char>(0xC0 | (point >> 6));
      result += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      result += static_cast<char>(0xE0 | (point >> 12));
      result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (point >> 18));
      result += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return result;
}

}  // namespace zra::platform

// Exact conversions between UTF-8 and UTF-16: the names the tool stores and
// passes around are UTF-8, the Windows system's are UTF-16. Both directions
// refuse what is not well-formed (a stray byte, an overlong form, a
// surrogate in UTF-8, an unpaired surrogate in UTF-16) instead of putting a
// replacement character in: a name changed on the way names another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zra::platform {

// Decodes the code point that starts at `text[i]` and moves `i` past it;
// -1, with `i` where it was, when the bytes there are no well-formed UTF-8
// sequence (a stray or cut byte, an overlong form, a surrogate, a point past
// U+10FFFF).
std::int32_t DecodeUtf8At(std::string_view text, std::size_t& i);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The UTF-16 form of `text`, or nothing when it is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// The UTF-8 form of `text`, or nothing when it holds an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace zra::platform

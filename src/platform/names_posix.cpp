// POSIX side of the name comparison (names.hpp): names are bytes, compared
// as they are.
#include "platform/names.hpp"

#include "platform/utf.hpp"

namespace zra::platform {

std::string StoredNameAsSystemName(std::string_view name) { return std::string(name); }

std::optional<std::u16string> NameAsWindowsTakesIt(std::string_view name) {
  // A name that is UTF-8 throughout needs no splitting.
  if (std::optional<std::u16string> whole = Utf8ToUtf16(name)) return whole;
  std::u16string units;
  units.reserve(name.size());
  // An ending separator leaves one last empty level, which adds nothing; start then passes the
  // size and the loop ends.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view level = name.substr(start, end - start);
    if (const std::optional<std::u16string> utf16 = Utf8ToUtf16(level)) {
      units += *utf16;
    } else {
      // Going through unsigned char keeps a signed char from sign-extending: byte 0xE9 becomes
      // unit 0x00E9, not 0xFFE9.
      for (const char byte : level) units += static_cast<char16_t>(static_cast<unsigned char>(byte));
    }
    if (end < name.size()) units += static_cast<char16_t>(name[end]);
    start = end + 1;
  }
  return units;
}

}  // namespace zra::platform

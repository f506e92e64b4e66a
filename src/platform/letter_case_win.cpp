// Windows side of the letter-case rule (letter_case.hpp): the system's
// ordinal upper case, LCMapStringEx with LCMAP_UPPERCASE in the invariant
// locale and without linguistic casing, which maps each UTF-16 unit by the
// table that CompareStringOrdinal and the file systems use.
#include "platform/letter_case.hpp"

#include <optional>

#include "platform/utf.hpp"
#include "platform/win32.hpp"

namespace zra::platform {

std::string LetterCaseKey(std::string_view name) {
  // Nothing to map in ASCII but its small letters: no call for it.
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string key(name);
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
  }
  const std::optional<std::u16string> units = Utf8ToUtf16(name);
  if (!units || units->size() > 0x7FFFFFFF) return std::string(name);
  std::u16string upper(units->size(), u'\0');
  const int length = static_cast<int>(units->size());
  const int mapped = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                     reinterpret_cast<LPCWSTR>(units->data()), length,
                                     reinterpret_cast<LPWSTR>(upper.data()), length, nullptr, nullptr, 0);
  if (mapped != length) return std::string(name);
  // The ordinal comparison maps unit by unit, so a surrogate pair (a
  // character beyond the first plane) is compared as it is, although
  // LCMapStringEx maps some of those: such a pair keeps its units.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const char16_t unit = (*units)[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) upper[i] = unit;
  }
  std::optional<std::string> key = Utf16ToUtf8(upper);
  return key ? std::move(*key) : std::string(name);
}

}  // namespace zra::platform

// Windows side of the name comparison (names.hpp).
#include "platform/names.hpp"

#include <stdexcept>

#include "platform/utf.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {

std::string StoredNameAsSystemName(std::string_view name) {
  if (IsUtf8(name)) return std::string(name);
  try {
    // The bytes go to UTF-16 and back out as UTF-8; a name that WideOf refuses is returned
    // unchanged.
    return Utf8Of(WideOf(name));
  } catch (const std::invalid_argument&) {
    return std::string(name);
  }
}

std::optional<std::u16string> NameAsWindowsTakesIt(std::string_view name) {
  try {
    const std::wstring wide = WideOf(name);
    // wchar_t is 16 bits wide on Windows, so the units carry over one for one.
    return std::u16string(wide.begin(), wide.end());
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace zra::platform

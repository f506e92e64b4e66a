/*
 * Converts between the tool's narrow text and the wide strings of Windows calls, and turns paths
 * and error codes into the form needed on each side. WideOf tries the whole text as UTF-8, then
 * each level as UTF-8 or code page, then the whole text as code page, and throws when all three
 * fail. The narrow SystemPath goes through it, so it can throw too, before the wide overload makes
 * the path absolute and prefixed.
 */
#include "platform/wide_win.hpp"

#include <stdexcept>

#include "failure/failure.hpp"
#include "platform/os_path.hpp"
#include "platform/utf.hpp"

namespace zra::platform {
namespace {

// `text` in `code_page`, or false when it does not decode there.
bool FromCodePage(std::string_view text, UINT code_page, std::wstring& out) {
  // MultiByteToWideChar reports failure for a length of 0, so empty text is settled first.
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) return false;
  std::wstring part(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, part.data(), units);
  // `out` is appended to only after a successful conversion, so a refused level leaves it as it
  // was.
  out += part;
  return true;
}

bool FromUtf8(std::string_view text, std::wstring& out) {
  const std::optional<std::u16string> wide = Utf8ToUtf16(text);
  if (!wide) return false;
  out.append(wide->begin(), wide->end());
  return true;
}

}  // namespace

std::wstring WideOf(std::string_view text) { return WideOf(text, CP_ACP); }

std::wstring WideOf(std::string_view text, UINT code_page) {
  std::wstring wide;
  if (FromUtf8(text, wide)) return wide;
  // Level by level: a UTF-8 output directory may hold a code-page name.
  wide.clear();
  bool levels_converted = true;
  // `<=` gives text ending in a separator one last empty level, which adds nothing.
  for (std::size_t start = 0; start <= text.size() && levels_converted;) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view level = text.substr(start, end - start);
    // UTF-8 goes first: a level valid in both readings is taken as UTF-8.
    levels_converted = FromUtf8(level, wide) || FromCodePage(level, code_page, wide);
    if (end < text.size()) wide += static_cast<wchar_t>(text[end]);
    start = end + 1;
  }
  if (levels_converted) return wide;
  // A double-byte code page may have a separator's byte inside a character.
  wide.clear();
  if (FromCodePage(text, code_page, wide)) return wide;
  throw std::invalid_argument(MessageText(Msg::InvalidNarrowName));
}

std::string Utf8Of(std::wstring_view text) {
  const std::u16string units(text.begin(), text.end());
  std::optional<std::string> utf8 = Utf16ToUtf8(units);
  if (!utf8) throw std::invalid_argument(MessageText(Msg::InvalidWideName));
  return std::move(*utf8);
}

std::wstring SystemPath(const std::string& path) { return SystemPath(WideOf(path)); }

std::wstring SystemPath(std::wstring path) {
  // Returned without a second prefix.
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    // The system takes a prefixed path literally: its separators must be
    // backslashes already.
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return path;
  }
  // An empty path names nothing (not the current directory).
  if (path.empty()) return path;
  // Prefixed paths skip the system's normalisation, so relative parts, dots and forward slashes
  // must be resolved before the prefix goes on.
  DWORD units = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path;
  std::wstring full(units, L'\0');
  units = ::GetFullPathNameW(path.c_str(), units, full.data(), nullptr);
  // The first call counts the NUL, the second does not: C:\a gives 5, then 4. A result not below
  // the buffer size means the path no longer fitted.
  if (units == 0 || units >= full.size()) return path;
  full.resize(units);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device: NUL, CON, ...
  // \\server\share becomes \\?\UNC\server\share.
  if (full.size() >= 2 && IsPathSeparator(full[0]) && IsPathSeparator(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemReason(DWORD error) {
  wchar_t buffer[512];
  // Inserts stay unexpanded, since no arguments are passed for them.
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
  // System messages end in a full stop and a line break; trimmed, the text can stand inside a
  // longer message.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L'.' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  // Also reached when trimming left nothing; code 5 would read "error 5".
  if (length == 0) return "error " + std::to_string(error);
  const std::optional<std::string> text = Utf16ToUtf8(std::u16string(buffer, buffer + length));
  return text ? *text : "error " + std::to_string(error);
}

}  // namespace zra::platform

#include "archive/windows_names.hpp"

#include "platform/names.hpp"
#include "platform/os_path.hpp"

namespace zra {
namespace {


char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Whether `text` is `word` (upper-case ASCII) in any letter case.
bool SameLetters(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// The device a level names, or nothing. Windows takes the part before the
// first dot, without the spaces at its end, as the device's name: "nul",
// "CON.ogg", "Com1 .txt" and "aux.tar.gz" all name devices, "COM10" and
// "CONSOLE" do not. A port's number is 1 to 9 or one of the superscript
// digits ¹ ² ³, which Windows takes as digits there too.
std::optional<std::string> DeviceOf(std::u16string_view level) {
  std::u16string_view base = level.substr(0, level.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (SameLetters(base, device)) return std::string(device);
  }
  if (base.size() != 4) return std::nullopt;
  for (const std::string_view port : {"COM", "LPT"}) {
    if (!SameLetters(base.substr(0, 3), port)) continue;
    const char16_t digit = base[3];
    if (digit >= u'1' && digit <= u'9') return std::string(port) + static_cast<char>(digit);
    if (digit == u'\u00B9') return std::string(port) + "\u00B9";
    if (digit == u'\u00B2') return std::string(port) + "\u00B2";
    if (digit == u'\u00B3') return std::string(port) + "\u00B3";
  }
  return std::nullopt;
}

std::optional<WindowsNameProblem> LevelProblem(std::u16string_view level) {
  if (level.empty() || level == u".") return std::nullopt;
  for (const char16_t c : level) {
    if (c < 0x20) return WindowsNameProblem{.fault = WindowsNameFault::ControlCharacter, .character = c};
    if (std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) {
      return WindowsNameProblem{.fault = WindowsNameFault::ReservedCharacter, .character = c};
    }
  }
  if (std::optional<std::string> device = DeviceOf(level)) {
    return WindowsNameProblem{.fault = WindowsNameFault::DeviceName, .device = std::move(*device)};
  }
  if (level.back() == u'.') return WindowsNameProblem{.fault = WindowsNameFault::EndsInDot};
  if (level.back() == u' ') return WindowsNameProblem{.fault = WindowsNameFault::EndsInSpace};
  return std::nullopt;
}

}  // namespace

std::optional<WindowsNameProblem> WindowsCannotHold(std::u16string_view name, LevelsJudged levels) {
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = start;
    while (end < name.size() && !platform::IsPathSeparator(name[end])) ++end;
    if (end == name.size() && levels == LevelsJudged::FoldersOnly) return std::nullopt;
    if (std::optional<WindowsNameProblem> problem = LevelProblem(name.substr(start, end - start))) return problem;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<WindowsNameProblem> WindowsCannotHoldStored(std::string_view name, LevelsJudged levels) {
  const std::optional<std::u16string> units = platform::NameAsWindowsTakesIt(name);
  if (!units) return std::nullopt;
  return WindowsCannotHold(*units, levels);
}

}  // namespace zra

// The names Windows cannot hold as files or folders: the one rule both
// builds apply to stored names. The Windows build refuses to unpack such a
// name (test reports it); the Linux build stores and unpacks it, and the
// jobs that store names warn of it, since game archives are unpacked on
// Windows. The name is judged as Windows gets it, in UTF-16
// (platform::NameAsWindowsTakesIt), so that a byte of a code-page character
// is never taken for a character of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zra {

enum class WindowsNameFault {
  ReservedCharacter,  // one of < > : " | ? * (`character`)
  ControlCharacter,   // a character below 32 (`character`)
  EndsInDot,          // a level ends in a dot, which Windows drops
  EndsInSpace,        // a level ends in a space, which Windows drops
  DeviceName,         // a level is a device (`device`), with or without an extension
};

struct WindowsNameProblem {
  WindowsNameFault fault = WindowsNameFault::ReservedCharacter;
  char16_t character = 0;
  std::string device = {};  // as Windows names it: "CON", "COM1", "LPT\u00B9" in UTF-8
  bool operator==(const WindowsNameProblem&) const = default;
};

// Which levels of a name are judged: all, or only its folders (an entry
// that is not present writes no file, but the folders of its name are made).
enum class LevelsJudged { All, FoldersOnly };

// The first problem of `name` (UTF-16, levels divided by '/' and '\'), level
// by level from the first; in a level a reserved or control character
// first, then a device name, then its last character. Empty levels and "."
// are none (they name no file or folder of their own).
std::optional<WindowsNameProblem> WindowsCannotHold(std::u16string_view name, LevelsJudged levels = LevelsJudged::All);

// The same for a stored name, taken as Windows takes it; nothing for a name
// Windows would not take at all (not UTF-8 and not of its code page), which
// the name conversions refuse where it is used.
std::optional<WindowsNameProblem> WindowsCannotHoldStored(std::string_view name,
                                                          LevelsJudged levels = LevelsJudged::All);

}  // namespace zra

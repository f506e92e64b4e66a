// Which stored names a pattern of the command line selects. The rule knows
// nothing of the format but that levels of a stored name are divided by '/':
//
// - a pattern without wildcards selects that name, and every name below it
//   when it names a folder ("textures/ui" and "textures/ui/" alike);
// - otherwise the pattern must match the whole name: '*' matches any run of
//   characters but '/', '?' one character but '/', "**" any run including
//   '/', "[...]" one character of a set ("[a-c]", "[!0-9]" or "[^0-9]" for
//   the others; a ']' first in the set is one of its characters); a pattern
//   with wildcards that ends in '/' selects every name below a folder it
//   matches; a pattern that ends in '/' names folders only.
//
// Letters are compared byte for byte, or with ASCII letter case ignored
// (the Windows build, whose file system ignores it too). In that build a
// backslash of the pattern divides levels like '/'.
#pragma once

#include <string>
#include <string_view>

namespace zra {

enum class LetterCase { Exact, Ignored };

class NamePattern {
 public:
  NamePattern(std::string_view pattern, LetterCase letter_case, bool backslash_divides = false);

  bool Selects(std::string_view name) const;

  // The pattern as the user gave it.
  const std::string& Text() const { return text_; }

 private:
  bool Matches(std::string_view name) const;

  std::string text_;
  std::string pattern_;  // with backslashes turned into '/' and trailing '/' removed
  LetterCase letter_case_;
  bool wildcards_ = false;
  bool folders_ = false;       // selects every name below a folder it matches
  bool folders_only_ = false;  // ends in '/': selects no name that it matches whole
};

}  // namespace zra

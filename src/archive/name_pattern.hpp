// Which stored names a pattern of the command line selects. The rule knows
// nothing of the format but that levels of a stored name are divided by '/':
//
// - a pattern without wildcards selects that name, and every name below it
//   when it names a folder ("textures/ui" and "textures/ui/" alike);
// - otherwise the pattern must match the whole name: '*' matches any run of
//   characters but '/', '?' one character but '/', "**" any run including
//   '/', "[...]" one character of a set ("[a-c]", "[!0-9]" or "[^0-9]" for
//   the others; a ']' first in the set is one of its characters); "**/" as
//   a whole level of the pattern ("a/**/b", "**/b") stands for no level or
//   any whole levels, never for a part of one ("a/**/b" selects "a/b" and
//   "a/x/y/b", not "a/xb"); a pattern with wildcards that ends in '/'
//   selects every name below a folder it matches; a pattern that ends in
//   '/' names folders only.
//
// A character is one UTF-8 sequence (a byte that begins none is one
// character of its own), so '?' and a set take "é" or "城" whole.
// Letters are compared byte for byte, or by the key a caller gives for the
// system's letter-case rule (platform/letter_case.hpp, for the Windows
// build, whose file system ignores letter case too). In that build a
// backslash of the pattern divides levels like '/'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zra {

// How a pattern tells letters apart: byte for byte when null, otherwise by
// this key of a name (two names are the same where their keys are; a key
// turns each character into one character and keeps ASCII punctuation).
using LetterCaseKey = std::string (*)(std::string_view name);

class NamePattern {
 public:
  NamePattern(std::string_view pattern, LetterCaseKey letter_case = nullptr, bool backslash_divides = false);

  bool Selects(std::string_view name) const;

  // The pattern as the user gave it.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::string pattern_;  // with backslashes turned into '/' and trailing '/' removed
  LetterCaseKey letter_case_;
  std::string key_;               // pattern_'s letter-case key (pattern_ itself when exact)
  std::vector<char32_t> chars_;   // pattern_'s characters (wildcard patterns)
  std::vector<char32_t> keyed_;   // their letter-case keys, one for one
  bool wildcards_ = false;
  bool folders_ = false;       // selects every name below a folder it matches
  bool folders_only_ = false;  // ends in '/': selects no name that it matches whole
};

}  // namespace zra

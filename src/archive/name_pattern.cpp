#include "archive/name_pattern.hpp"

#include <vector>

namespace zra {
namespace {

char Folded(char c, LetterCase letter_case) {
  if (letter_case == LetterCase::Ignored && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool Same(char a, char b, LetterCase letter_case) { return Folded(a, letter_case) == Folded(b, letter_case); }

// Whether the set that starts at pattern[at] (just after '[') holds `c`;
// `end` is set to the index after its ']'. A set without its ']' is no set:
// returns false with `end` at npos, and '[' is then an ordinary character.
bool SetHolds(std::string_view pattern, std::size_t at, char c, LetterCase letter_case, std::size_t& end) {
  std::size_t i = at;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool held = false;
  bool first = true;
  const auto folded = static_cast<unsigned char>(Folded(c, letter_case));
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && !first) {
      end = i + 1;
      return c != '/' && held != negated;
    }
    first = false;
    const auto low = static_cast<unsigned char>(Folded(pattern[i], letter_case));
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto high = static_cast<unsigned char>(Folded(pattern[i + 2], letter_case));
      if (folded >= low && folded <= high) held = true;
      // A range of capitals matches the small letters too when case is ignored.
      if (letter_case == LetterCase::Ignored) {
        const auto raw = static_cast<unsigned char>(c);
        if (raw >= static_cast<unsigned char>(pattern[i]) && raw <= static_cast<unsigned char>(pattern[i + 2])) {
          held = true;
        }
      }
      i += 2;
    } else if (folded == low) {
      held = true;
    }
  }
  end = std::string_view::npos;
  return false;
}

// Glob matching of the whole name. Each (pattern index, name index) pair is
// worked out once (`known`), so that many stars cost the product of the
// lengths, not a search through every way of splitting the name.
class Glob {
 public:
  Glob(std::string_view pattern, std::string_view name, LetterCase letter_case)
      : pattern_(pattern), name_(name), letter_case_(letter_case),
        known_((pattern.size() + 1) * (name.size() + 1), Unknown) {}

  bool Match() { return From(0, 0); }

 private:
  enum State : unsigned char { Unknown, Yes, No };

  bool From(std::size_t p, std::size_t n) {
    unsigned char& state = known_[p * (name_.size() + 1) + n];
    if (state == Unknown) state = Work(p, n) ? Yes : No;
    return state == Yes;
  }

  bool Work(std::size_t p, std::size_t n) {
    if (p == pattern_.size()) return n == name_.size();
    if (pattern_[p] == '*') {
      const bool twice = p + 1 < pattern_.size() && pattern_[p + 1] == '*';
      std::size_t after = p + 1;
      while (after < pattern_.size() && pattern_[after] == '*') ++after;
      // "**/" at the start of a level may also stand for no level at all:
      // "a/**/b" selects "a/b", "**/b" selects "b".
      if (twice && after < pattern_.size() && pattern_[after] == '/' && (p == 0 || pattern_[p - 1] == '/') &&
          From(after + 1, n)) {
        return true;
      }
      // The star takes no character, or one more and stays.
      if (From(after, n)) return true;
      return n < name_.size() && (twice || name_[n] != '/') && From(p, n + 1);
    }
    if (n == name_.size()) return false;
    const char c = name_[n];
    if (pattern_[p] == '?') return c != '/' && From(p + 1, n + 1);
    if (pattern_[p] == '[') {
      std::size_t end = 0;
      const bool held = SetHolds(pattern_, p + 1, c, letter_case_, end);
      if (end != std::string_view::npos) return held && From(end, n + 1);
    }
    return Same(pattern_[p], c, letter_case_) && From(p + 1, n + 1);
  }

  std::string_view pattern_;
  std::string_view name_;
  LetterCase letter_case_;
  std::vector<unsigned char> known_;
};

}  // namespace

NamePattern::NamePattern(std::string_view pattern, LetterCase letter_case, bool backslash_divides)
    : text_(pattern), pattern_(pattern), letter_case_(letter_case) {
  if (backslash_divides) {
    for (char& c : pattern_) {
      if (c == '\\') c = '/';
    }
  }
  const bool ends_in_separator = !pattern_.empty() && pattern_.back() == '/';
  while (!pattern_.empty() && pattern_.back() == '/') pattern_.pop_back();
  wildcards_ = pattern_.find_first_of("*?[") != std::string::npos;
  folders_ = !wildcards_ || ends_in_separator;
  folders_only_ = ends_in_separator;
}

bool NamePattern::Matches(std::string_view name) const {
  if (wildcards_) return Glob(pattern_, name, letter_case_).Match();
  if (name.size() != pattern_.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!Same(name[i], pattern_[i], letter_case_)) return false;
  }
  return true;
}

bool NamePattern::Selects(std::string_view name) const {
  if (pattern_.empty()) return false;
  if (!folders_only_ && Matches(name)) return true;
  if (!folders_) return false;
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    if (Matches(name.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace zra

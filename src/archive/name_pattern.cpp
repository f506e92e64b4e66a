#include "archive/name_pattern.hpp"

#include <cstdint>
#include <span>

#include "platform/utf.hpp"

namespace zra {
namespace {

// The characters of a name: each UTF-8 sequence one code point; a byte
// that begins no well-formed sequence is one character of its own, kept
// apart from every code point (0x110000 and up).
std::vector<char32_t> CharactersOf(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::int32_t point = platform::DecodeUtf8At(text, i);
    if (point >= 0) {
      chars.push_back(static_cast<char32_t>(point));
    } else {
      chars.push_back(0x110000 + static_cast<unsigned char>(text[at]));
      i = at + 1;
    }
  }
  return chars;
}

// A name's characters with their letter-case keys, one for one. A key that
// does not pair up with the name (no key of the kind the rule promises) is
// not used: the name is then its own key.
struct Characters {
  std::vector<char32_t> raw;
  std::vector<char32_t> keyed;
};

Characters CharactersWithKeys(std::string_view text, std::string_view key) {
  Characters chars{CharactersOf(text), {}};
  chars.keyed = key.data() == text.data() ? chars.raw : CharactersOf(key);
  if (chars.keyed.size() != chars.raw.size()) chars.keyed = chars.raw;
  return chars;
}

// Glob matching of a whole name: a pattern's characters against a name's,
// each with their keys. Each (pattern index, name index) pair is worked out
// once (`known`), so that many stars cost the product of the lengths, not a
// search through every way of splitting the name.
class Glob {
 public:
  Glob(std::span<const char32_t> pattern, std::span<const char32_t> pattern_keys, std::span<const char32_t> name,
       std::span<const char32_t> name_keys)
      : pattern_(pattern), pattern_keys_(pattern_keys), name_(name), name_keys_(name_keys),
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
    if (pattern_[p] == U'*') {
      const bool twice = p + 1 < pattern_.size() && pattern_[p + 1] == U'*';
      std::size_t after = p + 1;
      while (after < pattern_.size() && pattern_[after] == U'*') ++after;
      // "**/" as a whole level of the pattern takes whole levels of the
      // name only: it ends where a level of the name ends, so here, at the
      // start of one, it may stop having taken none or whole ones ("a/**/b"
      // selects "a/b" and "a/x/b", "**/b" selects "b"); "ab" or "a/xb"
      // would have it stop inside a level.
      const bool whole_levels = twice && after < pattern_.size() && pattern_[after] == U'/' &&
                                (p == 0 || pattern_[p - 1] == U'/');
      if (whole_levels) {
        if ((n == 0 || name_[n - 1] == U'/') && From(after + 1, n)) return true;
        return n < name_.size() && From(p, n + 1);
      }
      // The star takes no character, or one more and stays.
      if (From(after, n)) return true;
      return n < name_.size() && (twice || name_[n] != U'/') && From(p, n + 1);
    }
    if (n == name_.size()) return false;
    if (pattern_[p] == U'?') return name_[n] != U'/' && From(p + 1, n + 1);
    if (pattern_[p] == U'[') {
      std::size_t end = 0;
      const bool held = SetHolds(p + 1, n, end);
      if (end != 0) return held && From(end, n + 1);
    }
    return pattern_keys_[p] == name_keys_[n] && From(p + 1, n + 1);
  }

  // Whether the set that starts at pattern index `at` (just after '[')
  // holds the name's character `n`; `end` is set to the index after its
  // ']'. A set without its ']' is no set: returns false with `end` 0, and
  // '[' is then an ordinary character.
  bool SetHolds(std::size_t at, std::size_t n, std::size_t& end) const {
    std::size_t i = at;
    bool negated = false;
    if (i < pattern_.size() && (pattern_[i] == U'!' || pattern_[i] == U'^')) {
      negated = true;
      ++i;
    }
    const char32_t c = name_[n];
    const char32_t key = name_keys_[n];
    bool held = false;
    bool first = true;
    for (; i < pattern_.size(); ++i) {
      if (pattern_[i] == U']' && !first) {
        end = i + 1;
        return c != U'/' && held != negated;
      }
      first = false;
      if (i + 2 < pattern_.size() && pattern_[i + 1] == U'-' && pattern_[i + 2] != U']') {
        // A range holds a character by its key or as it is: where letter
        // case is ignored, "[A-Z]" takes small letters too, and "[a-z]"
        // capitals.
        if (key >= pattern_keys_[i] && key <= pattern_keys_[i + 2]) held = true;
        if (c >= pattern_[i] && c <= pattern_[i + 2]) held = true;
        i += 2;
      } else if (key == pattern_keys_[i]) {
        held = true;
      }
    }
    end = 0;
    return false;
  }

  std::span<const char32_t> pattern_;
  std::span<const char32_t> pattern_keys_;
  std::span<const char32_t> name_;
  std::span<const char32_t> name_keys_;
  std::vector<unsigned char> known_;
};

}  // namespace

NamePattern::NamePattern(std::string_view pattern, LetterCaseKey letter_case, bool backslash_divides)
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
  key_ = letter_case_ ? letter_case_(pattern_) : pattern_;
  if (wildcards_) {
    Characters chars = CharactersWithKeys(pattern_, key_);
    chars_ = std::move(chars.raw);
    keyed_ = std::move(chars.keyed);
  }
}

bool NamePattern::Selects(std::string_view name) const {
  if (pattern_.empty()) return false;
  std::string name_key_text;
  std::string_view name_key = name;
  if (letter_case_) {
    name_key_text = letter_case_(name);
    name_key = name_key_text;
  }
  if (!wildcards_) {
    // Keys keep '/', so the name's levels are the key's.
    if (!folders_only_ && name_key == key_) return true;
    return name_key.size() > key_.size() && name_key[key_.size()] == '/' && name_key.starts_with(key_);
  }
  const Characters chars = CharactersWithKeys(name, name_key);
  const std::span<const char32_t> raw(chars.raw);
  const std::span<const char32_t> keyed(chars.keyed);
  const auto matches = [&](std::size_t length) {
    return Glob(chars_, keyed_, raw.first(length), keyed.first(length)).Match();
  };
  if (!folders_only_ && matches(raw.size())) return true;
  if (!folders_) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == U'/' && matches(i)) return true;
  }
  return false;
}

}  // namespace zra

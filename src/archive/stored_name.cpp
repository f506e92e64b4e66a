#include "archive/stored_name.hpp"
#include "failure/failure.hpp"

namespace zra {
namespace {

// Both separate levels in a stored name.
constexpr auto IsSeparator = platform::IsPathSeparator<char>;

}  // namespace

bool IsUnsafeStoredName(std::string_view name, platform::NameRules rules) {
  const bool windows_rule = rules == platform::NameRules::Windows;
  if (name.empty()) return false;
  if (IsSeparator(name.front())) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view level = name.substr(start, end - start);
    if (level == "..") return true;
    // Windows drops a level's trailing dots and spaces: ".. " is "..", and
    // "..." or ". ." become nothing, naming the level above. Only "." itself
    // keeps its meaning.
    if (windows_rule && !level.empty() && level != "." &&
        level.find_first_not_of(". ") == std::string_view::npos) {
      return true;
    }
    if (end == name.size()) return false;
    start = end + 1;
  }
}

std::optional<std::string> NameTooLongReason(std::string_view name, std::size_t base_length,
                                             const platform::PathLimits& limits) {
  std::size_t start = 0;
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) continue;
    if (i - start > limits.level_bytes) {
      return MessageText(Msg::ReasonLevelTooLong, {.detail = std::to_string(limits.level_bytes)});
    }
    if (i < name.size()) last_separator = i;
    start = i + 1;
  }
  // The path is the base, one separator and the name.
  const std::size_t prefix = base_length == 0 ? 0 : base_length + 1;
  if (prefix + name.size() > limits.path_bytes) {
    return MessageText(Msg::ReasonPathTooLong, {.detail = std::to_string(limits.path_bytes)});
  }
  if (last_separator != std::string_view::npos && prefix + last_separator > limits.directory_bytes) {
    return MessageText(Msg::ReasonDirectoryTooLong, {.detail = std::to_string(limits.directory_bytes)});
  }
  return std::nullopt;
}

}  // namespace zra

#include <algorithm>
#include <string>

#include "platform/letter_case.hpp"

namespace zra {

NameShape ShapeOfStoredName(std::string_view name) {
  if (name.empty()) return NameShape::Empty;
  if (name.back() == '\\' || name.back() == '/') return NameShape::EndsInSeparator;
  const std::string_view level = name.substr(platform::AfterLastSeparator(name));
  if (level == ".") return NameShape::EndsInDot;
  return NameShape::File;
}

// The name as the system resolves it below the output directory: its levels
// without the empty and "." ones, joined by '/'; by the Windows rules
// without each level's trailing dots and spaces, and with letter case
// ignored: by the system's letter-case key (on Windows its own upper case of
// every letter; ASCII letters are upper-cased here too, so that the rules
// hold for ASCII names on any build).
std::string SystemKey(std::string_view name, platform::NameRules rules) {
  const bool windows_rule = rules == platform::NameRules::Windows;
  std::string key;
  key.reserve(name.size());
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && name[end] != '\\' && name[end] != '/') ++end;
    std::string_view level = name.substr(start, end - start);
    if (windows_rule) {
      while (!level.empty() && (level.back() == '.' || level.back() == ' ') && level != ".") {
        level.remove_suffix(1);
      }
    }
    if (!level.empty() && level != ".") {
      if (!key.empty()) key.push_back('/');
      key.append(level);
    }
    start = end + 1;
  }
  if (windows_rule) {
    bool ascii = true;
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    // The key keeps '/', so the levels stay those of the name.
    if (!ascii) key = platform::LetterCaseKey(key);
  }
  return key;
}

std::vector<std::optional<std::size_t>> FindFoldersInTheWay(const std::vector<std::string_view>& names,
                                                            const std::vector<std::size_t>& files,
                                                            platform::NameRules rules) {
  // Every name in the order of its key: the names that need a folder F are
  // the ones whose key begins with "F/", which sort right after "F/".
  // Each key is made once, for the order and for the look-ups.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string_view name : names) keys.push_back(SystemKey(name, rules));
  std::vector<std::pair<std::string_view, std::size_t>> sorted;
  sorted.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) sorted.emplace_back(keys[i], i);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::optional<std::size_t>> found(files.size());
  std::string folder;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& key = keys[files[f]];
    if (key.empty()) continue;
    folder.assign(key);
    folder.push_back('/');
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, std::size_t>(folder, 0));
    if (at != sorted.end() && at->first.starts_with(folder)) found[f] = at->second;
  }
  return found;
}

}  // namespace zra

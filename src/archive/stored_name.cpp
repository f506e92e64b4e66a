#include "archive/stored_name.hpp"

namespace zra {
namespace {

// Both separate levels in a stored name.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsUnsafeStoredName(std::string_view name, platform::NameRules rules) {
  const bool windows_rule = rules == platform::NameRules::Windows;
  if (name.empty()) return false;
  if (IsSeparator(name.front())) return true;
  if (windows_rule && name.find(':') != std::string_view::npos) return true;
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
      return "a level of the name is longer than " + std::to_string(limits.level_bytes) + " bytes";
    }
    if (i < name.size()) last_separator = i;
    start = i + 1;
  }
  // The path is the base, one separator and the name.
  const std::size_t prefix = base_length == 0 ? 0 : base_length + 1;
  if (prefix + name.size() > limits.path_bytes) {
    return "the path would be longer than " + std::to_string(limits.path_bytes) + " bytes";
  }
  if (last_separator != std::string_view::npos && prefix + last_separator > limits.directory_bytes) {
    return "the directory would be longer than " + std::to_string(limits.directory_bytes) + " bytes";
  }
  return std::nullopt;
}

}  // namespace zra

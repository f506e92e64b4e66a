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

}  // namespace zra

/*
 * Runs each pattern over the whole directory and merges the matches into one flag per entry,
 * indexed as the directory is.
 */
#include "ops/selection.hpp"

#include "archive/name_pattern.hpp"
#include "failure/failure.hpp"
#include "platform/os_path.hpp"

namespace zra {

std::vector<bool> SelectEntries(const ArchiveDirectory& directory, const std::vector<std::string>& patterns) {
  // Without patterns every flag starts true and the loop below has nothing to do.
  std::vector<bool> selected(directory.EntryCount(), patterns.empty());
  // Windows names ignore letter case and take either separator.
  constexpr bool kWindows = platform::kNameRules == platform::NameRules::Windows;
  for (const std::string& text : patterns) {
    const NamePattern pattern(text, kWindows ? LetterCase::Ignored : LetterCase::Exact, kWindows);
    bool any = false;
    for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
      // An entry an earlier pattern took still counts here, so a repeated pattern does not fail.
      if (pattern.Selects(directory.NameOf(i))) selected[i] = any = true;
    }
    if (!any) throw Failure(Msg::NoFileMatches, {.name = text});
  }
  return selected;
}

}  // namespace zra

/*
 * Builds the union of the patterns' matches by testing each pattern against every entry's name,
 * and throws at the first pattern that matches none.
 */
#include "ops/selection.hpp"

#include "archive/name_pattern.hpp"
#include "failure/failure.hpp"
#include "platform/letter_case.hpp"
#include "platform/names.hpp"
#include "platform/os_path.hpp"

namespace zra {

std::vector<bool> SelectEntries(const ArchiveDirectory& directory, const std::vector<std::string>& patterns) {
  // With no patterns every flag starts true and the loop below is skipped; otherwise flags start
  // false and are only ever set.
  std::vector<bool> selected(directory.EntryCount(), patterns.empty());
  // Letter case as the system's names tell it (platform/letter_case.hpp);
  // Windows paths take either separator.
  constexpr LetterCaseKey kLetterCase = platform::kNamesIgnoreCase ? &platform::LetterCaseKey : nullptr;
  constexpr bool kBackslashDivides = platform::kNameRules == platform::NameRules::Windows;
  for (const std::string& text : patterns) {
    const NamePattern pattern(text, kLetterCase, kBackslashDivides);
    // Counted afresh for each pattern, and also by entries already selected, so a matching pattern
    // given twice passes both times.
    bool any = false;
    for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
      if (pattern.Selects(directory.NameOf(i))) selected[i] = any = true;
    }
    if (!any) throw Failure(Msg::NoFileMatches, {.name = text});
  }
  return selected;
}

}  // namespace zra

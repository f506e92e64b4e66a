// The names an edit would give entries, held to the directory before they
// are stored: new entries (add), entries that keep their name and get data
// (replace) and entries that get another name.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"

namespace zra {
namespace {

struct Stored {
  std::string name;
  bool present = true;
};

struct Change {
  std::optional<std::size_t> entry;  // none: a new entry
  std::string name;
  bool present = true;
};

struct Clash {
  EntryProblemKind kind;
  std::string name;
  std::string other;
  bool operator==(const Clash&) const = default;
};

void PrintTo(const Clash& c, std::ostream* os) {
  *os << static_cast<int>(c.kind) << " " << c.name << " / " << c.other;
}

struct ClashCase {
  const char* label;
  std::vector<Stored> stored;
  std::vector<Change> changes;
  std::vector<Clash> posix;    // found by the POSIX rules
  std::vector<Clash> windows;  // found by the Windows rules
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.label; }

constexpr EntryProblemKind kFolder = EntryProblemKind::FolderInTheWay;
constexpr EntryProblemKind kSameName = EntryProblemKind::SameName;
constexpr EntryProblemKind kSameFile = EntryProblemKind::SameFile;

std::vector<ClashCase> Cases() {
  return {
      {"NewFileWhereAFolderIsNeeded", {{"data/config.ini"}}, {{{}, "data"}},
       {{kFolder, "data", "data/config.ini"}}, {{kFolder, "data", "data/config.ini"}}},
      {"NewNameNeedsAFolderWhereAFileIs", {{"zz.txt"}}, {{{}, "zz.txt/sub"}},
       {{kFolder, "zz.txt", "zz.txt/sub"}}, {{kFolder, "zz.txt", "zz.txt/sub"}}},
      {"LetterCaseByTheWindowsRulesOnly", {{"Data/x"}, {"a.txt"}}, {{{}, "DATA"}, {{}, "A.TXT"}}, {},
       {{kFolder, "DATA", "Data/x"}, {kSameFile, "A.TXT", "a.txt"}}},
      {"NewNameTwice", {{"x"}}, {{{}, "n"}, {{}, "n"}}, {{kSameName, "n", "n"}}, {{kSameName, "n", "n"}}},
      {"SameFileThroughEmptyLevels", {{"a/b"}}, {{{}, "a//b"}}, {{kSameFile, "a//b", "a/b"}},
       {{kSameFile, "a//b", "a/b"}}},
      // Told at the later entry, whichever of the two is renamed.
      {"RenamedOntoALaterName", {{"a"}, {"c"}}, {{0, "c"}}, {{kSameName, "c", "c"}}, {{kSameName, "c", "c"}}},
      {"RenamedOntoAnEarlierName", {{"a"}, {"c"}}, {{1, "a"}}, {{kSameName, "a", "a"}}, {{kSameName, "a", "a"}}},
      // A name given up by a rename is free for another entry.
      {"NamesSwappedAround", {{"a"}, {"b"}}, {{0, "c"}, {1, "a"}}, {}, {}},
      {"RenamedBelowAFile", {{"a"}, {"b"}}, {{0, "b/c"}}, {{kFolder, "b", "b/c"}}, {{kFolder, "b", "b/c"}}},
      // Levels the system skips or trims before the first one it keeps.
      {"FirstLevelAfterDotAndEmptyLevels", {{"./data//x"}, {"other/x"}}, {{{}, "data"}},
       {{kFolder, "data", "./data//x"}}, {{kFolder, "data", "./data//x"}}},
      {"FirstLevelWithTrailingDotsAndSpaces", {{"data. /x"}}, {{{}, "DATA"}}, {},
       {{kFolder, "DATA", "data. /x"}}},
      // A name that names no file has a problem of its own, not a twin.
      {"NameThatNamesNoFile", {{"a/"}, {"b/."}}, {{{}, "a"}, {{}, "b"}}, {}, {}},
      // What the directory had before is not the change's.
      {"OldDamageNotTold", {{"data"}, {"data/x"}, {"a/b"}, {"a/b"}}, {{{}, "other"}}, {}, {}},
      {"ChangedNameFoundBesideOldDamage", {{"data"}, {"data/a"}}, {{{}, "data/b"}},
       {{kFolder, "data", "data/b"}}, {{kFolder, "data", "data/b"}}},
      // An entry without data is no file; one that gets data is.
      {"AbsentStaysAbsent", {{"data", false}, {"x"}}, {{1, "data/x"}}, {}, {}},
      {"AbsentGetsData", {{"data", false}, {"data/x"}}, {{0, "data"}}, {{kFolder, "data", "data/x"}},
       {{kFolder, "data", "data/x"}}},
      // One name stored twice is found when either is changed, present or not.
      {"ReplacedNameStoredTwice", {{"a/b"}, {"a/b", false}}, {{0, "a/b"}}, {{kSameName, "a/b", "a/b"}},
       {{kSameName, "a/b", "a/b"}}},
  };
}

class NameClashes : public ::testing::TestWithParam<ClashCase> {};

TEST_P(NameClashes, FoundAsTestWouldReportThem) {
  const ClashCase& c = GetParam();
  ArchiveDirectory directory;
  for (std::size_t i = 0; i < c.stored.size(); ++i) {
    directory.Append(c.stored[i].name, 1);
    directory.SetOffset(i, c.stored[i].present ? 100 + i : NotPresentOffset);
  }
  std::vector<NameChange> changes;
  for (const Change& change : c.changes) changes.push_back({change.entry, change.name, change.present});
  for (const auto& [rules, expected] : {std::pair{platform::NameRules::Posix, c.posix},
                                        std::pair{platform::NameRules::Windows, c.windows}}) {
    SCOPED_TRACE(rules == platform::NameRules::Posix ? "POSIX rules" : "Windows rules");
    std::vector<Clash> found;
    for (const NameClash& clash : FindNameClashes(directory, changes, rules)) {
      found.push_back({clash.kind, std::string(clash.name), std::string(clash.other)});
    }
    EXPECT_EQ(found, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(, NameClashes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra

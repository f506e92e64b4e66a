// The rule of the names Windows cannot hold, which both builds apply: on
// stored names, on their UTF-16 form, and as the entry checks apply it by
// the Windows rules only.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "archive/windows_names.hpp"
#include "ops/unholdable_names.hpp"
#include "platform/names.hpp"

namespace zra {

// Shown by its fields when a check fails.
void PrintTo(const WindowsNameProblem& problem, std::ostream* os) {
  *os << "{fault " << static_cast<int>(problem.fault) << ", character " << static_cast<unsigned>(problem.character)
      << ", device \"" << problem.device << "\"}";
}

namespace test {
namespace {

WindowsNameProblem Reserved(char16_t c) { return {.fault = WindowsNameFault::ReservedCharacter, .character = c}; }
WindowsNameProblem Control(char16_t c) { return {.fault = WindowsNameFault::ControlCharacter, .character = c}; }
WindowsNameProblem Device(std::string name) {
  return {.fault = WindowsNameFault::DeviceName, .device = std::move(name)};
}
const WindowsNameProblem kDot = {.fault = WindowsNameFault::EndsInDot};
const WindowsNameProblem kSpace = {.fault = WindowsNameFault::EndsInSpace};

struct NameCase {
  std::string name;  // stored, UTF-8
  std::optional<WindowsNameProblem> problem;
  std::string reason = {};  // the reason the jobs give for it
};

TEST(WindowsNames, StoredNamesAndWhy) {
  const std::vector<NameCase> cases = {
      // Every character Windows reserves, anywhere in any level.
      {"docs/what?.txt", Reserved('?'), "'?' is not allowed in a Windows file name"},
      {"star*.txt", Reserved('*'), "'*' is not allowed in a Windows file name"},
      {"pipe|.txt", Reserved('|'), "'|' is not allowed in a Windows file name"},
      {"quote\".txt", Reserved('"'), "'\"' is not allowed in a Windows file name"},
      {"lt<gt>.txt", Reserved('<'), "'<' is not allowed in a Windows file name"},
      {"gt>.txt", Reserved('>')},
      {"bad:colon.txt", Reserved(':'), "':' is not allowed in a Windows file name"},
      {"C:\\x", Reserved(':')},
      {"a?b/c*d", Reserved('?')},
      {"ok/then|/x", Reserved('|')},
      // Control characters: 1 to 31; 32 (a space inside a name) is fine.
      {std::string("bell\x07.txt"), Control(7), "a control character (0x07) is not allowed in a Windows file name"},
      {std::string("a\x01"), Control(1)},
      {std::string("dir\x1F/x"), Control(0x1F), "a control character (0x1F) is not allowed in a Windows file name"},
      {"with space.txt", std::nullopt},
      // A level that ends in a dot or a space, the file's or a folder's; "."
      // itself and empty levels name nothing of their own.
      {"trailing dot.", kDot, "a Windows file or folder name cannot end in a dot"},
      {"trailing space ", kSpace, "a Windows file or folder name cannot end in a space"},
      {"folder./x.txt", kDot},
      {"a/b /c", kSpace},
      {"a/./b", std::nullopt},
      {"./a//b", std::nullopt},
      {".hidden", std::nullopt},
      {"a.b.c", std::nullopt},
      // Devices, in any letter case, with or without an extension (the part
      // before the first dot, spaces at its end dropped), at any level.
      {"CON.ogg", Device("CON"), "CON is the name of a device on Windows"},
      {"sounds/nul", Device("NUL"), "NUL is the name of a device on Windows"},
      {"COM1.txt", Device("COM1"), "COM1 is the name of a device on Windows"},
      {"Con.txt", Device("CON")},
      {"prn", Device("PRN")},
      {"aUx.tar.gz", Device("AUX")},
      {"com9", Device("COM9")},
      {"Lpt1.log", Device("LPT1")},
      {"LPT9", Device("LPT9")},
      {"nul/readme.txt", Device("NUL")},
      {"Com1 .txt", Device("COM1")},
      {"CON.", Device("CON")},
      {"COM\xC2\xB9.txt", Device("COM\xC2\xB9"), "COM\xC2\xB9 is the name of a device on Windows"},
      {"lpt\xC2\xB3", Device("LPT\xC2\xB3")},
      // Names that only look like devices.
      {"COM10.txt", std::nullopt},
      {"CONSOLE.txt", std::nullopt},
      {"COM0", std::nullopt},
      {"LPT", std::nullopt},
      {"NULL", std::nullopt},
      {"xcon", std::nullopt},
      {"sounds/console/nul.d", Device("NUL")},
      {"COM\xE2\x81\xB4", std::nullopt},  // superscript four: no port
      {".con", std::nullopt},
      // Fine names, outside ASCII too.
      {"music/fine.ogg", std::nullopt},
      {"textures/\xE5\x9F\x8E/\xE5\x9F\x8E\xE9\x96\x80_albedo.dds", std::nullopt},
      {"", std::nullopt},
      // The first problem from the first level on; in a level, a character
      // before a device or a last dot.
      {"CON/what?", Device("CON")},
      {"nul?.", Reserved('?')},
      {"nul.", Device("NUL")},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE('"' + c.name + '"');
    const std::optional<WindowsNameProblem> problem = WindowsCannotHoldStored(c.name);
    EXPECT_EQ(problem, c.problem);
    if (problem && !c.reason.empty()) {
      EXPECT_EQ(WindowsNameReason(*problem), c.reason);
    }
  }
}

// Judged on UTF-16 units, never on bytes: characters whose units hold the
// byte of a reserved character ('|' 0x7C, '?' 0x3F, '<' 0x3C, ':' 0x3A)
// beside another byte are fine, and so are the full-width look-alikes.
TEST(WindowsNames, JudgedOnUtf16Units) {
  const std::vector<std::u16string> fine = {
      u"\u7C7C.txt",         // a unit 0x7C7C
      u"a\u3F00b",           // a unit 0x3F00
      u"\u017C\u013A",       // units 0x017C, 0x013A
      u"\U0001F43C.bin",     // a pair D83D DC3C
      u"\uFF5C\uFF1F\uFF0A",  // full-width | ? *
      u"\uFF0D.txt",         // what code page 932 makes of bytes 81 7C
  };
  for (const std::u16string& name : fine) {
    EXPECT_EQ(WindowsCannotHold(name), std::nullopt) << "unit " << std::hex << static_cast<unsigned>(name[0]);
  }
  EXPECT_EQ(WindowsCannotHold(u"\u7C7C|"), Reserved('|'));
  EXPECT_EQ(WindowsCannotHold(u"\uFF43on"), std::nullopt);  // a full-width c: no device
  // UTF-8 has no byte below 0x80 inside a sequence: a stored name's bytes
  // and its UTF-16 units agree on every ASCII character.
  EXPECT_EQ(platform::NameAsWindowsTakesIt("\xE7\xB1\xBC|\xE5\x9F\x8E"), u"\u7C7C|\u57CE");
  EXPECT_EQ(WindowsCannotHoldStored("\xE7\xB1\xBC.txt"), std::nullopt);
}

// An entry that is not present writes no file: only its folders are judged.
TEST(WindowsNames, FoldersOnlyLeaveTheLastLevel) {
  EXPECT_EQ(WindowsCannotHold(u"sounds/nul", LevelsJudged::FoldersOnly), std::nullopt);
  EXPECT_EQ(WindowsCannotHold(u"what?", LevelsJudged::FoldersOnly), std::nullopt);
  EXPECT_EQ(WindowsCannotHold(u"nul/x", LevelsJudged::FoldersOnly), Device("NUL"));
  EXPECT_EQ(WindowsCannotHold(u"a/b./c", LevelsJudged::FoldersOnly), kDot);
  EXPECT_EQ(WindowsCannotHold(u"a\\b?\\c", LevelsJudged::FoldersOnly), Reserved('?'));
}

// The Linux build does not know the code page a Windows system would read a
// level that is not UTF-8 in: it takes the bytes as a single-byte code page
// does, each one unit, so that its ASCII bytes count as themselves. A UTF-8
// level beside it stays UTF-8.
TEST(WindowsNames, LevelsNotUtf8TakenByteForByteOnPosix) {
  EXPECT_EQ(platform::NameAsWindowsTakesIt("\xE5\x9F\x8E/Schlo\xDF.txt"), u"\u57CE/Schlo\u00DF.txt");
  EXPECT_EQ(WindowsCannotHoldStored("old/Schlo\xDF?.txt"), Reserved('?'));
  EXPECT_EQ(WindowsCannotHoldStored("old/Schlo\xDF.txt"), std::nullopt);
}

// The entry checks hold names to the rule by the Windows rules only; a name
// that could lead outside the output directory is reported as that alone.
TEST(WindowsNames, EntryChecksByTheWindowsRulesOnly) {
  ArchiveDirectory directory;
  for (const char* name : {"fine.txt", "what?.txt", "sounds/nul", "../up?", ".. /x", "gone/CON", "CON/gone", "a:b"}) {
    directory.Append(name, 0);
  }
  directory.SetOffset(5, NotPresentOffset);
  directory.SetOffset(6, NotPresentOffset);
  struct Found {
    std::size_t entry;
    EntryProblemKind kind;
    WindowsNameProblem windows;
    bool operator==(const Found&) const = default;
  };
  const auto found_by = [&](platform::NameRules rules) {
    std::vector<Found> found;
    for (const EntryProblem& problem : CheckEntries(directory, 100, rules)) {
      found.push_back({problem.entry, problem.kind, problem.windows});
    }
    return found;
  };
  EXPECT_EQ(found_by(platform::NameRules::Posix), (std::vector<Found>{{3, EntryProblemKind::UnsafeName, {}}}));
  const std::vector<Found> by_windows_rules = {
      {1, EntryProblemKind::WindowsName, Reserved('?')},
      {2, EntryProblemKind::WindowsName, Device("NUL")},
      {3, EntryProblemKind::UnsafeName, {}},
      {4, EntryProblemKind::UnsafeName, {}},
      {6, EntryProblemKind::WindowsName, Device("CON")},
      {7, EntryProblemKind::WindowsName, Reserved(':')},
  };
  EXPECT_EQ(found_by(platform::NameRules::Windows), by_windows_rules);
  EXPECT_FALSE(IsDamage(EntryProblemKind::WindowsName));
  EXPECT_TRUE(IsDamage(EntryProblemKind::UnsafeName));
}

}  // namespace
}  // namespace test
}  // namespace zra

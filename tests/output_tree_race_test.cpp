// The output tree against a program that races the unpack, archives whose
// names are deep or repeat deep directories, and names the system could
// not create.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/stored_name.hpp"
#include "ops/operations.hpp"
#include "ops/settings.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// Clears the level hook however the test ends.
struct LevelHook {
  explicit LevelHook(std::function<void(const std::string&)> hook) { platform::SetLevelHook(std::move(hook)); }
  ~LevelHook() { platform::SetLevelHook({}); }
};

std::string UnpackOutcome(const fs::path& archive, const fs::path& out, unsigned threads) {
  Settings settings;
  settings.threads = threads;
  try {
    UnpackArchive(archive.string(), out.string(), CodecKind::Zlib, settings);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

std::string Level(int i) { return "l" + std::to_string(i); }

// Right after out/d is made, and before the levels below it are, another
// program puts a link to a directory outside in its place: the levels and
// files that follow are made in the directory that was opened, or refused,
// and nothing is ever made outside. Either way the run gives the same
// result on one thread and on several.
TEST(OutputTreeRace, LevelSwappedForALinkBetweenTwoLevels) {
  struct Swap {
    const char* what;
    bool keep_directory;  // renamed aside (true) or removed (false)
    std::string error;    // relative to the output directory
  };
  const std::vector<Swap> swaps = {
      {"renamed aside", true, ""},
      {"removed", false, "Couldn't create directory '{out}/d/e': No such file or directory"},
  };
  for (const Swap& swap : swaps) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(swap.what) + ", threads " + std::to_string(threads));
      TempDir dir;
      dir.MakeDirectories("outside");
      const fs::path archive = dir / "a.zra";
      WriteArchive(archive, {.entries = {StoredFile("d/e/f/x.bin", "deep"), StoredFile("d/y.bin", "near"),
                                          StoredFile("top.bin", "top")}});
      const fs::path out = dir / "out";
      int swapped = 0;
      LevelHook hook([&](const std::string& name) {
        if (name != "d" || swapped++ != 0) return;
        if (swap.keep_directory) {
          fs::rename(out / "d", dir / "aside");
        } else {
          fs::remove(out / "d");
        }
        fs::create_directory_symlink(dir / "outside", out / "d");
      });
      std::string expected = swap.error;
      if (const std::size_t at = expected.find("{out}"); at != std::string::npos) {
        expected.replace(at, 5, out.string());
      }
      EXPECT_EQ(UnpackOutcome(archive, out, threads), expected);
      EXPECT_EQ(swapped, 1);
      EXPECT_TRUE(fs::is_empty(dir / "outside")) << "made outside the output directory";
      if (swap.keep_directory) {
        EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "aside/", "aside/e/", "aside/e/f/",
                                                        "aside/e/f/x.bin", "aside/y.bin", "out/", "out/top.bin",
                                                        "outside/"}));
        EXPECT_TRUE(fs::is_symlink(out / "d"));
      }
    }
  }
}

// Deep names (deeper than the levels the tree keeps open at once) and many
// entries that repeat deep directories unpack to exactly their files, on
// one thread and on several. bench/bombs.sh runs the same shapes at the
// sizes that once cost gigabytes.
TEST(OutputTreeDeepNames, UnpackEveryFileOnAnyThreadCount) {
  ArchiveRecipe recipe;
  std::map<std::string, std::string> expected;
  auto add = [&](std::string name, std::string content) {
    expected[name] = content;
    recipe.entries.push_back(StoredFile(std::move(name), std::move(content)));
  };
  // Three separate chains of 300 levels, a file at the bottom of each.
  for (int chain = 0; chain < 3; ++chain) {
    std::string name = "c" + std::to_string(chain);
    for (int level = 0; level < 300; ++level) name += "/" + Level(level);
    add(name + "/leaf", "chain " + std::to_string(chain));
  }
  // 300 entries that take turns between two 280-level directories and a
  // level half-way up one of them.
  std::string a = "r";
  for (int level = 0; level < 280; ++level) a += "/" + Level(level);
  const std::string b = "s" + a.substr(1);
  const std::string half = a.substr(0, a.size() / 2);
  for (int i = 0; i < 300; ++i) {
    const std::string& base = i % 3 == 0 ? a : i % 3 == 1 ? b : half;
    add(base + "/f" + std::to_string(i), "repeat " + std::to_string(i));
  }

  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir dir;
    const fs::path archive = dir / "deep.zra";
    WriteArchive(archive, recipe);
    ASSERT_EQ(UnpackOutcome(archive, dir / "out", threads), "");
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir / "out")) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      found[item.path().lexically_relative(dir / "out").generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(found, expected);
  }
}

// A name the system could not create below the output directory is
// refused before anything is made, the output directory included.
TEST(OutputTreeNameLimits, RefusedByUnpackBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::string reason;
  };
  std::string long_path;
  while (long_path.size() < 4100) long_path += "abcdefgh/";
  long_path += "f";
  const std::vector<Case> cases = {
      {"a/" + std::string(256, 'x') + "/f", "a level of the name is longer than 255 bytes"},
      {std::string(256, 'y'), "a level of the name is longer than 255 bytes"},
      {long_path, "the path would be longer than 4095 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    TempDir dir;
    const fs::path archive = dir / "long.zra";
    WriteArchive(archive, {.entries = {StoredFile("first.bin", "1"), StoredFile(c.name, "2")}});
    EXPECT_EQ(UnpackOutcome(archive, dir / "out", 1), "Cannot unpack \"" + c.name + "\": " + c.reason);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// The limits by themselves, with small numbers: a level, the directory
// part and the whole path each at and one past its limit.
TEST(OutputTreeNameLimits, EachLimitAtAndPastItsEdge) {
  const platform::PathLimits limits = {4, 10, 14};
  struct Case {
    const char* name;
    std::size_t base;
    const char* reason;  // nullptr: fits
  };
  const std::vector<Case> cases = {
      {"abcd", 0, nullptr},
      {"abcde", 0, "a level of the name is longer than 4 bytes"},
      {"abcd/abcd\\ab", 0, nullptr},
      {"ab/abcde/a", 0, "a level of the name is longer than 4 bytes"},
      {"ab/ab/ab/ab/abc", 0, "the path would be longer than 14 bytes"},
      {"abcd", 9, nullptr},  // 9 + 1 + 4 = 14
      {"ab/cd", 9, "the path would be longer than 14 bytes"},
      {"abc/f", 6, nullptr},  // the directory 6 + 1 + 3 = 10
      {"abcd/f", 6, "the directory would be longer than 10 bytes"},
      {"abc/", 6, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> reason = NameTooLongReason(c.name, c.base, limits);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, std::nullopt) << c.name << " below " << c.base;
    } else {
      EXPECT_EQ(reason, std::optional<std::string>(c.reason)) << c.name << " below " << c.base;
    }
  }
}

}  // namespace
}  // namespace zra::test

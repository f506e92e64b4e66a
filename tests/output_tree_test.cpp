// Creating the output directory of an unpack run and the directories its
// names need, and telling stored names that could leave it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fs/output_tree.hpp"
#include "archive/stored_name.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// The levels a tree announced while it was made, one "Creating: " line each
// as unpack prints them, and the message it failed with ("" on success).
struct Outcome {
  std::string printed;
  std::string error;
};

Outcome MakeTree(const std::string& output_dir, const std::vector<std::string>& names, unsigned threads = 1) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  Outcome outcome;
  try {
    const OutputTree tree(
        output_dir, views, [&](const std::string& level) { outcome.printed += "Creating: " + level + "\n"; }, threads);
  } catch (const std::runtime_error& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// Runs the test's body inside another working directory, to hand relative
// paths to the code under test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(OutputTree, EveryLevelOfMixedSeparators) {
  TempDir dir;
  const std::string root = dir.path().string();
  for (int pass = 0; pass < 2; ++pass) {  // the second pass finds every level there
    SCOPED_TRACE("pass " + std::to_string(pass));
    EXPECT_EQ(MakeTree(root, {"a\\b/c/f", "x/y\\f"}).error, "");
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a/", "a/b/", "a/b/c/", "x/", "x/y/"}));
  }
}

TEST(OutputTree, RefusesALevelItCannotCreate) {
  TempDir dir;
  dir.WriteFile("f", "a file");
  const std::string root = dir.path().string();
  // The file passes as an existing level; the level below it cannot be made.
  EXPECT_EQ(MakeTree(root, {"f/g\\h/x"}).error, "Couldn't create directory '" + root + "/f/g': " + std::strerror(ENOTDIR));
}

// A prefix ending with ':' is a drive name and never created. On this
// system "D:" would be an ordinary relative name, so its absence shows it.
// A drive name such as D: is skipped by the Windows build only; here a
// level ending in a colon is an ordinary directory.
TEST(OutputTree, LevelEndingInColonIsOrdinary) {
  TempDir dir;
  WorkingDirectory inside(dir.path());
  EXPECT_EQ(MakeTree("D:", {"out/x/f"}).error, "");
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"D:/", "D:/out/", "D:/out/x/"}));

  const std::string out = (dir / "out").string();
  const Outcome made = MakeTree(out, {"foo:/bar/baz", "a:b/c"});
  EXPECT_EQ(made.error, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/foo:/bar"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out/a:b"));
}

TEST(OutputTree, KeysInByteOrderEachPrintedAndCreated) {
  TempDir dir;
  const std::string out = (dir / "out").string();
  const std::vector<std::string> names = {"a/x",  "a/y", "a/b/z", "c\\d\\e", "top",       "a/b/w",
                                          "B/q",  "q/",  "a\\m",  "-/n",    "\xC3\xA9/f"};
  const std::string expected =
      "Creating: -/\n"
      "Creating: B/\n"
      "Creating: a/\n"
      "Creating: a/b/\n"
      "Creating: a\\\n"
      "Creating: c\\d\\\n"
      "Creating: q/\n"
      "Creating: \xC3\xA9/\n";
  const std::set<std::string> tree = {"out/",   "out/-/",   "out/B/", "out/a/",         "out/a/b/",
                                      "out/c/", "out/c/d/", "out/q/", "out/\xC3\xA9/"};
  for (int pass = 0; pass < 2; ++pass) {  // existing directories are still printed
    SCOPED_TRACE("pass " + std::to_string(pass));
    const Outcome outcome = MakeTree(out, names);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.printed, expected);
    EXPECT_EQ(dir.Listing(), tree);
  }

}

TEST(OutputTree, OnlyTheOutputDirectoryWithoutSeparators) {
  for (const std::vector<std::string>& names : {std::vector<std::string>{}, std::vector<std::string>{"one", "two"}}) {
    SCOPED_TRACE(std::to_string(names.size()) + " names");
    TempDir dir;
    const Outcome outcome = MakeTree((dir / "out").string(), names);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"out/"});
  }
}

TEST(OutputTree, OutputDirectoryItself) {
  TempDir dir;
  dir.MakeDirectories("exists");
  EXPECT_EQ(MakeTree((dir / "exists").string(), {"a/x"}).error, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "exists/a"));

  // Its parents are not created.
  const std::string orphan = (dir / "missing/out").string();
  const Outcome outcome = MakeTree(orphan, {"a/x"});
  EXPECT_EQ(outcome.error, "Couldn't create directory '" + orphan + "': No such file or directory");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(OutputTree, DirectoryPathTakenByAFile) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir dir;
    dir.WriteFile("out/a", "a file");
    const std::string out = (dir / "out").string();

    const Outcome outcome = MakeTree(out, {"0/x", "a/x", "b/x"}, threads);
    EXPECT_EQ(outcome.error, out + "/a/ is a file, not a directory!");
    EXPECT_EQ(outcome.printed, "Creating: 0/\nCreating: a/\n");
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"out/", "out/0/", "out/a"})) << "b/ comes after the failure";

    // A file in the way of a deeper key stops its creation at that level.
    const Outcome deeper = MakeTree(out, {"a/b/c"}, threads);
    EXPECT_EQ(deeper.error, "Couldn't create directory '" + out + "/a/b': " + std::strerror(ENOTDIR));
  }
}

// Made on several threads, a tree of many directories gives what one
// thread gives: the same lines, the same failure, and the same levels left
// when a file stands in the way of a level early, half-way or late in the
// order (the levels made after it are taken away again, those that were
// there before stay).
TEST(OutputTree, SeveralThreadsLeaveWhatOneLeaves) {
  std::vector<std::string> names;
  for (int top = 0; top < 12; ++top) {
    for (int mid = 0; mid < 5; ++mid) {
      for (int leaf = 0; leaf < 3; ++leaf) {
        names.push_back("t" + std::to_string(top) + "/m" + std::to_string(mid) + "\\l" + std::to_string(leaf) + "/f");
      }
    }
  }
  struct Case {
    const char* in_the_way;  // a file put there first ("" for none)
  };
  const std::vector<Case> cases = {{""}, {"t0/m0"}, {"t5/m3/l1"}, {"t7"}, {"t9/m4/l2"}};
  for (const Case& c : cases) {
    std::optional<Outcome> one;
    std::set<std::string> one_left;
    for (const unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(std::string("in the way: ") + c.in_the_way + ", threads " + std::to_string(threads));
      TempDir dir;
      dir.MakeDirectories("out/t8/m1");  // there before, after every failure above
      if (*c.in_the_way != '\0') dir.WriteFile(std::string("out/") + c.in_the_way, "file");
      const Outcome outcome = MakeTree((dir / "out").string(), names, threads);
      std::string error = outcome.error;
      if (const std::size_t at = error.find(dir.path().string()); at != std::string::npos) {
        error.replace(at, dir.path().string().size(), "{dir}");
      }
      EXPECT_EQ(error.empty(), *c.in_the_way == '\0') << error;
      EXPECT_TRUE(dir.Listing().contains("out/t8/m1/"));
      if (!one) {
        one = Outcome{outcome.printed, error};
        one_left = dir.Listing();
        continue;
      }
      EXPECT_EQ(error, one->error);
      EXPECT_EQ(outcome.printed, one->printed);
      EXPECT_EQ(dir.Listing(), one_left);
    }
  }
}

// Each name by both rule sets: `posix` and `windows` say whether it is
// refused by the POSIX and by the Windows rules.
TEST(OutputTree, UnsafeStoredNames) {
  struct Case {
    const char* name;
    bool posix;
    bool windows;
  };
  const std::vector<Case> cases = {
      // Ordinary names.
      {"a", false, false},
      {"a/b/c.bin", false, false},
      {"a\\b", false, false},
      {"", false, false},
      {".", false, false},
      {"a/./b", false, false},
      {"..a", false, false},
      {"a..", false, false},
      {"a/..b/c", false, false},
      {"a/b..", false, false},
      {"a. /b", false, false},
      // Leaving through the root or "..".
      {"/a", true, true},
      {"\\a", true, true},
      {"/", true, true},
      {"..", true, true},
      {"../a", true, true},
      {"..\\a", true, true},
      {"a/..", true, true},
      {"a\\..", true, true},
      {"a/../b", true, true},
      {"a\\..\\b", true, true},
      {"a/..\\b", true, true},
      {"a//../b", true, true},
      // A colon names a drive or a stream on Windows: the Windows build
      // refuses it as a character Windows does not hold in a name
      // (windows_names_test.cpp), not as a way out.
      {"a:b", false, false},
      {"C:\\x", false, false},
      {"a/b:", false, false},
      {"Dpkg::Build::Info.3perl.gz", false, false},
      // Windows drops trailing dots and spaces: these become "..", or an
      // empty level that names the level above.
      {".. ", false, true},
      {"a/.. /b", false, true},
      {"a/.. .\\b", false, true},
      {"a/.../b", false, true},
      {"a/. /b", false, true},
      {"a/ /b", false, true},
      {"...", false, true},
      {" ../b", false, true},
  };
  for (const Case& c : cases) {
    using platform::NameRules;
    EXPECT_EQ(IsUnsafeStoredName(c.name, NameRules::Posix), c.posix) << "POSIX rules: \"" << c.name << '"';
    EXPECT_EQ(IsUnsafeStoredName(c.name, NameRules::Windows), c.windows) << "Windows rules: \"" << c.name << '"';
  }
  // This build's names follow the POSIX rules (the Windows build's test
  // checks its own).
  EXPECT_EQ(platform::kNameRules, platform::NameRules::Posix);
}

}  // namespace
}  // namespace zra::test

// Archives whose compressed blocks do not agree on a codec, through every
// job of the built tool: a damaged first block of an LZ4 archive, and
// archives of mixed blocks. Test and unpack decode each block with the codec
// it decodes with (a block no codec decodes is the one problem); replace, add
// and compact go on with the codec most probed blocks are of, and refuse the
// other before they write anything.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBig = 11 * 1048576;  // raw, first: room for the first replace to move

struct MixedCase {
  const char* label;
  CodecKind codec;                           // of the archive's blocks, unless `codecs` names another
  std::map<std::string, CodecKind> codecs;   // entries of another codec than the archive's
  std::optional<std::string> spoiled;        // an entry whose first block no codec decodes
  CodecKind most;                            // the codec most probed blocks decode with
  std::string disagree;                      // the line that says the blocks disagree
  std::string problem;                       // test's one problem line, or "" when it says OK
};
void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.label; }

const std::vector<std::string> kNames = {"a/big.bin", "b.txt", "c.txt", "d.txt"};

// d.txt is large: unpack decodes it apart from the small files.
std::string Content(const std::string& name) {
  if (name == "a/big.bin") return RandomBytes(kBig, 1);
  return TextBytes((name == "d.txt" ? 1500000 : 20000) + name[0], static_cast<std::uint32_t>(name[0]));
}

std::vector<std::string> Lines(const ToolRun& run) { return SplitLines(run.out); }

bool Has(const ToolRun& run, const std::string& line) {
  const std::vector<std::string> lines = Lines(run);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string CodecName(CodecKind codec) { return codec == CodecKind::Lz4 ? "LZ4" : "zlib"; }
CodecKind Other(CodecKind codec) { return codec == CodecKind::Lz4 ? CodecKind::Zlib : CodecKind::Lz4; }

std::vector<std::string> Args(CodecKind run_codec, std::vector<std::string> args) {
  if (run_codec == CodecKind::Lz4) args.insert(args.begin(), "-l");
  return args;
}

class CodecAgreeE2E : public ::testing::TestWithParam<MixedCase> {
 protected:
  void SetUp() override {
    const MixedCase& c = GetParam();
    ArchiveRecipe recipe{.codec = c.codec, .fastest = true};
    for (const std::string& name : kNames) {
      recipe.entries.push_back(StoredFile(name, Content(name)));
      if (const auto other = c.codecs.find(name); other != c.codecs.end()) recipe.entries.back().codec = other->second;
    }
    BuiltArchive built = BuildArchive(recipe);
    if (c.spoiled) {
      const std::size_t i = static_cast<std::size_t>(std::find(kNames.begin(), kNames.end(), *c.spoiled) - kNames.begin());
      const std::uint16_t code = built.codes[built.entries[i].first_block];
      ASSERT_NE(code, 0u);
      std::fill_n(built.bytes.begin() + static_cast<std::ptrdiff_t>(built.entries[i].offset), code, 0xFF);
    }
    archive_ = std::string(built.bytes.begin(), built.bytes.end());
    Restore();
    dir_.WriteFile("patch/c.txt", TextBytes(3000, 7));
    dir_.WriteFile("more/e.txt", TextBytes(5000, 9));
  }

  // The archive as built, without the undo history an earlier edit left.
  void Restore() {
    std::ofstream(dir_ / "a.zra", std::ios::binary | std::ios::trunc) << archive_;
    std::filesystem::remove(dir_ / "a.zra-undo");
  }
  std::string Archive() const { return ReadFileBytes(dir_ / "a.zra"); }

  // What entry `name` of the archive as it is now decodes to with `codec`,
  // or nothing when a block of it does not.
  std::optional<std::string> Decoded(const std::string& name, CodecKind codec) const {
    const std::string bytes = Archive();
    const StoredArchive archive = ParseArchive(bytes);
    for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
      if (archive.directory.NameOf(i) != name) continue;
      try {
        return DecodeStoredEntry(archive, bytes, i, codec);
      } catch (const std::runtime_error&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  TempDir dir_;
  std::string archive_;
};

// Test reports no block that decodes with one codec or the other: only one
// that neither decodes, with no hint to run with another codec.
TEST_P(CodecAgreeE2E, TestDecodesEachBlockWithItsCodec) {
  const MixedCase& c = GetParam();
  for (const CodecKind run_codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(run_codec == CodecKind::Lz4 ? "with -l" : "without -l");
    const ToolRun run = RunTool(Args(run_codec, {"-t", "a.zra"}), dir_.path());
    const std::vector<std::string> lines = Lines(run);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1], c.disagree);
    std::vector<std::string> problems;
    for (const std::string& line : lines) {
      if (line.find(": block ") != std::string::npos || line.starts_with("Hint: ")) problems.push_back(line);
    }
    if (c.problem.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.out;
      EXPECT_TRUE(problems.empty()) << run.out;
      std::size_t bytes = 0;
      for (const std::string& name : kNames) bytes += Content(name).size();
      EXPECT_TRUE(Has(run, "OK: 4 files, " + std::to_string(bytes) + " bytes")) << run.out;
    } else {
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_EQ(problems, std::vector<std::string>{c.problem}) << run.out;
      EXPECT_EQ(lines.back(), "Damaged: 1 problems") << run.out;
    }
  }
}

// Unpack writes every entry whose blocks decode with either codec; a block
// that neither decodes fails its entry (no hint), the files before it whole.
TEST_P(CodecAgreeE2E, UnpackDecodesEachBlockWithItsCodec) {
  const MixedCase& c = GetParam();
  for (const CodecKind run_codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(run_codec == CodecKind::Lz4 ? "with -l" : "without -l");
    fs::remove_all(dir_ / "out");
    const ToolRun run = RunTool(Args(run_codec, {"-u", "a.zra", "out"}), dir_.path());
    const std::vector<std::string> lines = Lines(run);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1], c.disagree);
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      const fs::path file = dir_ / "out" / name;
      if (c.spoiled && name >= *c.spoiled) {
        // Unpack stops at the entry that fails, as for any archive.
        EXPECT_FALSE(fs::exists(file));
      } else {
        EXPECT_TRUE(fs::exists(file) && ReadFileBytes(file) == Content(name));
      }
    }
    if (c.spoiled) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(lines.back(), "Error: Problem decompressing file " + ToolPath("out", *c.spoiled)) << run.out;
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_EQ(lines.back(), "Done!");
    }
  }
}

// Replace and add with the codec most blocks are of go on, and write their
// new blocks with it; with the other codec they refuse before writing, with
// the option to give.
TEST_P(CodecAgreeE2E, ReplaceAndAddTakeTheCodecOfMostBlocks) {
  const MixedCase& c = GetParam();
  struct Job {
    std::vector<std::string> args;
    std::string entry;
    std::string content;
  };
  const std::string hint = c.most == CodecKind::Lz4 ? "Hint: this archive's blocks are LZ4; run again with -l"
                                                    : "Hint: this archive's blocks are zlib; run again without -l";
  for (const Job& job : {Job{{"-r", "patch", "a.zra"}, "c.txt", TextBytes(3000, 7)},
                         Job{{"-a", "more", "a.zra"}, "e.txt", TextBytes(5000, 9)}}) {
    SCOPED_TRACE(job.args[0]);
    Restore();
    const ToolRun refused = RunTool(Args(Other(c.most), job.args), dir_.path());
    EXPECT_EQ(refused.exit_status, 1);
    // After the lines of the scan of the sources.
    const std::vector<std::string> lines = Lines(refused);
    ASSERT_GE(lines.size(), 3u) << refused.out;
    EXPECT_EQ(std::vector(lines.end() - 3, lines.end()),
              (std::vector<std::string>{c.disagree,
                                        "Error: This run's codec is " + CodecName(Other(c.most)) +
                                            ", but most of this archive's blocks are " + CodecName(c.most) +
                                            "; nothing was written",
                                        hint}))
        << refused.out;
    EXPECT_TRUE(Archive() == archive_) << "the refused run changed the archive";
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "more/", "more/e.txt", "patch/", "patch/c.txt"}));

    const ToolRun done = RunTool(Args(c.most, job.args), dir_.path());
    EXPECT_EQ(done.exit_status, 0) << done.out << done.err;
    EXPECT_TRUE(Has(done, c.disagree)) << done.out;
    EXPECT_EQ(Decoded(job.entry, c.most), job.content) << "the new blocks are not of the codec of most blocks";
  }
}

// Compact checks each block with the codec it decodes with: an archive of
// mixed blocks is compacted as it is, a block no codec decodes is the one
// problem; a run of the other codec refuses first.
TEST_P(CodecAgreeE2E, CompactTakesTheCodecOfMostBlocks) {
  const MixedCase& c = GetParam();
  const ToolRun refused = RunTool(Args(Other(c.most), {"-k", "a.zra"}), dir_.path());
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(Has(refused, c.disagree)) << refused.out;
  EXPECT_TRUE(Lines(refused).back().starts_with("Hint: this archive's blocks are ")) << refused.out;
  EXPECT_TRUE(Archive() == archive_) << "the refused run changed the archive";

  const ToolRun run = RunTool(Args(c.most, {"-k", "a.zra"}), dir_.path());
  if (c.spoiled) {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run, c.problem)) << run.out;
    EXPECT_TRUE(Has(run, "Error: Archive \"a.zra\" is damaged, nothing was written (problems found: 1)")) << run.out;
    EXPECT_TRUE(Archive() == archive_);
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const std::string& name : kNames) {
    const auto other = c.codecs.find(name);
    EXPECT_EQ(Decoded(name, other == c.codecs.end() ? c.codec : other->second), Content(name)) << name;
  }
}

// The probe tries 16 of these 40 entries, spread from the first to the last,
// and not the second: its blocks, of the other codec, fail with the codec
// the tried ones agree on, and test and unpack send the run to the option of
// the codec that decodes them.
TEST(CodecAgreeHintE2E, AnEntryThatTheProbeDoesNotTryFailsWithTheHint) {
  TempDir dir;
  ArchiveRecipe recipe{.codec = CodecKind::Zlib, .fastest = true};
  for (int i = 0; i < 40; ++i) recipe.entries.push_back(StoredFile("t" + std::to_string(100 + i), TextBytes(3000, i)));
  recipe.entries[1].codec = CodecKind::Lz4;
  WriteArchive(dir / "a.zra", recipe);
  const std::string hint = "Hint: this archive's blocks are LZ4; run again with -l";
  for (const bool lz4_flag : {false, true}) {
    SCOPED_TRACE(lz4_flag ? "with -l" : "without -l");
    const CodecKind run_codec = lz4_flag ? CodecKind::Lz4 : CodecKind::Zlib;
    const ToolRun test = RunTool(Args(run_codec, {"-t", "a.zra"}), dir.path());
    EXPECT_EQ(test.exit_status, 1);
    EXPECT_EQ(Has(test, "This archive's blocks are zlib: reading them as zlib"), lz4_flag) << test.out;
    EXPECT_TRUE(Has(test, "t101: block 1 of 1 does not decode with zlib")) << test.out;
    EXPECT_EQ(Lines(test).back(), hint) << test.out;
    const ToolRun unpack = RunTool(Args(run_codec, {"-u", "a.zra", "out"}), dir.path());
    EXPECT_EQ(unpack.exit_status, 1);
    const std::vector<std::string> lines = Lines(unpack);
    ASSERT_GE(lines.size(), 2u) << unpack.out;
    EXPECT_EQ(lines[lines.size() - 2], "Error: Problem decompressing file " + ToolPath("out", "t101")) << unpack.out;
    EXPECT_EQ(lines.back(), hint) << unpack.out;
    fs::remove_all(dir / "out");
  }
}

const std::string kLz4Damaged = "b.txt: block 1 of 1 does not decode with zlib or LZ4";

INSTANTIATE_TEST_SUITE_P(
    , CodecAgreeE2E,
    ::testing::Values(
        // The first compressed block of an LZ4 archive damaged: the other
        // blocks still tell LZ4, and it alone is a problem.
        MixedCase{"Lz4FirstBlockDamaged", CodecKind::Lz4, {}, "b.txt", CodecKind::Lz4,
                  "This archive's blocks do not agree on a codec: 2 of 3 decode as LZ4", kLz4Damaged},
        MixedCase{"MostlyLz4", CodecKind::Lz4, {{"b.txt", CodecKind::Zlib}}, std::nullopt, CodecKind::Lz4,
                  "This archive's blocks do not agree on a codec: 2 of 3 decode as LZ4", ""},
        MixedCase{"MostlyZlib", CodecKind::Zlib, {{"d.txt", CodecKind::Lz4}}, std::nullopt, CodecKind::Zlib,
                  "This archive's blocks do not agree on a codec: 2 of 3 decode as zlib", ""}),
    [](const ::testing::TestParamInfo<MixedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test

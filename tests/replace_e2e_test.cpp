// Replace end to end: archives made by the tool's create or crafted by the
// archive builder, replaced through the built tool, then checked byte by
// byte: console lines, where every payload lies, the capacity table, the
// layout invariants, and what unpack restores. Every refused run must leave
// the archive exactly as it was.
//
// File data is mostly incompressible (stored raw, so its stored length is
// its size and offsets can be worked out by hand); compressible text is
// mixed in where the codec itself must be exercised. Every case runs with
// zlib and with LZ4 (-l on every run, unpack included).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

const char kNotFound[] = "zra_extra.bin not found. Creating and moving files around.";
const char kNoRoom[] = "Error: Not enough room for the directory. Aborting.";
const char kSizeMismatch[] = "Error: zra_extra.bin size mismatch. File may be broken. Aborting.";
const char kInvalidTable[] = "Error: Invalid zra_extra.bin file. Aborting.";
const char kBadVersion[] = "Error: Usupoorted zra_extra.bin version. Aborting.";
const char kSkipped[] = "Skipping zra_extra.bin: reserved for the capacity table";

std::string Freed(std::uint64_t total, std::uint64_t table_offset) {
  return "Freed " + std::to_string(total) + " bytes, zra_extra.bin written at 0x" + Hex(table_offset);
}
std::string Patching(const std::string& name, std::uint64_t offset) { return "Patching " + name + " " + Hex(offset); }
std::string Relocated(std::uint64_t offset) {
  return "Not enough space, file has been relocated to " + Hex(offset) + "...";
}
std::string CannotOpen(const std::string& name) { return "Error: Cannot open input file \"" + ToolPath("src", name) + "\""; }

struct Codec {
  const char* label;
  CodecKind kind;
};
void PrintTo(const Codec& codec, std::ostream* os) { *os << codec.label; }

using Files = std::map<std::string, std::string>;

// The tree that the shared archives are created from. Sorted by name, the
// two 5 MiB files come first, so the first replace run moves exactly them
// (10 MiB at an entry boundary); data/empty.bin shares its offset with
// data/rand.bin.
const Files& BaseFiles() {
  static const Files files = {
      {"0pad/a.bin", RandomBytes(5 * kMiB, 1)},   {"0pad/b.bin", RandomBytes(5 * kMiB, 2)},
      {"data/empty.bin", ""},                     {"data/rand.bin", RandomBytes(200000, 3)},
      {"data/text.txt", TextBytes(150000, 4)},    {"data/z.bin", RandomBytes(70000, 5)},
      {"zz/last.bin", RandomBytes(1000, 6)},
  };
  return files;
}

// The same number of bytes with the first one's bits turned over: a source
// that a run must write (one equal to its entry is left as it is), stored
// raw like `bytes` when they are random.
std::string Altered(std::string bytes) {
  bytes.at(0) = static_cast<char>(~bytes[0]);
  return bytes;
}

std::vector<std::string> CodecFlags(CodecKind codec) {
  return codec == CodecKind::Lz4 ? std::vector<std::string>{"-l"} : std::vector<std::string>{};
}

std::vector<std::string> Args(std::initializer_list<std::string> head, CodecKind codec,
                              std::initializer_list<std::string> tail) {
  std::vector<std::string> args(head);
  for (const std::string& flag : CodecFlags(codec)) args.push_back(flag);
  args.insert(args.end(), tail);
  return args;
}

// The base tree made into an archive by the tool's create (`prepared`
// false), or that archive as the first replace run leaves it when it
// changes nothing but does the bootstrap (`prepared` true). Made once per
// codec.
const std::string& SharedArchive(CodecKind codec, bool prepared) {
  static std::map<std::pair<int, bool>, std::string> cache;
  const auto key = std::make_pair(static_cast<int>(codec), prepared);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  TempDir dir;
  for (const auto& [name, content] : BaseFiles()) dir.WriteFile("base/" + name, content);
  const ToolRun created = RunTool(Args({"-c"}, codec, {"base", "base.zra"}), dir.path());
  EXPECT_EQ(created.exit_status, 0) << created.out;
  if (prepared) {
    // A run that changes nothing writes nothing, so the bootstrap comes
    // with a patch of zz/last.bin in place (stored raw: its stored bytes
    // are its own, their length unchanged, so the directory is as before);
    // then its old bytes are put back and its capacity pair taken out of
    // the table, which leaves the bootstrap's archive alone (the table is
    // stored data, outside the header digest).
    const std::string& last = BaseFiles().at("zz/last.bin");
    dir.WriteFile("prep/zz/last.bin", Altered(last));
    const ToolRun replaced = RunTool(Args({"-r"}, codec, {"prep", "base.zra"}), dir.path());
    EXPECT_EQ(replaced.exit_status, 0) << replaced.out;
    std::string bytes = ReadFileBytes(dir / "base.zra");
    const StoredArchive contents = ReadArchiveFile(dir / "base.zra");
    const StoredTable table = ReadStoredTable(contents, bytes);
    for (std::size_t i = 0; i < contents.directory.entries.size(); ++i) {
      if (contents.directory.NameOf(i) == "zz/last.bin") bytes.replace(contents.directory.entries[i].offset, last.size(), last);
    }
    bytes.replace(table.entry.offset, table.image.size(),
                  TableImage({.data_start = ReadTableFields(table.image).data_start, .zero_filler = true}));
    dir.WriteFile("base.zra", bytes);
    EXPECT_TRUE(HoldsReplaceInvariants(dir / "base.zra"));
  }
  return cache[key] = ReadFileBytes(dir / "base.zra");
}

// Whether the tool under test lists a file made by MakeUnreadableFile and
// then cannot open it. Asked of the tool itself (by a create run), since a
// build run through another layer may see the file differently: a Windows
// build under wine, for example, does not list a link into /sys.
bool ToolMeetsUnreadableSources() {
  static const bool meets = [] {
    TempDir dir;
    if (MakeUnreadableFile(dir / "probe/x").empty()) return false;
    const std::vector<std::string> lines = SplitLines(RunTool({"-c", "probe", "probe.zra"}, dir.path()).out);
    return std::find(lines.begin(), lines.end(), ListedSource("x", fs::file_size(dir / "probe/x"))) != lines.end() &&
           std::find(lines.begin(), lines.end(), "Error: Cannot open input file \"" + ToolPath("probe", "x") + "\"") != lines.end();
  }();
  return meets;
}

class ReplaceE2E;

// A run that must be refused: how the archive is made, the sources, and the
// lines printed after "Creating indexes" (the error line last).
struct RefusalCase {
  const char* label;
  std::function<void(ReplaceE2E&)> arrange;  // writes a.zra
  Files sources;
  std::set<std::string> unreadable;  // sources that cannot be opened
  std::vector<std::string> body;
};

class ReplaceE2E : public ::testing::TestWithParam<Codec> {
 public:
  CodecKind codec() const { return GetParam().kind; }

  // --- the archive, a.zra in the test's directory

  void UseArchive(const std::string& bytes) const { dir_.WriteFile("a.zra", bytes); }
  void UseCreated() const { UseArchive(SharedArchive(codec(), false)); }
  void UsePrepared() const { UseArchive(SharedArchive(codec(), true)); }
  // A fresh archive: the undo history of the one it takes the place of goes.
  BuiltArchive UseBuilt(ArchiveRecipe recipe) const {
    recipe.codec = codec();
    fs::remove(dir_ / "a.zra-undo");
    return WriteArchive(dir_ / "a.zra", recipe);
  }
  std::string Bytes() const { return ReadFileBytes(dir_ / "a.zra"); }
  std::uint64_t Length() const { return fs::file_size(dir_ / "a.zra"); }
  StoredArchive Contents() const { return ReadArchiveFile(dir_ / "a.zra"); }
  TableFields Table() const { return ReadTableFields(ReadStoredTable(Contents(), Bytes()).image); }
  StoredEntry Entry(const StoredArchive& contents, const std::string& name) const {
    for (std::size_t i = 0; i < contents.directory.entries.size(); ++i) {
      if (contents.directory.NameOf(i) == name) return contents.directory.entries[i];
    }
    throw std::runtime_error("no entry " + name);
  }
  std::uint64_t OffsetOf(const std::string& name) const { return Entry(Contents(), name).offset; }
  std::uint64_t PayloadOf(const StoredArchive& contents, const std::string& name) const {
    const std::vector<std::uint64_t> lengths = PayloadLengths(contents);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      if (contents.directory.NameOf(i) == name) return lengths[i];
    }
    throw std::runtime_error("no entry " + name);
  }

  // --- the sources, below src/

  // Replaces the source tree with `files`; names listed in `unreadable` are
  // made unopenable (see ToolMeetsUnreadableSources).
  void UseSources(const Files& files, const std::set<std::string>& unreadable = {}) {
    fs::remove_all(dir_ / "src");
    listed_.clear();
    for (const auto& [name, content] : files) {
      dir_.WriteFile("src/" + name, content);
      listed_[name] = content.size();
    }
    for (const std::string& name : unreadable) {
      ASSERT_FALSE(MakeUnreadableFile(dir_ / ("src/" + name)).empty()) << name;
      listed_[name] = fs::file_size(dir_ / ("src/" + name));
    }
  }

  ToolRun Replace() const { return RunTool(Args({"-r"}, codec(), {"src", "a.zra"}), dir_.path()); }

  // What a run prints: the fixed opening, the sources listed, the index line,
  // then `body`; `unchanged` names the listed sources that equal their
  // entries (counted in the summary, never patched).
  std::vector<std::string> Text(const std::vector<std::string>& body,
                                const std::set<std::string>& unchanged = {}) const {
    std::vector<std::string> lines = {"Reading file structure...", "Reading directory structure"};
    for (const auto& [name, size] : listed_) lines.push_back(ListedSource(name, size));
    lines.push_back("Creating indexes");
    lines.insert(lines.end(), body.begin(), body.end());
    if (!body.empty() && body.back() == "Done!") {
      // The summary before "Done!": the sources the body patches and moves,
      // and each listed source that it does not patch.
      std::set<std::string> patched;
      std::size_t moved = 0;
      for (const std::string& line : body) {
        if (line.rfind("Patching ", 0) == 0) patched.insert(line.substr(9, line.rfind(' ') - 9));
        if (line.rfind("Not enough space", 0) == 0) ++moved;
      }
      std::vector<std::string> summary;
      std::size_t sources = 0;
      for (const auto& [name, size] : listed_) {
        if (name == "zra_extra.bin") continue;
        ++sources;
        if (patched.count(name) == 0 && unchanged.count(name) == 0) summary.push_back("Not in the archive: " + name);
      }
      summary.insert(summary.begin(),
                     "Replaced " + std::to_string(patched.size()) + " of " + std::to_string(sources) +
                         (sources == 1 ? " file (" : " files (") + std::to_string(patched.size() - moved) +
                         " in place, " + std::to_string(moved) + " moved to the end" +
                         (unchanged.empty() ? "" : ", " + std::to_string(unchanged.size()) + " unchanged") + ")" +
                         (patched.empty() ? "; the archive was not written" : ""));
      lines.insert(lines.end() - 1, summary.begin(), summary.end());
    }
    return lines;
  }

  // --- unpack

  // Unpacks a.zra with the run's codec into a fresh directory and expects
  // exactly `files` there (the capacity table is not unpacked). The archive
  // must hold every invariant as well, the digest of its header region in
  // its last 16 bytes among them: a run that writes only the changed bytes
  // of the region computes that digest from parts of it.
  void ExpectUnpacksTo(const Files& files) {
    EXPECT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra"));
    const std::string out = "out" + std::to_string(++unpacks_);
    const ToolRun run = RunTool(Args({"-u"}, codec(), {"a.zra", out}), dir_.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    Files found;
    for (const auto& item : fs::recursive_directory_iterator(dir_ / out)) {
      if (item.is_regular_file()) {
        found[fs::relative(item.path(), dir_ / out).generic_string()] = ReadFileBytes(item.path());
      }
    }
    std::set<std::string> expected_names, found_names;
    for (const auto& [name, content] : files) expected_names.insert(name);
    for (const auto& [name, content] : found) found_names.insert(name);
    ASSERT_EQ(found_names, expected_names);
    for (const auto& [name, content] : files) {
      // Compared whole, reported briefly: the contents run to megabytes.
      EXPECT_TRUE(found[name] == content) << name << ": unpacked contents differ (" << found[name].size()
                                          << " bytes, expected " << content.size() << ")";
    }
    fs::remove_all(dir_ / out);
  }

  // The base tree with some files replaced.
  static Files BaseWith(const Files& changes) {
    Files files = BaseFiles();
    for (const auto& [name, content] : changes) files[name] = content;
    return files;
  }

  // A crafted archive whose first entry is a capacity table, so no bootstrap
  // runs; `gap` bytes lie between the directory and the first payload.
  BuiltArchive UseTableArchive(const std::string& table_image, std::vector<EntryRecipe> entries,
                               std::size_t gap = 0) const {
    entries.insert(entries.begin(), StoredFile("zra_extra.bin", table_image));
    BuiltArchive built = UseBuilt({.entries = entries, .gap_before_data = gap});
    for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(built.codes.at(k), 0) << "the table must be stored raw";
    return built;
  }

  // Runs every case on a fresh archive: exit status 1, the exact lines, and
  // the archive unchanged.
  void ExpectRefused(const std::vector<RefusalCase>& cases);

  TempDir dir_;
  std::map<std::string, std::uint64_t> listed_;
  int unpacks_ = 0;
};

INSTANTIATE_TEST_SUITE_P(, ReplaceE2E, ::testing::Values(Codec{"Zlib", CodecKind::Zlib}, Codec{"Lz4", CodecKind::Lz4}),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The first run: moving the leading files to the end and adding the table.

struct BootstrapCase {
  const char* label;
  ArchiveRecipe archive;
  // Moved entries and their new offsets, counted from where appending
  // begins: the old length - 16, or the old length when a payload reaches
  // into the last 16 bytes (they are then kept and 16 bytes of room added).
  std::vector<std::pair<std::string, std::uint64_t>> moved;
  std::uint64_t freed;
  std::string data_start_from;  // the entry whose (unchanged) offset is data_start
  bool payload_in_last_16_bytes = false;
};

std::vector<BootstrapCase> BootstrapCases() {
  const std::string four = RandomBytes(4 * kMiB, 11);
  const std::string five = RandomBytes(5 * kMiB, 12);
  return {
      {"FourEntriesOf4MiBMoveThree",
       {.entries = {StoredFile("a", four), StoredFile("b", RandomBytes(4 * kMiB, 13)),
                    StoredFile("c", RandomBytes(4 * kMiB, 14)), StoredFile("d", RandomBytes(4 * kMiB, 15))}},
       {{"a", 0}, {"b", 4 * kMiB}, {"c", 8 * kMiB}},
       12582912,
       "d"},
      {"ExactlyTenMiBAtAnEntryBoundaryStops",
       {.entries = {StoredFile("a", five), StoredFile("b", RandomBytes(5 * kMiB, 16)),
                    StoredFile("c", RandomBytes(1000, 17)), StoredFile("d", RandomBytes(2000, 18))}},
       {{"a", 0}, {"b", 5 * kMiB}},
       10485760,
       "c"},
      // Entries that are not present are neither moved nor counted; an empty
      // one takes the position reached; data_start skips not-present entries.
      {"MissingAndEmptyEntriesAmongTheMoved",
       {.entries = {MissingFile("m0", 3000), StoredFile("a", four), StoredFile("e", ""), MissingFile("m1", 70000),
                    StoredFile("b", RandomBytes(4 * kMiB, 19)), StoredFile("c", RandomBytes(2 * kMiB, 20)),
                    MissingFile("m2", 1), StoredFile("d", RandomBytes(1000, 21))}},
       {{"a", 0}, {"e", 4 * kMiB}, {"b", 4 * kMiB}, {"c", 8 * kMiB}},
       10485760,
       "d"},
      // Without a trailing digest, the first entry's payload (laid last)
      // reaches into the 16 bytes that appending would overwrite.
      {"MovedPayloadReachingTheLast16Bytes",
       {.entries = {StoredFile("a", five), StoredFile("b", RandomBytes(5 * kMiB, 22)),
                    StoredFile("c", RandomBytes(1000, 23))},
        .gap_before_data = 200,
        .payloads_reversed = true,
        .without_header_digest = true},
       {{"a", 0}, {"b", 5 * kMiB}},
       10485760,
       "c",
       true},
      // The same with an entry that stays in place lying last: its last 16
      // bytes must survive the moves and the final digest.
      {"UnmovedPayloadReachingTheLast16Bytes",
       {.entries = {StoredFile("a", five), StoredFile("b", RandomBytes(5 * kMiB, 24)),
                    StoredFile("c", RandomBytes(1000, 25))},
        .without_header_digest = true},
       {{"a", 0}, {"b", 5 * kMiB}},
       10485760,
       "c",
       true},
  };
}

TEST_P(ReplaceE2E, BootstrapMovesTheLeadingEntriesAndAddsTheTable) {
  for (const BootstrapCase& c : BootstrapCases()) {
    SCOPED_TRACE(c.label);
    const BuiltArchive built = UseBuilt(c.archive);
    const std::vector<EntryRecipe>& entries = c.archive.entries;
    const StoredArchive before = Contents();
    const std::uint64_t old_length = built.bytes.size();
    const std::uint64_t base = c.payload_in_last_16_bytes ? old_length : old_length - 16;
    // A run must patch something: the entry that stays in place at
    // data_start gets other bytes of its size, in place.
    std::string changed;
    for (const EntryRecipe& entry : entries) {
      if (entry.name == c.data_start_from) changed = Altered(entry.content);
    }
    UseSources({{c.data_start_from, changed}});
    const std::uint64_t kept_at = Entry(before, c.data_start_from).offset;

    const ToolRun run = Replace();
    EXPECT_TRUE(PrintedExactly(
        run, Text({kNotFound, Freed(c.freed, base + c.freed), Patching(c.data_start_from, kept_at), "Done!"}), 0));
    EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
    EXPECT_EQ(Length(), base + c.freed + kTableBytes + 16);

    const StoredArchive after = Contents();
    ASSERT_EQ(after.directory.entries.size(), entries.size() + 1);
    std::map<std::string, std::uint64_t> moved(c.moved.begin(), c.moved.end());
    Files files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      const auto found = moved.find(name);
      const std::uint64_t expected =
          found != moved.end() ? base + found->second : before.directory.entries[i].offset;
      EXPECT_EQ(after.directory.entries[i].offset, expected) << name;
      EXPECT_EQ(after.directory.entries[i].size, before.directory.entries[i].size) << name;
      if (entries[i].present) files[name] = name == c.data_start_from ? changed : entries[i].content;
    }
    EXPECT_EQ(after.directory.NameOf(entries.size()), "zra_extra.bin");
    EXPECT_EQ(after.directory.entries.back().offset, base + c.freed);

    // A new table: magic, version 1, data_start and the pair of the entry
    // patched in place, zeros everywhere else.
    const std::string image = ReadStoredTable(after, Bytes()).image;
    EXPECT_TRUE(image == TableImage({.pairs = {{kept_at, PayloadOf(before, c.data_start_from)}},
                                     .data_start = kept_at,
                                     .zero_filler = true}))
        << "fields: magic " << ReadTableFields(image).magic << ", data_start 0x"
        << Hex(ReadTableFields(image).data_start);
    ExpectUnpacksTo(files);
  }
}

// Arrangements for the refusal tables.
std::function<void(ReplaceE2E&)> Built(std::vector<EntryRecipe> entries) {
  return [entries](ReplaceE2E& t) { t.UseBuilt({.entries = entries}); };
}
std::function<void(ReplaceE2E&)> WithTable(std::string image, std::vector<EntryRecipe> entries, std::size_t gap = 0) {
  return [image, entries, gap](ReplaceE2E& t) { t.UseTableArchive(image, entries, gap); };
}
std::function<void(ReplaceE2E&)> TableEntryHolding(std::string content) {
  return [content](ReplaceE2E& t) {
    t.UseBuilt({.entries = {StoredFile("zra_extra.bin", content), StoredFile("k.bin", RandomBytes(1000, 31))}});
  };
}
// k.bin's data begins 100 bytes into the table's, which every run rewrites.
std::function<void(ReplaceE2E&)> EntryInsideTheTable() {
  return [](ReplaceE2E& t) {
    std::vector<EntryRecipe> entries = {StoredFile("zra_extra.bin", TableImage({})), StoredFile("k.bin", RandomBytes(1000, 31))};
    entries[1].offset = t.UseBuilt({.entries = entries}).entries[0].offset + 100;
    t.UseBuilt({.entries = entries});
  };
}
std::vector<EntryRecipe> ThreeOf4MiB() {
  return {StoredFile("a", RandomBytes(4 * kMiB, 33)), StoredFile("b", RandomBytes(4 * kMiB, 35)),
          StoredFile("c", RandomBytes(4 * kMiB, 36))};
}
std::vector<EntryRecipe> TwoOf5MiB() {
  return {StoredFile("a", RandomBytes(5 * kMiB, 34)), StoredFile("b", RandomBytes(5 * kMiB, 37))};
}

// A first run on an archive that has no entry with data behind the 10 MiB
// it moves (less than 10 MiB in all, or nothing left behind it) moves all
// the data there is, and the table records where the moved data begins.
TEST_P(ReplaceE2E, FirstRunWithNothingLeftBehindMovesAllTheData) {
  std::vector<EntryRecipe> missing_behind = TwoOf5MiB();
  missing_behind.push_back(MissingFile("m", 1000));
  const std::vector<std::pair<const char*, std::vector<EntryRecipe>>> cases = {
      {"three of 4 MiB", ThreeOf4MiB()},
      {"exactly 10 MiB", TwoOf5MiB()},
      {"a missing entry behind", missing_behind},
      {"one small file", {StoredFile("a", RandomBytes(300, 61))}},
      // The new directory reaches past the old end: the data begins behind it.
      {"one tiny file", {StoredFile("a", "tiny")}},
  };
  for (const auto& [label, entries] : cases) {
    SCOPED_TRACE(label);
    const std::uint64_t old_length = UseBuilt({.entries = entries}).bytes.size();
    const std::string a = RandomBytes(100, 38);
    UseSources({{"a", a}});
    const ToolRun run = Replace();
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::vector<std::string> lines = SplitLines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kNotFound), lines.end()) << run.out;
    EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
    const ToolRun test = RunTool(Args({"-t"}, codec(), {"a.zra"}), dir_.path());
    EXPECT_EQ(test.exit_status, 0) << test.out;
    // Every entry with data lies behind the old end and the new directory,
    // and data_start between the directory and the first of them (a patch
    // may move an entry on from where the moved data began).
    const StoredArchive after = Contents();
    std::uint64_t lowest = Length();
    for (const StoredEntry& entry : after.directory.entries) {
      if (entry.offset != kNotPresent) lowest = std::min(lowest, entry.offset);
    }
    EXPECT_GE(lowest, std::max<std::uint64_t>(old_length - 16, after.header.header_size));
    EXPECT_GE(Table().data_start, after.header.header_size);
    EXPECT_LE(Table().data_start, lowest);
    Files files;
    for (const EntryRecipe& entry : entries) {
      if (entry.present) files[entry.name] = entry.content;
    }
    files["a"] = a;
    ExpectUnpacksTo(files);
  }
}

void ReplaceE2E::ExpectRefused(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange(*this);
    const std::string before = Bytes();
    UseSources(c.sources, c.unreadable);
    ASSERT_FALSE(HasFatalFailure());
    const ToolRun run = Replace();
    EXPECT_TRUE(PrintedExactly(run, Text(c.body), 1));
    EXPECT_TRUE(Bytes() == before) << "the refused run changed the archive";
  }
}

// Every refusal comes before the first write and leaves the archive byte for
// byte as it was; what is printed before it follows the fixed order of the
// checks: table load, bootstrap plan, opening the matching sources, room
// for the directory; the "not found" line comes only once they all pass.
TEST_P(ReplaceE2E, RefusedRunsLeaveTheArchiveUntouched) {
  const EntryRecipe k = StoredFile("k.bin", RandomBytes(1000, 31));
  const Files k_source = {{"k.bin", RandomBytes(500, 32)}};
  const Files a_source = {{"a", RandomBytes(100, 38)}};
  ExpectRefused({
      // A first run that goes no further than its checks says nothing of
      // the table it would add.
      {"NoEntries", Built({}), a_source, {}, {"Error: Nothing to replace: no file of \"src\" is in the archive"}},

      // Loading the table: size, then magic, then version, then pair_count.
      {"TableOneByteLonger", TableEntryHolding(RandomBytes(kTableBytes + 1, 39)), k_source, {}, {kSizeMismatch}},
      {"TableOneByteShorter", TableEntryHolding(RandomBytes(kTableBytes - 1, 40)), k_source, {}, {kSizeMismatch}},
      {"MagicInLowerCase", WithTable(TableImage({.magic = "zrae"}), {k}), k_source, {}, {kInvalidTable}},
      {"MagicWithOneLetterInLowerCase", WithTable(TableImage({.magic = "ZRAe"}), {k}), k_source, {}, {kInvalidTable}},
      {"Version0", WithTable(TableImage({.version = 0}), {k}), k_source, {}, {kBadVersion}},
      {"Version2", WithTable(TableImage({.version = 2}), {k}), k_source, {}, {kBadVersion}},
      {"PairCountPastTheRoom", WithTable(TableImage({.pair_count = kTablePairRoom + 1}), {k}), k_source, {},
       {kInvalidTable}},
      {"MagicCheckedBeforeVersion", WithTable(TableImage({.magic = "zrae", .version = 2}), {k}), k_source, {},
       {kInvalidTable}},
      {"VersionCheckedBeforePairCount", WithTable(TableImage({.version = 0, .pair_count = kTablePairRoom + 1}), {k}),
       k_source, {}, {kBadVersion}},
      // The table is read raw from its offset whatever its codes say; stored
      // compressed, the bytes there are not the magic.
      {"TableStoredCompressed", TableEntryHolding(TableImage({.zero_filler = true})), k_source, {}, {kInvalidTable}},
      // Only the first entry of that name is the table.
      {"FirstTableEntryCounts",
       Built({StoredFile("zra_extra.bin", RandomBytes(1000, 41)), StoredFile("zra_extra.bin", TableImage({})), k}),
       k_source, {}, {kSizeMismatch}},

      // Data inside the table's would be lost to the table's rewrite.
      {"EntryDataInsideTheTable", EntryInsideTheTable(), k_source, {},
       {"Error: Entry \"k.bin\" overlaps the data of \"zra_extra.bin\""}},

      // One more block makes the directory 2 bytes longer; 1 byte lies free.
      {"DirectoryWouldReachTheFirstPayload", WithTable(TableImage({}), {k}, 1), {{"k.bin", RandomBytes(70000, 42)}},
       {}, {kNoRoom}},
  });
}

// A matching source that cannot be opened refuses the run before its first
// write: before the bootstrap moves anything and before any file is patched
// in place. Its place in the order of checks: after the table and the
// bootstrap plan, before the room for the directory.
TEST_P(ReplaceE2E, UnopenableMatchingSourceRefusesBeforeAnyWrite) {
  if (!ToolMeetsUnreadableSources()) GTEST_SKIP() << "no way to make a source the tool lists but cannot open";
  const EntryRecipe k = StoredFile("k.bin", RandomBytes(1000, 31));
  const Files rand_source = {{"data/rand.bin", RandomBytes(1000, 43)}};
  ExpectRefused({
      {"BeforeTheBootstrapWrites", [](ReplaceE2E& t) { t.UseCreated(); }, rand_source, {"zz/last.bin"},
       {CannotOpen("zz/last.bin")}},
      // The first one in patch order is reported.
      {"BeforeAnInPlacePatch", [](ReplaceE2E& t) { t.UsePrepared(); }, rand_source, {"data/z.bin", "zz/last.bin"},
       {CannotOpen("data/z.bin")}},
      {"AfterTheTableChecks", WithTable(TableImage({.version = 2}), {k}), {}, {"k.bin"}, {kBadVersion}},
      {"AfterTheBootstrapPlan", Built(ThreeOf4MiB()), {}, {"a"}, {CannotOpen("a")}},
      {"BeforeTheRoomForTheDirectory", WithTable(TableImage({}), {StoredFile("j.bin", RandomBytes(1000, 44)), k}),
       {{"j.bin", RandomBytes(70000, 45)}}, {"k.bin"}, {CannotOpen("k.bin")}},
  });
}

// A created archive: the first run bootstraps and patches; the next run finds
// the table, does no bootstrap, and with nothing to patch writes back the
// same bytes.
TEST_P(ReplaceE2E, FirstRunBootstrapsACreatedArchiveAndTheNextFindsTheTable) {
  UseCreated();
  const std::uint64_t old_length = Length();
  const StoredArchive before = Contents();
  const std::string last = RandomBytes(600, 50);
  UseSources({{"zz/last.bin", last}});

  const std::uint64_t table_offset = old_length - 16 + 10 * kMiB;
  ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(
      run, Text({kNotFound, Freed(10485760, table_offset), Patching("zz/last.bin", Entry(before, "zz/last.bin").offset),
                 "Done!"}),
      0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("0pad/a.bin"), old_length - 16);
  EXPECT_EQ(OffsetOf("0pad/b.bin"), old_length - 16 + 5 * kMiB);
  EXPECT_EQ(OffsetOf("zra_extra.bin"), table_offset);
  EXPECT_EQ(OffsetOf("data/rand.bin"), Entry(before, "data/rand.bin").offset);
  const TableFields table = Table();
  EXPECT_EQ(table.data_start, Entry(before, "data/empty.bin").offset);
  EXPECT_EQ(table.pairs, (std::vector<CapacityPair>{{Entry(before, "zz/last.bin").offset, 1000}}));
  ExpectUnpacksTo(BaseWith({{"zz/last.bin", last}}));

  // A run that would patch nothing is refused and changes nothing: a
  // source directory that does not exist, and one whose files the archive
  // does not hold.
  const std::string after_first = Bytes();
  fs::remove_all(dir_ / "src");
  listed_.clear();
  run = Replace();
  EXPECT_TRUE(PrintedExactly(run, {"Error: Input directory \"src\" does not exist or is not a directory"}, 1));
  EXPECT_TRUE(Bytes() == after_first) << "a refused run changed the archive";
  UseSources({{"not/in/the/archive.txt", "x"}});
  run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({"Error: Nothing to replace: no file of \"src\" is in the archive"}), 1));
  EXPECT_TRUE(Bytes() == after_first) << "a refused run changed the archive";
}

// ---------------------------------------------------------------------------
// Patching: in place when the payload fits its room, otherwise moved.

struct FitCase {
  const char* label;
  std::size_t size;  // new size of data/rand.bin (200,000 bytes, stored raw)
  bool moves;
};

TEST_P(ReplaceE2E, WritesInPlaceWhenTheNewPayloadFitsAndMovesAtOneByteMore) {
  const FitCase cases[] = {{"Shorter", 150000, false}, {"Equal", 200000, false}, {"OneByteMore", 200001, true}};
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.label);
    UsePrepared();
    const StoredArchive before = Contents();
    const std::uint64_t old_length = Length();
    const std::uint64_t old_offset = Entry(before, "data/rand.bin").offset;
    const std::string content = RandomBytes(c.size, 51);
    // A source that matches no entry is listed, and nothing else happens to it.
    UseSources({{"data/rand.bin", content}, {"new/extra.bin", RandomBytes(300, 52)}});

    const ToolRun run = Replace();
    std::vector<std::string> body = {Patching("data/rand.bin", old_offset)};
    if (c.moves) body.push_back(Relocated(old_length - 16));
    body.push_back("Done!");
    EXPECT_TRUE(PrintedExactly(run, Text(body), 0));
    EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));

    const StoredEntry entry = Entry(Contents(), "data/rand.bin");
    EXPECT_EQ(entry.size, c.size);
    if (c.moves) {
      const std::uint64_t moved_to = old_length - 16;
      EXPECT_EQ(entry.offset, moved_to);
      EXPECT_EQ(Length(), old_length + c.size + kSpareRoom);
      EXPECT_TRUE(AllZero(Bytes(), moved_to + c.size, kSpareRoom)) << "spare room behind the moved file";
      EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{moved_to, c.size + kSpareRoom}}));
    } else {
      EXPECT_EQ(entry.offset, old_offset);
      EXPECT_EQ(Length(), old_length);
      // The pair records the old room, also when the new payload is shorter.
      EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{old_offset, 200000}}));
    }
    ExpectUnpacksTo(BaseWith({{"data/rand.bin", content}}));
  }
}

// A file written shorter in place keeps its old room: the next run fits the
// old length there again although the payload it finds is shorter.
TEST_P(ReplaceE2E, ShorterFileKeepsItsRoomForTheNextRun) {
  UsePrepared();
  const std::uint64_t offset = OffsetOf("data/rand.bin");
  const std::uint64_t length = Length();
  UseSources({{"data/rand.bin", RandomBytes(1000, 53)}});
  ASSERT_EQ(Replace().exit_status, 0);

  const std::string content = RandomBytes(200000, 54);
  UseSources({{"data/rand.bin", content}});
  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", offset), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("data/rand.bin"), offset);
  EXPECT_EQ(Length(), length);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{offset, 200000}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", content}}));
}

// A moved file's slot is its payload plus 131,072 bytes: the next run writes
// up to that much in place; one byte more moves it again, and it takes its
// pair along.
TEST_P(ReplaceE2E, MovedFileFitsItsPayloadPlusSpareRoomInTheNextRun) {
  UsePrepared();
  UseSources({{"data/rand.bin", RandomBytes(200001, 55)}});
  ASSERT_EQ(Replace().exit_status, 0);
  const std::uint64_t moved_to = OffsetOf("data/rand.bin");
  const std::uint64_t length = Length();
  const std::uint64_t slot = 200001 + kSpareRoom;

  std::string content = RandomBytes(slot, 56);
  UseSources({{"data/rand.bin", content}});
  ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", moved_to), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("data/rand.bin"), moved_to);
  EXPECT_EQ(Length(), length);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{moved_to, slot}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", content}}));

  content = RandomBytes(slot + 1, 57);
  UseSources({{"data/rand.bin", content}});
  run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", moved_to), Relocated(length - 16), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("data/rand.bin"), length - 16);
  EXPECT_EQ(Length(), length + slot + 1 + kSpareRoom);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{length - 16, slot + 1 + kSpareRoom}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", content}}));
}

// Two files moved in one run lie back to back: the second starts where the
// first one's placeholder was. The second is compressible, so its payload
// is the codec's.
TEST_P(ReplaceE2E, TwoMovesInOneRunLieBackToBack) {
  UsePrepared();
  const StoredArchive before = Contents();
  const std::uint64_t old_length = Length();
  const std::string rand = RandomBytes(250000, 58);
  const std::string text = TextBytes(3000000, 59);
  UseSources({{"data/rand.bin", rand}, {"data/text.txt", text}});

  const std::uint64_t first = old_length - 16;
  const std::uint64_t second = first + rand.size() + kSpareRoom;
  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run,
                             Text({Patching("data/rand.bin", Entry(before, "data/rand.bin").offset), Relocated(first),
                                   Patching("data/text.txt", Entry(before, "data/text.txt").offset), Relocated(second),
                                   "Done!"}),
                             0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  const StoredArchive after = Contents();
  EXPECT_EQ(Entry(after, "data/rand.bin").offset, first);
  EXPECT_EQ(Entry(after, "data/text.txt").offset, second);
  const std::uint64_t text_payload = PayloadOf(after, "data/text.txt");
  EXPECT_LT(text_payload, text.size() / 4) << "the text should have been compressed";
  EXPECT_EQ(Length(), second + text_payload + kSpareRoom + 16);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{first, rand.size() + kSpareRoom},
                                                      {second, text_payload + kSpareRoom}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", rand}, {"data/text.txt", text}}));
}

// An entry whose data is not in the archive is appended at the end.
TEST_P(ReplaceE2E, NotPresentEntryIsAppended) {
  const std::string k = RandomBytes(1000, 60);
  UseTableArchive(TableImage({}), {MissingFile("m.bin", 5000), StoredFile("k.bin", k)}, 64);
  const std::uint64_t old_length = Length();
  const std::string text = TextBytes(300000, 61);
  UseSources({{"m.bin", text}});

  const ToolRun run = Replace();
  EXPECT_TRUE(
      PrintedExactly(run, Text({Patching("m.bin", kNotPresent), Relocated(old_length - 16), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  const StoredArchive after = Contents();
  const StoredEntry m = Entry(after, "m.bin");
  EXPECT_EQ(m.offset, old_length - 16);
  EXPECT_EQ(m.size, text.size());
  const std::uint64_t payload = PayloadOf(after, "m.bin");
  EXPECT_EQ(Length(), old_length + payload + kSpareRoom);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{old_length - 16, payload + kSpareRoom}}));
  ExpectUnpacksTo({{"m.bin", text}, {"k.bin", k}});
}

// An empty source empties a non-empty entry in place; the entries behind it
// own their codes 4 places earlier and the directory is 8 bytes shorter.
TEST_P(ReplaceE2E, EmptySourceEmptiesANonEmptyEntryInPlace) {
  UsePrepared();
  const StoredArchive before = Contents();
  const std::uint64_t offset = Entry(before, "data/rand.bin").offset;
  const std::uint64_t length = Length();
  UseSources({{"data/rand.bin", ""}});

  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", offset), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  const StoredArchive after = Contents();
  EXPECT_EQ(Entry(after, "data/rand.bin").size, 0u);
  EXPECT_EQ(Entry(after, "data/rand.bin").offset, offset);
  EXPECT_EQ(after.header.header_size, before.header.header_size - 8);
  for (const char* name : {"data/text.txt", "data/z.bin", "zz/last.bin", "zra_extra.bin"}) {
    EXPECT_EQ(Entry(after, name).first_block, Entry(before, name).first_block - 4) << name;
  }
  EXPECT_EQ(Length(), length);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{offset, 200000}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", ""}}));
}

// ---------------------------------------------------------------------------
// Rooms that must not be written into: the directory's growth, the table,
// shared offsets, full tables and capacity pairs or payloads that reach into
// other data.

// The directory may grow up to the first payload still in use, not past it.
TEST_P(ReplaceE2E, DirectoryMayGrowUpToTheFirstPayload) {
  const std::string k = RandomBytes(1000, 62);
  UseTableArchive(TableImage({}), {StoredFile("k.bin", k)}, 2);
  const std::uint64_t table_offset = OffsetOf("zra_extra.bin");
  const std::uint64_t old_length = Length();
  const std::string content = RandomBytes(70000, 63);
  UseSources({{"k.bin", content}});

  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("k.bin", table_offset + kTableBytes), Relocated(old_length - 16),
                                        "Done!"}),
                             0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(Contents().header.header_size, table_offset);
  ExpectUnpacksTo({{"k.bin", content}});
}

// A top-level zra_extra.bin source would be written over by the table: it
// is skipped in its place in the patch order, and the table stays intact.
TEST_P(ReplaceE2E, TopLevelTableNameSourceIsSkipped) {
  UsePrepared();
  const StoredArchive before = Contents();
  const std::string rand = RandomBytes(1000, 64);
  const std::string last = RandomBytes(500, 65);
  UseSources({{"data/rand.bin", rand}, {"zra_extra.bin", RandomBytes(5000, 66)}, {"zz/last.bin", last}});

  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run,
                             Text({Patching("data/rand.bin", Entry(before, "data/rand.bin").offset), kSkipped,
                                   Patching("zz/last.bin", Entry(before, "zz/last.bin").offset), "Done!"}),
                             0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  const StoredArchive after = Contents();
  EXPECT_EQ(Entry(after, "zra_extra.bin").offset, Entry(before, "zra_extra.bin").offset);
  EXPECT_EQ(Entry(after, "zra_extra.bin").size, kTableBytes);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{Entry(before, "data/rand.bin").offset, 200000},
                                                      {Entry(before, "zz/last.bin").offset, 1000}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", rand}, {"zz/last.bin", last}}));
}

// data/empty.bin begins where data/rand.bin's data does. Once rand.bin has a
// pair there, patching the empty entry must not take that room (it would
// overwrite rand.bin) nor its pair: it moves and gets a pair of its own.
TEST_P(ReplaceE2E, EmptyEntrySharingAnOffsetNeverOverwritesItsNeighbour) {
  UsePrepared();
  const std::uint64_t shared = OffsetOf("data/rand.bin");
  ASSERT_EQ(OffsetOf("data/empty.bin"), shared);
  const std::string rand = RandomBytes(100000, 67);
  UseSources({{"data/rand.bin", rand}});
  ASSERT_EQ(Replace().exit_status, 0);
  ASSERT_EQ(Table().pairs, (std::vector<CapacityPair>{{shared, 200000}}));

  const std::uint64_t length = Length();
  const std::string empty_now = RandomBytes(5000, 68);
  UseSources({{"data/empty.bin", empty_now}});
  ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/empty.bin", shared), Relocated(length - 16), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("data/empty.bin"), length - 16);
  EXPECT_EQ(Table().pairs,
            (std::vector<CapacityPair>{{shared, 200000}, {length - 16, empty_now.size() + kSpareRoom}}));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", rand}, {"data/empty.bin", empty_now}}));

  // rand.bin still has its whole room.
  const std::string rand_full = RandomBytes(200000, 69);
  UseSources({{"data/rand.bin", rand_full}});
  run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", shared), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_EQ(OffsetOf("data/rand.bin"), shared);
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", rand_full}, {"data/empty.bin", empty_now}}));
}

// An empty last entry lies 16 bytes before the end: given a non-empty
// source, the restart at the end begins at its own offset. That is a move
// (line, spare room, placeholder, pair), or the final digest would land on
// the last 16 bytes of the new payload.
TEST_P(ReplaceE2E, RestartAtTheEntrysOwnOffsetIsAMove) {
  const std::string k = RandomBytes(1000, 70);
  UseTableArchive(TableImage({}), {StoredFile("k.bin", k), StoredFile("z.bin", "")}, 64);
  const std::uint64_t old_length = Length();
  ASSERT_EQ(OffsetOf("z.bin"), old_length - 16);
  const std::string text = TextBytes(200000, 71);
  UseSources({{"z.bin", text}});

  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("z.bin", old_length - 16), Relocated(old_length - 16), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  const StoredArchive after = Contents();
  const std::uint64_t payload = PayloadOf(after, "z.bin");
  EXPECT_EQ(Length(), old_length + payload + kSpareRoom);
  EXPECT_TRUE(AllZero(Bytes(), old_length - 16 + payload, kSpareRoom)) << "spare room behind the moved file";
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{old_length - 16, payload + kSpareRoom}}));
  ExpectUnpacksTo({{"k.bin", k}, {"z.bin", text}});
}

// A full table records no more pairs and the run still succeeds; a slot
// without a pair then offers only its payload length.
TEST_P(ReplaceE2E, FullTableRecordsNothingMoreAndDoesNotFail) {
  const std::string image = TableImage({.pairs = UnreachablePairs(kTablePairRoom, 72)});
  UseTableArchive(image, {StoredFile("a.bin", RandomBytes(1000, 73)), StoredFile("b.bin", RandomBytes(70000, 74))},
                  64);
  const StoredArchive before = Contents();
  const std::uint64_t old_length = Length();
  const std::string a = RandomBytes(500, 75);
  const std::string b = RandomBytes(140000, 76);
  UseSources({{"a.bin", a}, {"b.bin", b}});

  // The table's whole image is saved: the history passes half the small
  // archive's size, and the run says so before its summary.
  const std::string large = "The undo history \"a.zra-undo\" is now ";
  ToolRun run = Replace();
  std::vector<std::string> lines = Text({Patching("a.bin", Entry(before, "a.bin").offset),
                                         Patching("b.bin", Entry(before, "b.bin").offset), Relocated(old_length - 16),
                                         "Done!"});
  std::vector<std::string> printed = SplitLines(run.out);
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[printed.size() - 3].rfind(large, 0), 0u) << printed[printed.size() - 3];
  lines.insert(lines.end() - 2, printed[printed.size() - 3]);
  EXPECT_TRUE(PrintedExactly(run, lines, 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  EXPECT_TRUE(ReadStoredTable(Contents(), Bytes()).image == image) << "the full table changed";
  ExpectUnpacksTo({{"a.bin", a}, {"b.bin", b}});

  // b.bin's new slot has no pair: one byte more than its payload moves it.
  const std::uint64_t moved_to = OffsetOf("b.bin");
  const std::uint64_t length = Length();
  const std::string b_longer = RandomBytes(140001, 77);
  UseSources({{"b.bin", b_longer}});
  run = Replace();
  lines = Text({Patching("b.bin", moved_to), Relocated(length - 16), "Done!"});
  printed = SplitLines(run.out);
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[printed.size() - 3].rfind(large, 0), 0u) << printed[printed.size() - 3];
  lines.insert(lines.end() - 2, printed[printed.size() - 3]);
  EXPECT_TRUE(PrintedExactly(run, lines, 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  ExpectUnpacksTo({{"a.bin", a}, {"b.bin", b_longer}});
}

// Sources that are not patched are not opened: one that matches no entry, or
// the skipped top-level zra_extra.bin, may be unopenable without refusing
// the run.
TEST_P(ReplaceE2E, UnopenableSourcesThatAreNotPatchedAreNotOpened) {
  UsePrepared();
  const std::uint64_t offset = OffsetOf("data/rand.bin");
  const std::string rand = RandomBytes(1000, 78);
  if (!ToolMeetsUnreadableSources()) GTEST_SKIP() << "no way to make a source the tool lists but cannot open";
  UseSources({{"data/rand.bin", rand}}, {"data/other.bin", "zra_extra.bin"});
  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("data/rand.bin", offset), kSkipped, "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", rand}}));
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// An empty file patched in place where its neighbour's data begins records
// no pair, so the neighbour's room is not hidden behind one of capacity 0.
TEST_P(ReplaceE2E, AnEmptyEntryKeepsNoRoomThatHidesItsNeighbours) {
  UsePrepared();
  const std::uint64_t shared = OffsetOf("data/rand.bin");
  ASSERT_EQ(OffsetOf("data/empty.bin"), shared);
  UseSources({{"data/empty.bin", ""}});
  ASSERT_EQ(Replace().exit_status, 0);
  EXPECT_TRUE(Table().pairs.empty());
  // The neighbour shrinks in place and keeps its old room of 200,000 bytes,
  // into which it grows back the run after.
  UseSources({{"data/rand.bin", RandomBytes(100000, 95)}});
  ASSERT_EQ(Replace().exit_status, 0);
  EXPECT_EQ(Table().pairs, (std::vector<CapacityPair>{{shared, 200000}}));
  const std::string grown = RandomBytes(200000, 96);
  UseSources({{"data/rand.bin", grown}});
  EXPECT_TRUE(PrintedExactly(Replace(), Text({Patching("data/rand.bin", shared), "Done!"}), 0));
  ExpectUnpacksTo(BaseWith({{"data/rand.bin", grown}}));
}

// Rooms that another tool's table, or a damaged one, claims: a pair counts
// only when its slot lies in the data area, clear of the last 16 bytes, of
// the table and of every other entry's data; an entry whose data reaches
// into another's has no room. Such a patch moves to the end, and every
// other entry keeps its bytes.
TEST_P(ReplaceE2E, RoomsThatReachIntoOtherDataAreNeverWrittenInPlace) {
  const std::string a = RandomBytes(10000, 81);
  const std::string b = RandomBytes(10000, 82);
  const std::string c = RandomBytes(10000, 83);
  const std::vector<EntryRecipe> entries = {StoredFile("a.bin", a), StoredFile("b.bin", b), StoredFile("c.bin", c)};
  // Where the entries lie (the table's size is fixed, so pairs move nothing).
  const BuiltArchive layout = UseTableArchive(TableImage({}), entries);
  const std::uint64_t oa = layout.entries[1].offset;
  const std::uint64_t oc = layout.entries[3].offset;
  struct Case {
    const char* label;
    std::vector<CapacityPair> pairs;
    std::string patched;
    std::size_t size;  // of the patch: more than its true room, within the claimed one
    std::vector<EntryRecipe> entries;
  };
  const std::vector<Case> cases = {
      {"PairCoversTheNextEntry", {{oa, 30000}}, "a.bin", 12000, entries},
      {"PairReachesIntoTheLastBytes", {{oc, 10010}}, "c.bin", 10005, entries},
      {"PairReachesPastTheEnd", {{oc, 1ull << 40}}, "c.bin", 12000, entries},
      {"FirstPairUntrustedSecondTrusted", {{oa, 30000}, {oa, 10000}}, "a.bin", 12000, entries},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const BuiltArchive built = UseTableArchive(TableImage({.pairs = k.pairs}), k.entries);
    std::uint64_t at = 0;
    Files expected;
    for (std::size_t i = 1; i < built.entries.size(); ++i) {
      expected[k.entries[i - 1].name] = k.entries[i - 1].content;
      if (k.entries[i - 1].name == k.patched) at = built.entries[i].offset;
    }
    const std::string fresh = RandomBytes(k.size, 84);
    expected[k.patched] = fresh;
    UseSources({{k.patched, fresh}});
    const std::uint64_t length = Length();
    const ToolRun run = Replace();
    // (With two pairs at one offset, the first that counts is the second,
    // whose room of 10,000 bytes is too small for the patch all the same.)
    EXPECT_TRUE(PrintedExactly(run, Text({Patching(k.patched, at), Relocated(length - 16), "Done!"}), 0));
    EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
    ExpectUnpacksTo(expected);
  }
}

TEST_P(ReplaceE2E, APairThatReachesIntoTheTableIsNeverWrittenInto) {
  const std::string a = RandomBytes(10000, 97);
  const std::string b = RandomBytes(10000, 98);
  // a.bin's data lies right before the table's.
  const BuiltArchive layout =
      UseBuilt({.entries = {StoredFile("a.bin", a), StoredFile("zra_extra.bin", TableImage({})), StoredFile("b.bin", b)}});
  const std::uint64_t oa = layout.entries[0].offset;
  ASSERT_EQ(layout.entries[1].offset, oa + a.size());
  UseBuilt({.entries = {StoredFile("a.bin", a), StoredFile("zra_extra.bin", TableImage({.pairs = {{oa, 15000}}})),
                        StoredFile("b.bin", b)}});
  const std::string fresh = RandomBytes(12000, 99);
  UseSources({{"a.bin", fresh}});
  const std::uint64_t length = Length();
  EXPECT_TRUE(PrintedExactly(Replace(), Text({Patching("a.bin", oa), Relocated(length - 16), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  ExpectUnpacksTo({{"a.bin", fresh}, {"b.bin", b}});
}

TEST_P(ReplaceE2E, AnEntryWhoseDataReachesIntoAnothersIsNeverWrittenInPlace) {
  const std::string c = RandomBytes(10000, 91);
  const BuiltArchive layout = UseTableArchive(TableImage({}), {StoredFile("c.bin", c), StoredFile("d.bin", "x")});
  // d.bin's one raw byte lies inside c.bin's data.
  std::vector<EntryRecipe> entries = {StoredFile("c.bin", c), StoredFile("d.bin", "x")};
  entries[1].offset = layout.entries[1].offset + 100;
  UseTableArchive(TableImage({}), entries);
  const std::string before = Bytes();
  const std::string fresh = RandomBytes(9000, 92);
  UseSources({{"c.bin", fresh}});
  const std::uint64_t length = Length();
  const ToolRun run = Replace();
  EXPECT_TRUE(PrintedExactly(run, Text({Patching("c.bin", layout.entries[1].offset), Relocated(length - 16), "Done!"}), 0));
  // c.bin's old bytes, which d.bin reads, are where they were.
  const std::string after = Bytes();
  EXPECT_TRUE(after.substr(layout.entries[1].offset, c.size()) == before.substr(layout.entries[1].offset, c.size()));
}

// ---------------------------------------------------------------------------
// Sources that equal their entries: compared, never written.

// A run writes only the sources that differ from their entries: no line, no
// capacity pair and no byte for the others, which the summary counts. A run
// whose matching sources all equal their entries writes nothing at all, not
// even a first run's table, and succeeds.
struct UnchangedCase {
  const char* label;
  bool prepared;  // else the created archive, which has no table yet
  Files sources;
  std::set<std::string> unchanged;
  std::vector<std::string> patched;  // in place, in this order
};

TEST_P(ReplaceE2E, SourcesThatEqualTheirEntriesAreNotWritten) {
  // z.bin's two blocks: the first the same, the last one byte apart.
  std::string z_late = BaseFiles().at("data/z.bin");
  z_late.back() = static_cast<char>(~z_late.back());
  const std::set<std::string> rest = {"0pad/a.bin", "0pad/b.bin", "data/empty.bin", "data/text.txt", "zz/last.bin"};
  std::set<std::string> all = rest;
  all.insert({"data/rand.bin", "data/z.bin"});
  const std::vector<UnchangedCase> cases = {
      {"SizeEqualSourcesThatDifferAtTheStartOrTheEnd", true,
       BaseWith({{"data/rand.bin", Altered(BaseFiles().at("data/rand.bin"))}, {"data/z.bin", z_late}}), rest,
       {"data/rand.bin", "data/z.bin"}},
      {"EveryFileUnchanged", true, BaseFiles(), all, {}},
      {"EveryFileUnchangedBeforeTheFirstRun", false, BaseFiles(), all, {}},
      // A source no entry has is still named; it makes the run no change.
      {"UnchangedBesideASourceNotInTheArchive", true,
       {{"data/text.txt", BaseFiles().at("data/text.txt")}, {"new/n.bin", "n"}},
       {"data/text.txt"},
       {}},
  };
  for (const UnchangedCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.prepared) {
      UsePrepared();
    } else {
      UseCreated();
    }
    const std::string before = Bytes();
    const StoredArchive contents = Contents();
    UseSources(c.sources);
    // What lies beside the archive (an earlier edit's undo history, say).
    const auto beside_archive = [&] {
      std::set<std::string> beside;
      for (const std::string& name : dir_.Listing()) {
        if (!name.starts_with("src/")) beside.insert(name);
      }
      return beside;
    };
    const std::set<std::string> beside_before = beside_archive();
    const std::string undo_before =
        std::filesystem::exists(dir_ / "a.zra-undo") ? ReadFileBytes(dir_ / "a.zra-undo") : std::string();
    std::vector<std::string> body;
    std::vector<CapacityPair> pairs;
    for (const std::string& name : c.patched) {
      body.push_back(Patching(name, Entry(contents, name).offset));
      pairs.push_back({Entry(contents, name).offset, PayloadOf(contents, name)});
    }
    body.push_back("Done!");
    EXPECT_TRUE(PrintedExactly(Replace(), Text(body, c.unchanged), 0));
    if (c.patched.empty()) {
      EXPECT_TRUE(Bytes() == before) << "the archive was written";
      // No journal, no temporary file, no step in the undo history.
      EXPECT_EQ(beside_archive(), beside_before);
      if (std::filesystem::exists(dir_ / "a.zra-undo")) {
        EXPECT_EQ(ReadFileBytes(dir_ / "a.zra-undo"), undo_before) << "the run recorded a step";
      }
    } else {
      EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
      EXPECT_EQ(Table().pairs, pairs);
      ExpectUnpacksTo(c.sources);
    }
  }
}

// An entry whose blocks do not decode counts as changed: a source of its
// size and of the bytes it had is written over it.
TEST_P(ReplaceE2E, ADamagedEntryIsWrittenOverByAnEqualSource) {
  UsePrepared();
  const StoredArchive contents = Contents();
  const StoredEntry text = Entry(contents, "data/text.txt");
  ASSERT_GT(PayloadOf(contents, "data/text.txt"), 1000u);
  std::string bytes = Bytes();
  bytes.replace(text.offset + 16, 600, std::string(600, '\xff'));
  UseArchive(bytes);
  UseSources({{"data/text.txt", BaseFiles().at("data/text.txt")}});
  EXPECT_TRUE(PrintedExactly(Replace(), Text({Patching("data/text.txt", text.offset), "Done!"}), 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  ExpectUnpacksTo(BaseFiles());
}

// Add counts the sources that equal their entries beside those it replaces
// and adds; run again on the same sources it has nothing left to write.
TEST_P(ReplaceE2E, AddLeavesSourcesThatEqualTheirEntries) {
  UsePrepared();
  const StoredArchive contents = Contents();
  const std::string z = Altered(BaseFiles().at("data/z.bin"));
  const std::string added = RandomBytes(1000, 100);
  UseSources({{"data/rand.bin", BaseFiles().at("data/rand.bin")}, {"data/z.bin", z}, {"new/n.bin", added}});
  const auto add = [&] { return RunTool(Args({"-a"}, codec(), {"src", "a.zra"}), dir_.path()); };
  std::vector<std::string> lines = Text({});
  lines.insert(lines.end(), {Patching("data/z.bin", Entry(contents, "data/z.bin").offset), "Adding new/n.bin",
                             "Replaced 1, added 1, 1 unchanged", "Done!"});
  EXPECT_TRUE(PrintedExactly(add(), lines, 0));
  EXPECT_TRUE(HoldsReplaceInvariants(dir_ / "a.zra"));
  ExpectUnpacksTo(BaseWith({{"data/z.bin", z}, {"new/n.bin", added}}));

  const std::string before = Bytes();
  lines = Text({});
  lines.insert(lines.end(), {"Replaced 0, added 0, 3 unchanged; the archive was not written", "Done!"});
  EXPECT_TRUE(PrintedExactly(add(), lines, 0));
  EXPECT_TRUE(Bytes() == before) << "the archive was written";
}

}  // namespace
}  // namespace zra::test

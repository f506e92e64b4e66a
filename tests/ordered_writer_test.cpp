// The unpack scheduler on its own: whichever way each entry is written
// (whole by a writer, decoded by a writer, handed over in chunks, by the
// calling thread in its turn), the files, the lines said in turn and a
// failure are those of one thread writing entry after entry, also when a
// writer meets a file that exists and the run falls back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/codec.hpp"
#include "archive/byte_source.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "fs/output_tree.hpp"
#include "fs/stored_path.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "pipeline/ordered_writer.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// Decodes through the files behind entries, as unpack does, and records
// what the writer asked for.
class RecordingSteps final : public WriterSteps {
 public:
  // Files above `caller_above` bytes are written by the calling thread.
  explicit RecordingSteps(std::uint64_t caller_above) : caller_above_(caller_above) {}

  // The entries' files, so that a line said is checked to come after every
  // earlier entry's file is whole.
  void Watch(const ArchiveDirectory& directory, const std::string& output_dir) {
    directory_ = &directory;
    output_dir_ = output_dir;
  }

  std::exception_ptr DecodeWhole(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                 std::vector<std::uint8_t>& bytes) override {
    ++whole;
    return DecodeEntry(pipeline, job, path, bytes);
  }
  std::exception_ptr DecodeInChunks(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                    const std::function<void(std::vector<std::uint8_t>)>& put) override {
    ++handed_over;
    return zra::DecodeInChunks(pipeline, job, path, put);
  }
  void DecodeInto(DecodePipeline& pipeline, std::size_t job, platform::File output, const std::string& path,
                  std::span<std::uint8_t> chunk) const override {
    ++decoded_by_writer;
    ExtractFile(pipeline, job, std::move(output), path, nullptr, chunk);
  }
  bool WrittenByCaller(std::uint64_t size) const override { return size > caller_above_; }
  void WriteInTurn(DecodePipeline& pipeline, std::size_t job, std::size_t, platform::File output,
                   const std::string& path) override {
    ++in_turn;
    ExtractFile(pipeline, job, std::move(output), path);
  }
  void Announce(std::size_t entry, std::uint64_t running) override {
    said.emplace_back(entry, running);
    for (std::size_t i = 0; i < entry; ++i) {
      const ArchiveEntry& earlier = directory_->Entry(i);
      if (earlier.offset == NotPresentOffset) continue;
      std::error_code error;
      const std::filesystem::path file = StoredNamePath(output_dir_, directory_->NameOf(i));
      if (std::filesystem::file_size(file, error) != earlier.size || error) ++said_too_early;
    }
  }

  std::vector<std::pair<std::size_t, std::uint64_t>> said;
  int whole = 0;
  int handed_over = 0;
  mutable std::atomic<int> decoded_by_writer = 0;
  int in_turn = 0;
  int said_too_early = 0;  // lines said before an earlier entry's file was whole

 private:
  std::uint64_t caller_above_;
  const ArchiveDirectory* directory_ = nullptr;
  std::string output_dir_;
};

// The writers' settings with small bounds, so that a few files reach them:
// entries above 100,000 bytes are large.
OrderedWriterSettings SmallBounds(unsigned threads) {
  return {.threads = threads,
          .max_writer_threads = threads,
          .decode = {},
          .whole_entry_limit = 100000,
          .held_bytes = 150000,
          .held_files = 3,
          .large_files_at_once = 1,
          .chunk_bytes = kCoalesceBytes};
}

// What a run gave: the lines said, the files below the output, the failure.
struct Outcome {
  std::vector<std::pair<std::size_t, std::uint64_t>> said;
  std::set<std::string> listing;
  std::vector<std::optional<std::string>> contents;  // of each entry's file
  std::string failure;
  std::size_t failing_entry = 0;
  std::uint64_t written = 0;
  std::uint64_t written_bytes = 0;
};

// Writes every entry of the archive at `archive_path` into a fresh `out`
// below `dir`, made beforehand with the files of `existing`.
Outcome WriteAll(const TempDir& dir, const std::filesystem::path& archive_path, CodecKind codec,
                 const OrderedWriterSettings& settings, RecordingSteps& steps,
                 const std::vector<std::pair<std::string, std::string>>& existing = {}) {
  const std::filesystem::path out = dir / "out";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  for (const auto& [name, content] : existing) dir.WriteFile("out/" + name, content);
  platform::File archive(archive_path.string(), platform::OpenMode::Read);
  EXPECT_TRUE(archive.IsOpen());
  FileBytes bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(bytes, Msg::InvalidInputFormat);
  const ArchiveDirectory& directory = contents.directory;
  const std::vector<EntryUse> uses(directory.EntryCount(), EntryUse::Write);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) names.push_back(directory.NameOf(i));
  const std::string output_dir = out.string();
  const OutputTree tree(output_dir, names, [](const std::string&) {});
  steps.Watch(directory, output_dir);
  OrderedWriter writer(archive, directory, uses, tree, output_dir, codec, settings, steps);
  Outcome outcome;
  try {
    writer.Run();
  } catch (const Failure& failure) {
    outcome.failure = failure.what();
    outcome.failing_entry = writer.FailingEntry();
  }
  outcome.said = steps.said;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    outcome.listing.insert(std::filesystem::relative(entry.path(), out).generic_string());
  }
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::filesystem::path file = out / std::string(directory.NameOf(i));
    outcome.contents.push_back(std::filesystem::is_regular_file(file) ? std::optional(ReadFileBytes(file))
                                                                      : std::nullopt);
  }
  outcome.written = writer.Written();
  outcome.written_bytes = writer.WrittenBytes();
  return outcome;
}

// Small files in two folders, three large ones (one of them large enough
// to be written by the calling thread) and an entry not present.
std::vector<EntryRecipe> MixedEntries() {
  std::vector<EntryRecipe> entries;
  for (int i = 0; i < 12; ++i) {
    const std::string folder = i % 2 == 0 ? "a/" : "b/";
    entries.push_back(StoredFile(folder + "small" + std::to_string(10 + i), TextBytes(3000 + 997 * i, i)));
    if (i == 3) entries.push_back(StoredFile("a/large1", TextBytes(300000, 40)));
    if (i == 5) entries.push_back(MissingFile("b/missing", 5000));
    if (i == 7) entries.push_back(StoredFile("b/large2", TextBytes(250000, 41) + RandomBytes(70000, 42)));
    if (i == 9) entries.push_back(StoredFile("a/huge", TextBytes(700000, 43)));
  }
  return entries;
}

// The lines one thread says: every entry once, in order, with the sum of
// the sizes up to it.
std::vector<std::pair<std::size_t, std::uint64_t>> SaidInOrder(const std::vector<EntryRecipe>& entries) {
  std::vector<std::pair<std::size_t, std::uint64_t>> said;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    running += entries[i].size.value_or(entries[i].content.size());
    said.emplace_back(i, running);
  }
  return said;
}

TEST(OrderedWriter, EveryWayOfWritingGivesTheOneThreadResult) {
  const std::vector<EntryRecipe> entries = MixedEntries();
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(codec == CodecKind::Lz4 ? "lz4" : "zlib");
    const TempDir dir;
    WriteArchive(dir / "a.zra", {.entries = entries, .codec = codec});
    RecordingSteps one(600000);
    const Outcome alone = WriteAll(dir, dir / "a.zra", codec, SmallBounds(1), one);
    RecordingSteps many(600000);
    const Outcome writers = WriteAll(dir, dir / "a.zra", codec, SmallBounds(4), many);

    ASSERT_EQ(alone.failure, "");
    ASSERT_EQ(writers.failure, "");
    EXPECT_EQ(alone.said, SaidInOrder(entries));
    EXPECT_EQ(writers.said, alone.said);
    EXPECT_EQ(writers.listing, alone.listing);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(writers.contents[i], entries[i].present ? std::optional(entries[i].content) : std::nullopt)
          << entries[i].name;
      if (entries[i].present) bytes += entries[i].content.size();
    }
    EXPECT_EQ(writers.contents, alone.contents);
    EXPECT_EQ(alone.written, entries.size() - 1);
    EXPECT_EQ(writers.written, alone.written);
    EXPECT_EQ(writers.written_bytes, bytes);
    EXPECT_EQ(alone.written_bytes, bytes);
    EXPECT_EQ(one.said_too_early, 0);
    EXPECT_EQ(many.said_too_early, 0);

    // One thread writes every file in its turn; with writers only the file
    // said with a live count is, and the large ones take their codec's way.
    EXPECT_EQ(one.in_turn, 15);
    EXPECT_EQ(one.whole + one.handed_over + one.decoded_by_writer, 0);
    EXPECT_EQ(many.in_turn, 1);
    EXPECT_EQ(many.whole, 12);
    EXPECT_EQ(many.handed_over, codec == CodecKind::Zlib ? 2 : 0);
    EXPECT_EQ(many.decoded_by_writer, codec == CodecKind::Lz4 ? 2 : 0);
  }
}

TEST(OrderedWriter, AFileThatExistsFallsBackToTheOneThreadResult) {
  const std::vector<EntryRecipe> entries = MixedEntries();
  const TempDir dir;
  WriteArchive(dir / "a.zra", {.entries = entries, .codec = CodecKind::Lz4});
  // What one thread does with it: the file overwritten, every entry said.
  const std::vector<std::pair<std::string, std::string>> existing = {{"b/small13", "old bytes"}};
  RecordingSteps one(600000);
  const Outcome alone = WriteAll(dir, dir / "a.zra", CodecKind::Lz4, SmallBounds(1), one, existing);
  RecordingSteps many(600000);
  const Outcome writers = WriteAll(dir, dir / "a.zra", CodecKind::Lz4, SmallBounds(4), many, existing);

  ASSERT_EQ(writers.failure, "");
  EXPECT_EQ(writers.said, SaidInOrder(entries));
  EXPECT_EQ(many.said_too_early, 0);
  EXPECT_EQ(writers.contents, alone.contents);
  EXPECT_EQ(writers.contents[3], entries[3].content);
  EXPECT_EQ(writers.listing, alone.listing);
  EXPECT_EQ(writers.written, alone.written);
  EXPECT_EQ(writers.written_bytes, alone.written_bytes);
  // The run fell back at the latest at the existing file: this thread
  // wrote it and every present entry after it in its turn (without the
  // fall-back it writes only the file above the callers' limit).
  EXPECT_GE(many.in_turn, 15 - 3);
}

// MixedEntries, `extra`, a large and a small entry, and entries behind
// them that share the data of a small, a large and the huge one of
// MixedEntries and of the two just before (same offset, codes and size,
// the large one's copy due while its file may still be written), written
// as `path` with each later entry pointing at its first one's data.
std::vector<EntryRecipe> WriteSharingArchive(const std::filesystem::path& path, CodecKind codec,
                                             const std::vector<EntryRecipe>& extra = {}) {
  std::vector<EntryRecipe> entries = MixedEntries();
  entries.insert(entries.end(), extra.begin(), extra.end());
  entries.push_back(StoredFile("e/large", TextBytes(200000, 50)));
  entries.push_back(StoredFile("e/small", TextBytes(4000, 51)));
  const std::size_t last = entries.size();
  const std::vector<std::pair<std::size_t, std::string>> copies = {{0, "c/copy-small"},       {4, "c/copy-large"},
                                                                   {13, "c/copy-huge"},       {last - 2, "e/copy-large"},
                                                                   {last - 1, "e/copy-small"}, {0, "d/copy-small"}};
  for (const auto& [first, name] : copies) entries.push_back(StoredFile(name, entries[first].content));
  ArchiveRecipe recipe{.entries = entries, .codec = codec};
  const BuiltArchive own = BuildArchive(recipe);
  for (std::size_t k = 0; k < copies.size(); ++k) {
    recipe.entries[entries.size() - copies.size() + k].offset = own.entries[copies[k].first].offset;
  }
  WriteArchive(path, recipe);
  return entries;
}

// An entry sharing an earlier one's data is a copy of that one's file,
// not decoded again; its line is said in its turn, after every earlier
// file is whole.
TEST(OrderedWriter, EntriesSharingDataAreCopiesOfTheFirstOnesFile) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(codec == CodecKind::Lz4 ? "lz4" : "zlib");
    const TempDir dir;
    const std::vector<EntryRecipe> entries = WriteSharingArchive(dir / "a.zra", codec);
    ASSERT_EQ(entries[13].name, "a/huge");
    RecordingSteps one(600000);
    const Outcome alone = WriteAll(dir, dir / "a.zra", codec, SmallBounds(1), one);
    RecordingSteps many(600000);
    const Outcome writers = WriteAll(dir, dir / "a.zra", codec, SmallBounds(4), many);

    ASSERT_EQ(alone.failure, "");
    ASSERT_EQ(writers.failure, "");
    EXPECT_EQ(alone.said, SaidInOrder(entries));
    EXPECT_EQ(writers.said, alone.said);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(alone.contents[i], entries[i].present ? std::optional(entries[i].content) : std::nullopt)
          << entries[i].name;
    }
    EXPECT_EQ(writers.contents, alone.contents);
    EXPECT_EQ(writers.listing, alone.listing);
    EXPECT_EQ(writers.written, entries.size() - 1);
    EXPECT_EQ(alone.written, writers.written);
    EXPECT_EQ(alone.written_bytes, writers.written_bytes);
    EXPECT_EQ(one.said_too_early, 0);
    EXPECT_EQ(many.said_too_early, 0);
    // Only the 17 entries of their own data are decoded, as without the
    // copies.
    EXPECT_EQ(one.in_turn, 17);
    EXPECT_EQ(one.whole + one.handed_over + one.decoded_by_writer, 0);
    EXPECT_EQ(many.in_turn, 1);
    EXPECT_EQ(many.whole, 13);
    EXPECT_EQ(many.handed_over + many.decoded_by_writer, 3);
  }
}

// A first entry's file that a later entry of its name has written over is
// not copied: the entries sharing its data are decoded after all.
TEST(OrderedWriter, AFirstFileWrittenOverIsNotCopied) {
  const TempDir dir;
  const std::vector<EntryRecipe> entries =
      WriteSharingArchive(dir / "a.zra", CodecKind::Zlib, {StoredFile("a/small10", "other bytes")});
  ASSERT_EQ(entries[0].name, "a/small10");
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    RecordingSteps steps(600000);
    const Outcome outcome = WriteAll(dir, dir / "a.zra", CodecKind::Zlib, SmallBounds(threads), steps);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.said, SaidInOrder(entries));
    EXPECT_EQ(outcome.contents[0], "other bytes");
    for (const std::size_t i : {entries.size() - 6, entries.size() - 1}) {
      EXPECT_EQ(outcome.contents[i], entries[0].content) << entries[i].name;
    }
    EXPECT_EQ(outcome.contents[entries.size() - 5], entries[4].content);
  }
}

TEST(OrderedWriter, AnEntryThatDoesNotDecodeFailsAsOneThreadFails) {
  struct Case {
    const char* label;
    CodecKind codec;
    std::size_t broken;  // the entry stored with the other codec
  };
  const Case cases[] = {
      {"small zlib", CodecKind::Zlib, 2},
      {"small lz4", CodecKind::Lz4, 2},
      {"handed over", CodecKind::Zlib, 4},
      {"decoded by a writer", CodecKind::Lz4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<EntryRecipe> entries = MixedEntries();
    // Its blocks are no streams of the run's codec.
    entries[c.broken].codec = c.codec == CodecKind::Lz4 ? CodecKind::Zlib : CodecKind::Lz4;
    const TempDir dir;
    WriteArchive(dir / "a.zra", {.entries = entries, .codec = c.codec});

    RecordingSteps one(600000);
    const Outcome alone = WriteAll(dir, dir / "a.zra", c.codec, SmallBounds(1), one);
    RecordingSteps many(600000);
    const Outcome writers = WriteAll(dir, dir / "a.zra", c.codec, SmallBounds(4), many);

    EXPECT_EQ(alone.failure, "Problem decompressing file " + StoredNamePath((dir / "out").string(), entries[c.broken].name));
    EXPECT_EQ(writers.failure, alone.failure);
    EXPECT_EQ(writers.failing_entry, c.broken);
    EXPECT_EQ(alone.failing_entry, c.broken);
    // Every entry up to the broken one said, nothing after it; its file
    // and every later one absent, every earlier one whole.
    const std::vector<std::pair<std::size_t, std::uint64_t>> said = SaidInOrder(entries);
    EXPECT_EQ(writers.said, std::vector(said.begin(), said.begin() + c.broken + 1));
    EXPECT_EQ(alone.said, writers.said);
    EXPECT_EQ(many.said_too_early, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(writers.contents[i], i < c.broken ? std::optional(entries[i].content) : std::nullopt)
          << entries[i].name;
    }
    EXPECT_EQ(writers.listing, alone.listing);
  }
}

}  // namespace
}  // namespace zra::test

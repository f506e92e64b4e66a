// libFuzzer target: replace on a random archive with a random capacity
// table and a small random patch tree. The run must either refuse before
// writing anything (the archive byte for byte as it was) or leave every
// entry it did not patch decoding to its old bytes and every patched entry
// decoding to its new ones. Tables claim random rooms, overlapping other
// entries, the table, the last bytes or nothing at all; the archive's
// payloads may be shared or overlap. Anything else (wrong bytes reported
// as success, a crash, a sanitizer report, another exception type) is a
// finding.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "archive/codec.hpp"
#include "ops/operations.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"

namespace {

namespace fs = std::filesystem;
using zra::test::EntryRecipe;

constexpr std::size_t kTableBytes = 1572864;

fs::path Scratch() {
  // A memory file system where there is one: every run syncs its journal.
  static const fs::path path = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path p = base / ("zra_replace_fuzz." + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return path;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// A capacity table image as a new table holds it: zeros past its pairs. Its
// entry is stored raw, as a table must be.
std::string TableImage(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs, std::uint64_t data_start) {
  std::string image(kTableBytes, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(image.data());
  std::memcpy(bytes, "ZRAE", 4);
  zra::test::PutLE(bytes + 4, 1, 4);
  zra::test::PutLE(bytes + 8, pairs.size(), 8);
  zra::test::PutLE(bytes + 16, data_start, 8);
  zra::test::PutLE(bytes + 24, 0, 8);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    zra::test::PutLE(bytes + 32 + 16 * i, pairs[i].first, 8);
    zra::test::PutLE(bytes + 40 + 16 * i, pairs[i].second, 8);
  }
  return image;
}

std::string Content(FuzzedDataProvider& input, std::uint32_t seed) {
  const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 90000);
  return input.ConsumeBool() ? zra::test::RandomBytes(size, seed) : zra::test::TextBytes(size, seed);
}

// Every present entry's decoded bytes, by name; a name whose entry does not
// decode maps to a marker no content equals.
// Read with the tests' own reader and decoder (support/archive_reader.hpp),
// apart from the tool's code.
std::map<std::string, std::string> Decode(const fs::path& file, zra::CodecKind codec) {
  const std::string bytes = ReadAll(file);
  const zra::test::StoredArchive contents = zra::test::ParseArchive(bytes);
  const zra::test::StoredDirectory& dir = contents.directory;
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const std::string name(dir.NameOf(i));
    if (dir.entries[i].offset == zra::test::kNotPresent || files.count(name) != 0) continue;
    try {
      files[name] = zra::test::DecodeStoredEntry(contents, bytes, i, codec);
    } catch (const std::runtime_error&) {
      files[name] = std::string("\x01undecodable");
    }
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const zra::CodecKind codec = input.ConsumeBool() ? zra::CodecKind::Lz4 : zra::CodecKind::Zlib;

  // The entries: the table first, then up to five files of distinct names.
  static const char* const kNames[] = {"a", "b", "c/d", "e", "f"};
  std::vector<EntryRecipe> entries;
  const std::size_t files = input.ConsumeIntegralInRange<std::size_t>(1, 5);
  for (std::size_t i = 0; i < files; ++i) {
    EntryRecipe entry = zra::test::StoredFile(kNames[i], Content(input, static_cast<std::uint32_t>(i + 1)));
    if (input.ConsumeIntegralInRange<int>(0, 9) == 0) entry = zra::test::MissingFile(kNames[i], entry.content.size());
    entries.push_back(entry);
  }
  std::vector<EntryRecipe> with_table = entries;
  EntryRecipe table = zra::test::StoredFile("zra_extra.bin", TableImage({}, 0));
  table.raw = true;
  with_table.insert(with_table.begin(), table);
  zra::test::ArchiveRecipe recipe{.entries = with_table, .codec = codec};
  const zra::test::BuiltArchive layout = zra::test::BuildArchive(recipe);

  // Pairs at entries' offsets (or near them) with rooms of any size; then
  // perhaps one entry moved to overlap another's data.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  const std::size_t pair_count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < pair_count; ++i) {
    const auto& entry = layout.entries.at(input.ConsumeIntegralInRange<std::size_t>(0, layout.entries.size() - 1));
    const std::uint64_t offset = entry.offset + input.ConsumeIntegralInRange<std::int64_t>(-2, 2);
    pairs.emplace_back(offset, input.ConsumeIntegralInRange<std::uint64_t>(0, 400000));
  }
  with_table[0].content = TableImage(pairs, layout.entries.size() > 1 ? layout.entries[1].offset : 0);
  if (entries.size() > 1 && input.ConsumeBool()) {
    const std::size_t moved = input.ConsumeIntegralInRange<std::size_t>(1, entries.size());
    const std::size_t onto = input.ConsumeIntegralInRange<std::size_t>(1, entries.size());
    if (with_table[moved].present && layout.entries[onto].offset != zra::test::kNotPresent) {
      with_table[moved].offset = layout.entries[onto].offset + input.ConsumeIntegralInRange<std::uint64_t>(0, 70000);
    }
  }
  recipe.entries = with_table;

  const fs::path dir = Scratch();
  fs::remove_all(dir / "patch");
  const fs::path archive = dir / "a.zra";
  const zra::test::BuiltArchive built = zra::test::BuildArchive(recipe);
  const std::string before(reinterpret_cast<const char*>(built.bytes.data()), built.bytes.size());
  WriteAll(archive, before);
  std::map<std::string, std::string> old_files;
  try {
    old_files = Decode(archive, codec);
  } catch (const std::runtime_error&) {
    return 0;  // a directory the reader refuses is the directory fuzzer's concern
  }

  // The patch tree: some of the names, with new contents.
  std::map<std::string, std::string> patched;
  for (std::size_t i = 0; i < files; ++i) {
    if (!input.ConsumeBool()) continue;
    patched[kNames[i]] = Content(input, static_cast<std::uint32_t>(100 + i));
    WriteAll(dir / "patch" / kNames[i], patched[kNames[i]]);
  }
  fs::create_directories(dir / "patch");

  bool refused = false;
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    try {
      zra::ReplaceFiles((dir / "patch").string(), archive.string(), codec);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    std::cout.rdbuf(saved);
  }
  if (fs::exists(dir / "a.zra-journal")) Finding("a journal was left behind");
  if (refused) {
    if (ReadAll(archive) != before) Finding("a refused run changed the archive");
    return 0;
  }
  const std::map<std::string, std::string> new_files = Decode(archive, codec);
  for (const auto& [name, content] : old_files) {
    if (name == "zra_extra.bin" || patched.count(name) != 0) continue;
    const auto found = new_files.find(name);
    if (found == new_files.end() || found->second != content) Finding("entry " + name + " lost its bytes");
  }
  for (const auto& [name, content] : patched) {
    const auto found = new_files.find(name);
    if (found == new_files.end() || found->second != content) Finding("patched entry " + name + " is wrong");
  }
  return 0;
}

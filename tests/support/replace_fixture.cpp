/*
 * Builds capacity-table images for tests, reads such tables back out of an archive, and judges a
 * whole archive after replace has written it. Writer and reader share one layout: a 32-byte head
 * of magic, version, pair count, data start and reserved field, then 16-byte pairs of offset and
 * capacity. The archive check parses the file, finds the table in it and compares the table's
 * slots with the entries' payloads, gathering the problems before it fails.
 */
#include "support/replace_fixture.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

const char kTableName[] = "zra_extra.bin";

// Overwrites `width` bytes in place. The string does not grow, so offset + width must lie within
// it.
void Store(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
  PutLE(reinterpret_cast<std::uint8_t*>(bytes.data() + offset), value, width);
}

// Tries a real open, since mode bits alone do not tell: root reads a file of mode 000.
bool Opens(const std::filesystem::path& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

bool ListedAsRegular(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);  // follows links, as the scan's status query does
}

}  // namespace

void PrintTo(const CapacityPair& pair, std::ostream* os) {
  *os << "(0x" << std::hex << pair.data_offset << ", " << std::dec << pair.capacity << ")";
}

TableFields ReadTableFields(std::string_view image) {
  if (image.size() < 32)
    throw std::runtime_error("a capacity table image of " + std::to_string(image.size()) + " bytes");
  TableFields fields;
  fields.magic = std::string(image.substr(0, 4));
  fields.version = static_cast<std::uint32_t>(GetLE(image, 4, 4));
  fields.pair_count = GetLE(image, 8, 8);
  fields.data_start = GetLE(image, 16, 8);
  fields.reserved = GetLE(image, 24, 8);
  // Whole pairs that fit behind the head: (1572864 - 32) / 16 = 98302 for a full image. The loop
  // stops at the smaller of this and the stored count, so a wild count cannot lead past the image,
  // while pair_count keeps the stored value for the caller to judge.
  const std::uint64_t room = (image.size() - 32) / 16;
  for (std::uint64_t i = 0; i < std::min(fields.pair_count, room); ++i) {
    fields.pairs.push_back({GetLE(image, 32 + 16 * i, 8), GetLE(image, 40 + 16 * i, 8)});
  }
  return fields;
}

std::string TableImage(const TableImageRecipe& recipe) {
  std::string image = recipe.zero_filler ? std::string(kTableBytes, '\0') : RandomBytes(kTableBytes, 0x7AB1E);
  // At most four bytes are copied; a shorter magic such as "ZR" leaves filler in the other two.
  std::memcpy(image.data(), recipe.magic.data(), std::min<std::size_t>(4, recipe.magic.size()));
  Store(image, 4, recipe.version, 4);
  Store(image, 8, recipe.pair_count.value_or(recipe.pairs.size()), 8);
  Store(image, 16, recipe.data_start, 8);
  Store(image, 24, 0, 8);
  // Pairs beyond the room are dropped. The last that fits, index 98301, starts at 32 + 16 * 98301
  // = 1572848 and ends exactly at the image's end.
  for (std::size_t i = 0; i < recipe.pairs.size() && i < kTablePairRoom; ++i) {
    Store(image, 32 + 16 * i, recipe.pairs[i].data_offset, 8);
    Store(image, 40 + 16 * i, recipe.pairs[i].capacity, 8);
  }
  return image;
}

std::vector<CapacityPair> UnreachablePairs(std::size_t count, std::uint32_t seed) {
  const std::string bits = RandomBytes(16 * count, seed);
  std::vector<CapacityPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    CapacityPair pair{GetLE(bits, 16 * i, 8) | (std::uint64_t{1} << 63), GetLE(bits, 16 * i + 8, 8)};
    // kNotPresent marks an entry without a payload, so a pair with that offset would match such
    // entries instead of belonging to none.
    if (pair.data_offset == kNotPresent) pair.data_offset -= 1;
    pairs.push_back(pair);
  }
  return pairs;
}

StoredTable ReadStoredTable(const StoredArchive& contents, std::string_view bytes) {
  const StoredDirectory& dir = contents.directory;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    if (dir.NameOf(i) != kTableName) continue;
    StoredTable table{i, dir.entries[i], {}};
    // The offset is tested first so that the subtraction cannot wrap. The length taken is
    // kTableBytes whatever size the entry states; HoldsReplaceInvariants checks that size itself.
    if (table.entry.offset > bytes.size() || bytes.size() - table.entry.offset < kTableBytes) {
      throw std::runtime_error("the capacity table at 0x" + Hex(table.entry.offset) + " passes the end of the file");
    }
    table.image = std::string(bytes.substr(table.entry.offset, kTableBytes));
    return table;
  }
  throw std::runtime_error("the archive has no entry named zra_extra.bin");
}

::testing::AssertionResult HoldsReplaceInvariants(const std::filesystem::path& file) {
  std::vector<std::string> problems = ArchiveProblems(file, Layout::Any);
  auto add = [&problems](const auto&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    problems.push_back(line.str());
  };

  StoredArchive contents;
  std::string bytes;
  try {
    contents = ReadArchiveFile(file);
    // Read last, so bytes stays empty if either read throws, and the checks below are then
    // skipped.
    bytes = ReadFileBytes(file);
  } catch (const std::exception& e) {
    add("cannot read the archive: ", e.what());
  }
  if (!bytes.empty()) {
    const StoredDirectory& dir = contents.directory;
    const std::uint64_t data_start = contents.header.header_size;
    // The last 16 bytes are no payload room; a file shorter than that gets an end of 0 instead of
    // a wrapped one.
    const std::uint64_t data_end = bytes.size() >= 16 ? bytes.size() - 16 : 0;
    const std::vector<std::uint64_t> lengths = PayloadLengths(contents);

    // The capacity table.
    try {
      const StoredTable table = ReadStoredTable(contents, bytes);
      if (table.entry.size != kTableBytes) add("the table entry's size is ", table.entry.size);
      for (std::uint64_t k = 0; k < BlocksOf(table.entry.size); ++k) {
        // at() throws for a block past the end of the code list, and the catch below turns that
        // into a reported problem.
        if (dir.codes.at(table.entry.first_block + k) != 0) {
          add("the table's block ", k, " has code ", dir.codes.at(table.entry.first_block + k), ", not 0 (raw)");
          break;
        }
      }
      const TableFields fields = ReadTableFields(table.image);
      if (fields.magic != "ZRAE") add("the table's magic is \"", fields.magic, "\"");
      if (fields.version != 1) add("the table's version is ", fields.version);
      if (fields.pair_count > kTablePairRoom) add("the table's pair_count is ", fields.pair_count);
      if (fields.reserved != 0) add("the table's reserved field is ", fields.reserved);

      // Slots of pairs that belong to a data location of an entry.
      std::multimap<std::uint64_t, std::size_t> by_offset;
      for (std::size_t i = 0; i < dir.entries.size(); ++i) by_offset.emplace(dir.entries[i].offset, i);
      for (std::size_t p = 0; p < fields.pairs.size(); ++p) {
        const CapacityPair& pair = fields.pairs[p];
        if (pair.capacity == 0 || by_offset.count(pair.data_offset) == 0) continue;
        const std::uint64_t slot_end = pair.data_offset + pair.capacity;
        if (pair.data_offset < data_start || slot_end > data_end) {
          add("pair ", p, " (0x", Hex(pair.data_offset), ", ", pair.capacity, ") reaches outside the data area [0x",
              Hex(data_start), ", 0x", Hex(data_end), ")");
        }
        for (std::size_t i = 0; i < dir.entries.size(); ++i) {
          const StoredEntry& e = dir.entries[i];
          // Entries at the pair's own offset are the slot's owners, so they may lie in it.
          if (e.offset == kNotPresent || lengths[i] == 0 || e.offset == pair.data_offset) continue;
          // Half-open ranges overlap when each starts before the other ends. Slot [0x1000, 0x3000)
          // covers a payload of 0x500 bytes at 0x2000, but not one at 0x3000.
          if (e.offset < slot_end && pair.data_offset < e.offset + lengths[i]) {
            add("pair ", p, " (0x", Hex(pair.data_offset), ", ", pair.capacity, ") covers the payload of entry ", i,
                " (", dir.NameOf(i), ") at 0x", Hex(e.offset));
          }
        }
      }
    } catch (const std::exception& e) {
      add(e.what());
    }

    // Present payloads: inside the data area and apart from each other.
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
      const StoredEntry& e = dir.entries[i];
      if (e.offset == kNotPresent || lengths[i] == 0) continue;
      // The test of offset against data_end comes before data_end - offset, which would wrap
      // otherwise.
      if (e.offset < data_start || e.offset > data_end || lengths[i] > data_end - e.offset) {
        add("entry ", i, " (", dir.NameOf(i), "): payload [0x", Hex(e.offset), ", +", lengths[i],
            ") is outside the data area [0x", Hex(data_start), ", 0x", Hex(data_end), ")");
      }
      present.push_back(i);
    }
    std::sort(present.begin(), present.end(),
              [&dir](std::size_t a, std::size_t b) { return dir.entries[a].offset < dir.entries[b].offset; });
    // After the sort, neighbours are enough to show whether payloads overlap: one that reaches a
    // later payload also reaches the next. Two present entries with one offset count as
    // overlapping.
    for (std::size_t k = 1; k < present.size(); ++k) {
      const std::size_t a = present[k - 1];
      const std::size_t b = present[k];
      if (dir.entries[a].offset + lengths[a] > dir.entries[b].offset) {
        add("payloads of entries ", a, " (", dir.NameOf(a), ") and ", b, " (", dir.NameOf(b), ") overlap at 0x",
            Hex(dir.entries[b].offset));
      }
    }
  }

  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << file.string() << ":\n";
  for (const std::string& line : problems) failure << "    " << line << "\n";
  return failure;
}

// The conversion to float can already round sizes above 2^24, and the expected text has to carry
// that rounding. 1536 bytes give 1.5, printed as "(1.50kB)".
std::string ListedSource(std::string_view name, std::uint64_t size) {
  // Single precision times 1/1024, two decimals.
  const float kilobytes = static_cast<float>(size) * 0.0009765625f;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(kilobytes));
  return std::string(name) + " (" + text + "kB)";
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIx64, value);
  return text;
}

bool AllZero(std::string_view bytes, std::uint64_t at, std::uint64_t length) {
  // Compares without adding at + length, which could wrap. A range that passes the end is false,
  // not cut short; an empty range inside is true.
  if (at > bytes.size() || length > bytes.size() - at) return false;
  const std::string_view part = bytes.substr(at, length);
  return std::all_of(part.begin(), part.end(), [](char c) { return c == '\0'; });
}

std::string MakeUnreadableFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // Removes a link left by an earlier call, because fopen would write through it to its target.
  fs::remove(file, error);
  {
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    if (stream == nullptr) return "";
    std::fputs("unreadable\n", stream);
    std::fclose(stream);
  }
  fs::permissions(file, fs::perms::none, error);
  // The outcome is tested, not the mode: for root the open still succeeds, and the function goes
  // on to the link.
  if (!error && ListedAsRegular(file) && !Opens(file)) return "mode 000";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, error);
  // The name must be free, or create_symlink below fails.
  fs::remove(file, error);

  // Every bus's drivers_probe attribute takes writes only; the kernel refuses
  // to open it for reading whoever asks.
  for (const auto& bus : fs::directory_iterator("/sys/bus", error)) {
    const fs::path attribute = bus.path() / "drivers_probe";
    if (!ListedAsRegular(attribute) || Opens(attribute)) continue;
    fs::create_symlink(attribute, file, error);
    if (!error && ListedAsRegular(file) && !Opens(file)) return "link to " + attribute.string();
    fs::remove(file, error);
  }
  return "";
}

}  // namespace zra::test

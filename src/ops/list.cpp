// List (-v): what an archive holds, from its directory alone.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/codec_probe.hpp"
#include "archive/data_layout.hpp"
#include "archive/layout.hpp"
#include "ops/archive_guard.hpp"
#include "ops/undo.hpp"
#include "ops/codec_hint.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "ops/selection.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// Compressed blocks tried when looking for the archive's codec: a sound
// archive tells at its first; a damaged one is not read through.
constexpr std::size_t kCodecTries = 64;

std::string Row(const std::string& size, const std::string& stored, const std::string& ratio,
                const std::string& offset, std::string_view name) {
  char text[80];
  std::snprintf(text, sizeof(text), "%12s %12s %7s %12s  ", size.c_str(), stored.c_str(), ratio.c_str(),
                offset.c_str());
  return std::string(text).append(ShownName(name));
}

// The capacity table's line: its pairs, and the bytes of the data area that
// no entry's data uses, split into spare room (behind entries, up to the
// room their pair records, and between the directory and the first data
// left in place, where the directory grows) and dead bytes (all the rest:
// left behind by files that moved).
std::string TableLine(platform::File& archive, const ArchiveContents& contents, std::size_t table_index,
                      std::uint64_t archive_size) {
  const ArchiveDirectory& directory = contents.directory;
  const ArchiveEntry& table_entry = directory.Entry(table_index);
  std::optional<CapacityTable> table;
  try {
    table = CapacityTable::LoadCapacityTable(archive, archive_size, table_entry, directory.CodesOf(table_entry));
  } catch (const std::runtime_error& error) {
    return std::string("Capacity table: does not load: ") + error.what();
  }

  const std::vector<StoredPayload> payloads = PayloadsOf(directory);
  std::vector<DataRange> used = StoredRanges(payloads);
  // Only the room that a replace would trust counts as spare.
  IgnoreUntrustedPairs(*table, DataLayout(payloads, contents.header.header_size, archive_size, table_entry.offset));
  std::vector<DataRange> kept = used;
  for (const StoredPayload& payload : payloads) {
    if (payload.offset == NotPresentOffset) continue;
    const std::optional<CapacityTable::Pair> pair = table->FindCapacityPair(payload.offset);
    if (pair && pair->capacity > payload.length) kept.emplace_back(payload.offset, payload.offset + pair->capacity);
  }
  const std::uint64_t low = contents.header.header_size;
  const std::uint64_t high = AppendPosition(archive_size);
  if (table->DataStart() > low) kept.emplace_back(low, table->DataStart());
  const std::uint64_t area = high > low ? high - low : 0;
  const std::uint64_t used_bytes = CoveredBytes(std::move(used), low, high);
  const std::uint64_t kept_bytes = CoveredBytes(std::move(kept), low, high);
  return "Capacity table: " + std::to_string(table->PairCount()) + " pairs, " + std::to_string(kept_bytes - used_bytes) +
         " spare bytes, " + std::to_string(area - kept_bytes) + " dead bytes";
}

}  // namespace

void ListArchive(const std::string& archive_path, const Settings& settings) {
  // Read as test reads: nothing is written, what an interrupted run left is
  // only told of.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Inspect);
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidInputFormat);
  const ArchiveDirectory& directory = contents.directory;
  const std::uint64_t archive_size = archive.Size();
  const std::vector<bool> selected = SelectEntries(directory, settings.patterns);
  const std::optional<std::size_t> table_index = FindCapacityTableEntry(directory);

  PrintLine(Row("size", "stored", "ratio", "offset", "name"));
  std::uint64_t bytes = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t absent = 0;
  std::uint64_t listed = 0;
  std::set<std::size_t> counted;  // entries whose data is counted
  // An entry that shares an earlier entry's data is marked with its name:
  // its bytes are stored once, and counted once in the stored total.
  const DataSharing sharing = SharingOf(directory);
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (!selected[i]) continue;
    ++listed;
    const ArchiveEntry& entry = directory.Entry(i);
    const std::string_view name = directory.NameOf(i);
    bytes += entry.size;
    const std::string size = std::to_string(entry.size);
    if (entry.offset == NotPresentOffset) {
      ++absent;
      PrintLine(Row(size, "-", "-", "-", name) + " (not present)");
      continue;
    }
    const std::uint64_t stored = PayloadLength(directory.CodesOf(entry));
    std::string row =
        Row(size, std::to_string(stored), FormatPercent(stored, entry.size), FormatHex(entry.offset), name);
    if (sharing.shares[i]) {
      row += " (shares the data of \"" + ShownName(directory.NameOf(*sharing.shares[i])) + "\")";
    }
    // Data shared counts once, with the first listed entry that uses it.
    if (counted.insert(sharing.shares[i].value_or(i)).second) stored_bytes += stored;
    // Replace's own entry, which unpack leaves out.
    if (table_index == i) row += " (capacity table of replace)";
    PrintLine(row);
  }
  std::string totals = std::to_string(listed) + " files";
  if (absent != 0) totals += " (" + std::to_string(absent) + " not present)";
  PrintLine(totals + ", " + std::to_string(bytes) + " bytes, " + std::to_string(stored_bytes) + " bytes stored, archive " +
            std::to_string(archive_size) + " bytes");

  const CodecFound found = FindCodec(archive_bytes, directory, kCodecTries);
  if (found.codec) {
    PrintLine("Codec: " + CodecName(*found.codec));
  } else if (found.any_compressed) {
    PrintLine("Codec: unknown (no compressed block tried decodes with " + EveryCodecName() + ")");
  } else {
    PrintLine("Codec: none (every block is stored raw)");
  }
  if (table_index && selected[*table_index]) PrintLine(TableLine(archive, contents, *table_index, archive_size));
  PrintUndoHistory(archive, archive_path);
}

}  // namespace zra

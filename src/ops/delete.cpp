// Delete (-d): the selected entries leave the directory, which is written
// anew in place through the journal; their stored data stays where it lies
// until a compact gives the room back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/data_layout.hpp"
#include "archive/layout.hpp"
#include "ops/archive_guard.hpp"
#include "ops/directory_edit.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "ops/selection.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/names.hpp"

namespace zra {
namespace {

// The bytes of the archive that the deleted entries' stored data occupies
// and no kept entry's does: what a compact gives back for them. The
// deleted ranges are merged once; each kept range is looked up among them,
// so a few deleted entries cost one pass over the kept ones.
std::uint64_t BytesFreed(const ArchiveDirectory& old_directory, const std::vector<bool>& deleted) {
  const std::vector<StoredPayload> payloads = PayloadsOf(old_directory);
  std::vector<StoredPayload> deleted_payloads;
  std::vector<StoredPayload> kept_payloads;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    (deleted[i] ? deleted_payloads : kept_payloads).push_back(payloads[i]);
  }
  // The deleted data as disjoint ranges in order.
  std::vector<DataRange> freed = StoredRanges(deleted_payloads);
  std::sort(freed.begin(), freed.end());
  std::vector<DataRange> merged;
  for (const DataRange& range : freed) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  std::uint64_t total = 0;
  for (const DataRange& range : merged) total += range.second - range.first;
  // What of it kept data still holds.
  std::vector<DataRange> still_held;
  for (const DataRange& kept : StoredRanges(kept_payloads)) {
    auto at = std::upper_bound(merged.begin(), merged.end(), kept,
                               [](const DataRange& a, const DataRange& b) { return a.first < b.second; });
    for (; at != merged.end() && at->first < kept.second; ++at) {
      still_held.emplace_back(std::max(at->first, kept.first), std::min(at->second, kept.second));
    }
  }
  return total - CoveredBytes(std::move(still_held), 0, ~std::uint64_t{0});
}

}  // namespace

void DeleteEntries(const std::string& archive_path, const Settings& settings) {
  if (settings.patterns.empty()) throw Failure(Msg::InvalidParameters);
  // An interrupt no longer ends the process: the run stops at its next
  // write and puts the archive back.
  const platform::InterruptScope interrupts;
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidZraFormat);
  const ArchiveDirectory& old_directory = contents.directory;
  std::vector<bool> deleted = SelectEntries(old_directory, settings.patterns);

  // The capacity table stays: replace keeps its pairs in it.
  if (const std::optional<std::size_t> table = FindCapacityTableEntry(old_directory); table && deleted[*table]) {
    deleted[*table] = false;
    platform::PrintLine(SkippedTableLine());
  }
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < old_directory.EntryCount(); ++i) {
    if (!deleted[i]) continue;
    ++count;
    Say(settings, "Deleting " + platform::StoredNameAsSystemName(old_directory.NameOf(i)));
  }
  if (count == 0) throw Failure(Msg::NothingToDelete, {.name = CapacityTableFileName});
  ArchiveDirectory directory = old_directory.Without(deleted);
  std::string patterns;
  for (const std::string& pattern : settings.patterns) patterns += (patterns.empty() ? "\"" : " \"") + pattern + "\"";
  DirectoryRewrite rewrite(archive, archive_path, contents.header, directory, settings,
                           StepFacts{.job = "delete", .what = patterns, .files = count, .when = 0});
  // Counted while the new directory is encoded.
  const std::uint64_t freed = BytesFreed(old_directory, deleted);
  rewrite.Run();
  platform::PrintLine("Deleted " + CountOf(count, "file") + " (" + FormatBinarySize(freed) + " left for -k to free)");
  Say(settings, "Done!");
}

}  // namespace zra

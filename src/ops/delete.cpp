// Delete (-d): the selected entries leave the directory, which is written
// anew in place through the journal; their stored data stays where it lies
// until a compact gives the room back.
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
// and no kept entry's does: what a compact gives back for them.
std::uint64_t BytesFreed(const ArchiveDirectory& old_directory, const std::vector<bool>& deleted) {
  const std::vector<DataRange> all = StoredRanges(PayloadsOf(old_directory));
  std::vector<StoredPayload> kept_payloads;
  std::vector<StoredPayload> payloads = PayloadsOf(old_directory);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (!deleted[i]) kept_payloads.push_back(payloads[i]);
  }
  const std::vector<DataRange> kept = StoredRanges(kept_payloads);
  constexpr std::uint64_t kEverything = ~std::uint64_t{0};
  return CoveredBytes(all, 0, kEverything) - CoveredBytes(kept, 0, kEverything);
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
  ArchiveDirectory directory;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < old_directory.EntryCount(); ++i) {
    if (deleted[i]) {
      ++count;
      Say(settings, "Deleting " + platform::StoredNameAsSystemName(old_directory.NameOf(i)));
    } else {
      AppendEntryOf(old_directory, i, directory);
    }
  }
  if (count == 0) throw Failure(Msg::NothingToDelete, {.name = CapacityTableFileName});
  const std::uint64_t freed = BytesFreed(old_directory, deleted);

  RewriteDirectoryJournaled(archive, archive_path, contents.header, directory, settings);
  platform::PrintLine("Deleted " + CountOf(count, "file") + " (" + FormatBinarySize(freed) + " left for -k to free)");
  Say(settings, "Done!");
}

}  // namespace zra

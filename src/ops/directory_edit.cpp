#include "ops/directory_edit.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "archive/directory_writer.hpp"
#include "archive/journal.hpp"
#include "archive/md5.hpp"
#include "ops/archive_guard.hpp"
#include "ops/format.hpp"
#include "ops/say.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

namespace zra {

DataLayout LayoutOf(const ArchiveDirectory& directory, const ArchiveHeader& header,
                    std::optional<std::size_t> table_entry, std::uint64_t archive_size) {
  std::optional<std::uint64_t> table_offset;
  if (table_entry) table_offset = directory.Entry(*table_entry).offset;
  return DataLayout(PayloadsOf(directory), header.header_size, archive_size, table_offset);
}

void RunMoves(ArchiveDirectory& directory, std::optional<std::size_t>& table_entry,
              std::optional<CapacityTable>& table, const MovePlan& plan, platform::File& archive,
              const Settings& settings) {
  if (table) MovePairsWithPlan(*table, directory, plan);
  // Payloads are copied as they are stored, nothing decoded.
  for (const auto& [index, new_offset] : plan.moves) {
    CopyWithinArchive(archive, directory.Entry(index).offset, new_offset, PayloadLength(directory.CodesOf(index)));
    directory.SetOffset(index, new_offset);
  }
  if (!plan.bootstrap) {
    if (plan.moves.empty()) return;
    archive.Seek(plan.end);
    WritePlaceholder(archive, kMovePlaceholder);
    return;
  }

  CapacityTable new_table = CapacityTable::InitCapacityTable();
  new_table.SetDataStart(plan.data_start);
  // The table is stored raw: its codes stay 0, raw full blocks.
  const std::size_t new_entry = directory.Append(CapacityTableFileName, kCapacityTableBytes);
  directory.SetOffset(new_entry, plan.end);
  table_entry = new_entry;

  new_table.WriteCapacityTable(archive, plan.end);
  WritePlaceholder(archive, kBootstrapPlaceholder);
  table = std::move(new_table);
  Say(settings, "Freed " + std::to_string(plan.moved_total) + " bytes, " + CapacityTableFileName + " written at 0x" +
                    FormatHex(plan.end));
}

EncodedRegion EncodeWholeRegion(const ArchiveDirectory& directory) {
  const DirectoryWriter writer(directory);
  return {EncodeHeader(writer.Header()), writer.EncodeDirectory()};
}

void WriteEncodedRegion(platform::File& archive, const EncodedRegion& region, const ArchiveDirectory& directory,
                        const CapacityTable* table, std::optional<std::size_t> table_entry) {
  archive.Seek(kHeaderBytes);
  archive.Write(region.rest.data(), region.rest.size());
  archive.Seek(0);
  archive.Write(region.header.data(), region.header.size());
  if (table != nullptr && table_entry) table->WritePairs(archive, directory.Entry(*table_entry).offset);
}

NameDigest WriteWholeDirectory(const ArchiveDirectory& directory, const CapacityTable* table,
                               std::optional<std::size_t> table_entry, platform::File& archive, unsigned threads,
                               const std::function<void()>& meanwhile) {
  // The header region is complete in memory: its digest is computed there
  // while the region and the table are written.
  const EncodedRegion region = EncodeWholeRegion(directory);
  NameDigest digest{};
  SideThread hashing(threads, [&] { digest = DigestOfHeaderRegion(region.header, region.rest); });
  WriteEncodedRegion(archive, region, directory, table, table_entry);
  meanwhile();
  hashing.Join();  // the digest is needed now
  return digest;
}

DirectoryRewrite::DirectoryRewrite(platform::File& archive, const std::string& archive_path,
                                   const ArchiveHeader& old_header, ArchiveDirectory& directory,
                                   const Settings& settings, StepFacts step)
    : archive_(archive),
      archive_path_(archive_path),
      old_header_(old_header),
      directory_(directory),
      settings_(settings),
      step_(std::move(step)) {
  StartEncoding();
}

namespace {
constexpr std::uint64_t kEncodingFailed = ~std::uint64_t{0};
}  // namespace

void DirectoryRewrite::StartEncoding() {
  hasher_.reset();
  encoder_.reset();
  encoded_ = 0;
  // The encoder never waits for the digest: it may run first on this very
  // thread, when no thread starts, and the digest after it.
  encoder_.emplace(settings_.threads, [this] {
    try {
      const DirectoryWriter writer(directory_);
      // A directory the format cannot hold is refused by Run().
      const std::optional<std::uint32_t> header_size = writer.HeaderSize();
      if (!header_size) throw Failure(Msg::NotEnoughRoom);
      region_.header = EncodeHeader(writer.Header());
      region_.rest.resize(static_cast<std::size_t>(*header_size - kHeaderBytes));
      std::uint64_t filled = 0;
      writer.EncodeRegion(kHeaderBytes, *header_size, [&](const std::uint8_t* bytes, std::size_t length) {
        std::memcpy(region_.rest.data() + filled, bytes, length);
        filled += length;
        Publish(filled);
      });
      if (filled != region_.rest.size()) throw std::logic_error(MessageText(Msg::NewRegionShort));
    } catch (...) {
      Publish(kEncodingFailed);
      throw;
    }
  });
  hasher_.emplace(settings_.threads, [this] {
    Md5Digest md5;
    std::uint64_t hashed = 0;
    for (;;) {
      std::uint64_t filled = 0;
      {
        std::unique_lock lock(encoded_mutex_);
        encoded_more_.wait(lock, [&] { return encoded_ != hashed; });
        filled = encoded_;
      }
      if (filled == kEncodingFailed) return;  // the encoder's failure is the run's
      if (hashed == 0) md5.update(region_.header.data(), static_cast<std::uint32_t>(region_.header.size()));
      md5.update(region_.rest.data() + hashed, static_cast<std::uint32_t>(filled - hashed));
      hashed = filled;
      if (hashed == region_.rest.size()) break;
    }
    md5.finalize();
    md5.digest(digest_.data());
  });
}

void DirectoryRewrite::Publish(std::uint64_t filled) {
  {
    const std::lock_guard lock(encoded_mutex_);
    encoded_ = filled;
  }
  encoded_more_.notify_one();
}

void DirectoryRewrite::Run() {
  platform::File& archive = archive_;
  ArchiveDirectory& directory = directory_;
  const ArchiveHeader& old_header = old_header_;
  const Settings& settings = settings_;
  const std::uint64_t archive_size = archive.Size();
  std::optional<std::size_t> table_entry = FindCapacityTableEntry(directory);
  std::optional<CapacityTable> table;
  if (table_entry) {
    table = CapacityTable::LoadCapacityTable(archive, archive_size, directory.Entry(*table_entry),
                                             directory.CodesOf(*table_entry));
  }

  // Everything that can refuse the run is checked before the first write.
  const DataLayout layout = LayoutOf(directory, old_header, table_entry, archive_size);
  if (table) IgnoreUntrustedPairs(*table, layout);
  RefuseDataOnTable(directory, table_entry);
  const bool pad_tail = PayloadReachesTail(directory, archive_size);
  const std::uint64_t padded_size = archive_size + (pad_tail ? kDigestBytes : 0);
  MovePlan plan = NoMoves(padded_size);
  const std::optional<std::uint32_t> header_size = DirectoryWriter(directory).HeaderSize();
  // A directory that grows: the data it would reach moves to the end first,
  // the lowest first, until it fits (the capacity pairs in what it grows
  // over go with the moves).
  if (!header_size || !PlanDirectoryRoom(directory, *header_size, true, plan)) throw Failure(Msg::NotEnoughRoom);

  // Moves set new offsets: the region is made again once they are done.
  const bool moves = !plan.moves.empty();
  if (moves) {
    hasher_.reset();
    encoder_.reset();
  }

  // From the first write on, the run leaves the old archive or the new one:
  // the header region as far as either reaches, the digest's place and the
  // table's pairs are saved first; moved data lies past the old end.
  platform::ThrowIfInterrupted();
  std::vector<ByteRange> ranges{{0, std::max<std::uint64_t>(old_header.header_size, *header_size)},
                                {AppendPosition(archive_size), kDigestBytes}};
  if (table) ranges.push_back({directory.Entry(*table_entry).offset, table->BytesWithPairs(0)});
  ReplaceJournal journal(archive, archive_path_, step_);
  journal.Begin(std::move(ranges), archive_size);
  archive.StopOnInterrupt(true);
  RunJournaled(journal, [&] {
    if (pad_tail) {
      archive.Seek(archive_size);
      WritePlaceholder(archive, 0);
    }
    if (moves) {
      RunMoves(directory, table_entry, table, plan, archive, settings);
      StartEncoding();
    }
    encoder_->Join();
    hasher_->Join();
    WriteEncodedRegion(archive, region_, directory, table ? &*table : nullptr, table_entry);
    // Known to the journal before the archive ends with it: a whole archive
    // with this digest is the run's own.
    journal.RecordNewDigest(digest_);
    archive.Seek(AppendPosition(archive.Size()));
    archive.Write(digest_.data(), digest_.size());
  });
  // Past the commit point the archive holds the new content: what fails
  // now is said, and the run has still done its job.
  std::vector<std::string> warnings = journal.Warnings();
  try {
    archive.Close();
  } catch (const std::runtime_error& error) {
    warnings.push_back(error.what());
  }
  for (const std::string& warning : warnings) {
    platform::PrintLine(MessageText(Msg::NewContentWarning, {.detail = warning}));
  }
}

}  // namespace zra

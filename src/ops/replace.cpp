#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/byte_order.hpp"
#include "archive/capacity_table.hpp"
#include "archive/codec_probe.hpp"
#include "archive/data_layout.hpp"
#include "archive/directory_writer.hpp"
#include "archive/layout.hpp"
#include "fs/source_scan.hpp"
#include "fs/stored_path.hpp"
#include "ops/archive_guard.hpp"
#include "ops/entry_files.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::PrintLine;

[[noreturn]] void RefuseTooShort() { throw Failure(Msg::TooShort, {}, Msg::TooShortHint); }

// The working state of one run.
struct ReplaceState {
  ArchiveHeader header;
  SourceFileMap sources;
  // The names block as read; name_list and name_index refer into it (a
  // vector keeps its buffer when the state is moved).
  std::vector<char> names;
  // First entry of each name. Only names that the source tree holds are
  // ever looked up, so only those are indexed.
  std::map<std::string_view, std::uint64_t> name_index;
  std::vector<NameDigest> digest_list_1;
  std::vector<NameDigest> digest_list_2;
  std::vector<ArchiveEntry> entry_list;
  std::vector<std::string_view> name_list;
  std::vector<std::vector<std::uint16_t>> code_lists;
  std::optional<CapacityTable> table;
  bool table_found = false;
  std::uint64_t table_index = 0;
};

// The first run's plan: which entries move where, decided before any write.
struct BootstrapPlan {
  std::vector<std::pair<std::size_t, std::uint64_t>> moves;  // entry, new offset
  std::uint64_t moved_total = 0;
  std::uint64_t data_start = 0;
  std::uint64_t table_offset = 0;
};

void WriteU64Pair(platform::File& archive, std::uint64_t first, std::uint64_t second) {
  std::uint8_t bytes[16];
  StoreU64(bytes, first);
  StoreU64(bytes + 8, second);
  archive.Write(bytes, sizeof(bytes));
}

// Lists the sources and indexes the archive's names: what the patch needs to
// know which sources to compress.
ReplaceState IndexArchive(const std::string& source_dir, const ArchiveContents& contents, unsigned threads) {
  ReplaceState state;
  state.header = contents.header;

  PrintLine("Reading directory structure");
  ScanSourceTree(source_dir, state.sources, threads);
  for (const auto& [name, size] : state.sources) PrintLine(name + " (" + FormatKilobytes(size) + "kB)");

  PrintLine("Creating indexes");
  const ArchiveDirectory& dir = contents.directory;
  state.names.assign(dir.names.begin(), dir.names.end());
  const std::size_t n = dir.entries.size();
  state.name_list.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The same name, as a view into the state's copy of the names block.
    const std::string_view name(state.names.data() + dir.entries[i].name_offset, dir.NameOf(i).size());
    if (state.sources.find(name) != state.sources.end()) state.name_index.emplace(name, i);
    state.name_list.push_back(name);
  }
  if (const std::optional<std::size_t> table = FindCapacityTableEntry(dir)) {
    state.table_index = *table;
    state.table_found = true;
  }
  return state;
}

// Takes over the entries, their codes and the digest tables.
void TakeEntries(ReplaceState& state, ArchiveDirectory& dir) {
  const std::size_t n = dir.entries.size();
  state.code_lists.reserve(n + 1);
  for (const ArchiveEntry& entry : dir.entries) {
    const auto first = dir.block_sizes.begin() + entry.first_block;
    state.code_lists.emplace_back(first, first + BlockCount(entry.size));
  }
  state.entry_list = std::move(dir.entries);
  state.entry_list.reserve(n + 1);
  state.digest_list_1 = std::move(dir.digest_table_1);
  state.digest_list_2 = std::move(dir.digest_table_2);
}

// Decides which leading entries move to the end: at least 10 MiB of stored
// data, ending at an entry boundary, with at least one entry with data left
// in place behind them.
BootstrapPlan PlanBootstrap(const ReplaceState& state, std::uint64_t archive_size) {
  const std::size_t n = state.entry_list.size();
  if (n == 0) RefuseTooShort();
  BootstrapPlan plan;
  std::uint64_t position = AppendPosition(archive_size);
  std::size_t i = 0;
  while (plan.moved_total < kRoomToFree) {
    if (state.entry_list[i].offset != NotPresentOffset) {
      plan.moves.emplace_back(i, position);
      const std::uint64_t length = PayloadLength(state.code_lists[i]);
      position += length;
      plan.moved_total += length;
    }
    if (++i >= n) RefuseTooShort();
  }
  // data_start: the first entry from here on whose data is in the archive.
  while (i < n && state.entry_list[i].offset == NotPresentOffset) ++i;
  if (i >= n) RefuseTooShort();
  plan.data_start = state.entry_list[i].offset;
  plan.table_offset = position;
  return plan;
}

// Whether a payload reaches into the archive's last 16 bytes, which every
// append overwrites. A sound archive ends with its header digest; one that
// does not (damaged, or written by a tool that let a payload run over it)
// first gets 16 bytes of room at its end.
bool PayloadReachesTail(const ReplaceState& state, std::uint64_t archive_size) {
  const std::uint64_t tail = AppendPosition(archive_size);
  for (std::size_t i = 0; i < state.entry_list.size(); ++i) {
    const std::uint64_t offset = state.entry_list[i].offset;
    const std::uint64_t length = PayloadLength(state.code_lists[i]);
    if (offset != NotPresentOffset && length != 0 && offset + length > tail) return true;
  }
  return false;
}

void RunBootstrap(ReplaceState& state, const BootstrapPlan& plan, platform::File& archive) {
  // Payloads are copied as they are stored, nothing decoded.
  for (const auto& [index, new_offset] : plan.moves) {
    ArchiveEntry& entry = state.entry_list[index];
    CopyWithinArchive(archive, entry.offset, new_offset, PayloadLength(state.code_lists[index]));
    entry.offset = new_offset;
  }

  CapacityTable table = CapacityTable::InitCapacityTable();
  table.SetDataStart(plan.data_start);
  state.digest_list_1.push_back(DigestOfName(CapacityTableFileName));
  state.digest_list_2.push_back(DigestOfName(CapacityTableFileName));
  ArchiveEntry table_entry;
  table_entry.size = kCapacityTableBytes;
  table_entry.offset = plan.table_offset;
  state.entry_list.push_back(table_entry);
  state.name_list.push_back(CapacityTableFileName);
  state.code_lists.emplace_back(BlockCount(kCapacityTableBytes), 0);
  state.table_index = state.header.file_count;
  state.header.file_count += 1;

  table.WriteCapacityTable(archive, plan.table_offset);
  WriteU64Pair(archive, kBootstrapPlaceholder, 0);
  state.table = std::move(table);
  PrintLine("Freed " + std::to_string(plan.moved_total) + " bytes, " + CapacityTableFileName + " written at 0x" +
            FormatHex(plan.table_offset));
}

// Where the archive's stored data lies as the run finds it, to tell which
// rooms the run may write into.
DataLayout LayoutOf(const ReplaceState& state, std::uint64_t archive_size) {
  std::vector<StoredPayload> payloads;
  payloads.reserve(state.entry_list.size());
  for (std::size_t i = 0; i < state.entry_list.size(); ++i) {
    payloads.push_back({state.entry_list[i].offset, PayloadLength(state.code_lists[i])});
  }
  std::optional<std::uint64_t> table_offset;
  if (state.table_found) table_offset = state.entry_list[state.table_index].offset;
  return DataLayout(payloads, state.header.header_size, archive_size, table_offset);
}

// Stops a run whose codec is not the one that wrote the archive: its blocks
// would be of another kind than the archive's, and neither codec could
// unpack the archive whole afterwards.
void RefuseOtherCodec(FirstBlockCodec first, CodecKind codec) {
  if (first != FirstBlockCodec::Other) return;
  throw Failure(codec == CodecKind::Zlib ? Msg::BlocksAreLz4 : Msg::BlocksAreZlib);
}

// One source that matches an entry, in patch order.
struct PatchStep {
  std::string_view name;  // the source's archive name
  std::uint64_t size = 0;
  std::size_t entry = 0;
  // A top-level source named like the capacity table: the table is never
  // written over by a source, so the step only prints its line.
  bool reserved = false;
};

// What the run patches, decided once: the steps, and for each step that is
// not reserved, in the same order, the pipeline job that compresses it.
struct PatchPlan {
  std::vector<PatchStep> steps;
  std::vector<CompressJob> jobs;
};

PatchPlan PlanPatches(const ReplaceState& state, const std::string& source_dir) {
  PatchPlan plan;
  for (const auto& [name, size] : state.sources) {
    const auto found = state.name_index.find(name);
    if (found == state.name_index.end()) continue;
    const bool reserved = name == CapacityTableFileName;
    plan.steps.push_back({name, size, static_cast<std::size_t>(found->second), reserved});
    if (!reserved) plan.jobs.push_back({StoredNamePath(source_dir, name), size});
  }
  return plan;
}

// header_size of the directory this run will write, or nothing when it
// cannot be represented.
std::optional<std::uint32_t> PlannedHeaderSize(const ReplaceState& state, const PatchPlan& patches, bool adds_table) {
  std::uint64_t n = state.entry_list.size();
  std::uint64_t name_bytes = 0;
  std::uint64_t blocks = 0;
  std::vector<std::uint64_t> block_counts(state.code_lists.size());
  for (std::size_t i = 0; i < state.code_lists.size(); ++i) block_counts[i] = state.code_lists[i].size();
  for (const PatchStep& step : patches.steps) {
    if (!step.reserved) block_counts[step.entry] = WideBlockCount(step.size);
  }
  for (const std::string_view name : state.name_list) name_bytes += name.size() + 1;
  for (std::uint64_t count : block_counts) blocks += count;
  if (adds_table) {
    n += 1;
    name_bytes += CapacityTableFileName.size() + 1;
    blocks += BlockCount(kCapacityTableBytes);
  }
  return HeaderSizeFor(n, name_bytes, blocks);
}

// Lowest offset of stored data in use once the planned moves are done.
std::uint64_t LowestDataOffset(const ReplaceState& state, const BootstrapPlan* plan) {
  std::vector<std::uint64_t> offsets(state.entry_list.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = state.entry_list[i].offset;
  std::uint64_t lowest = NotPresentOffset;
  if (plan != nullptr) {
    for (const auto& [index, new_offset] : plan->moves) offsets[index] = new_offset;
    lowest = plan->table_offset;
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] != NotPresentOffset && !state.code_lists[i].empty()) lowest = std::min(lowest, offsets[i]);
  }
  return lowest;
}

// Counts, per offset, the entries with at least one block that begin there.
class OffsetUsers {
 public:
  explicit OffsetUsers(const ReplaceState& state) {
    count_.reserve(state.entry_list.size());
    for (std::size_t i = 0; i < state.entry_list.size(); ++i) Add(state.entry_list[i].offset, state.code_lists[i]);
  }
  void Add(std::uint64_t offset, const std::vector<std::uint16_t>& codes) {
    if (!codes.empty()) ++count_[offset];
  }
  void Remove(std::uint64_t offset, const std::vector<std::uint16_t>& codes) {
    if (codes.empty()) return;
    auto found = count_.find(offset);
    if (found != count_.end() && --found->second == 0) count_.erase(found);
  }
  // Whether an entry other than one holding `own` codes begins at `offset`.
  bool SharedByOthers(std::uint64_t offset, const std::vector<std::uint16_t>& own) const {
    const auto found = count_.find(offset);
    const std::uint32_t users = found == count_.end() ? 0 : found->second;
    return users > (own.empty() ? 0u : 1u);
  }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> count_;
};

// Every range of the archive as it stands that the run may overwrite, for
// the journal: the header and directory region up to the larger of the old
// and the new header size, the last 16 bytes, the capacity table, and the
// slot of every entry that may be patched in place. A slot's room comes
// from a capacity pair at its offset or from the payload of an entry that
// begins there (Patching takes one of those, depending on what the files
// patched before it did), so the largest of them is saved. Whatever the
// run writes past the old end needs no copy: rolling back cuts it off.
std::vector<ByteRange> RangesToSave(const ReplaceState& state, const PatchPlan& patches,
                                    std::uint32_t new_header_size, std::uint64_t archive_size) {
  std::vector<ByteRange> ranges;
  ranges.push_back({0, std::max<std::uint64_t>(state.header.header_size, new_header_size)});
  ranges.push_back({AppendPosition(archive_size), kDigestBytes});
  if (state.table_found) ranges.push_back({state.entry_list[state.table_index].offset, kCapacityTableBytes});
  // The offsets that may be written in place, with the largest room there.
  std::unordered_map<std::uint64_t, std::uint64_t> room_at;
  for (const PatchStep& step : patches.steps) {
    if (step.reserved) continue;
    const std::uint64_t offset = state.entry_list[step.entry].offset;
    if (offset != NotPresentOffset) room_at.emplace(offset, state.table ? state.table->LargestCapacityAt(offset) : 0);
  }
  for (std::size_t i = 0; i < state.entry_list.size(); ++i) {
    const auto found = room_at.find(state.entry_list[i].offset);
    if (found != room_at.end()) found->second = std::max(found->second, PayloadLength(state.code_lists[i]));
  }
  for (const auto& [offset, room] : room_at) ranges.push_back({offset, room});
  return ranges;
}

void PatchFiles(ReplaceState& state, const PatchPlan& patches, platform::File& archive, CompressPipeline& pipeline,
                const DataLayout& layout, std::uint64_t live_count_threshold) {
  CapacityTable& table = *state.table;
  const std::vector<std::uint8_t> zeros(kBlockSize, 0);
  OffsetUsers users(state);
  std::vector<std::uint16_t> new_codes;
  std::size_t job = 0;

  for (const PatchStep& step : patches.steps) {
    if (step.reserved) {
      PrintLine(ReservedTableLine());
      continue;
    }
    const std::size_t e = step.entry;
    const std::uint64_t size = step.size;
    ArchiveEntry& entry = state.entry_list[e];
    PrintLine("Patching " + std::string(step.name) + " " + FormatHex(entry.offset));

    const std::optional<CapacityTable::Pair> pair = table.FindCapacityPair(entry.offset);
    std::uint64_t room = pair && pair->capacity != 0 ? pair->capacity : PayloadLength(state.code_lists[e]);
    // Writing in place over a location another entry's data begins at would
    // destroy that data: such an entry has no room of its own.
    const bool shared = users.SharedByOthers(entry.offset, state.code_lists[e]);
    if (shared) room = 0;
    // Nor has an entry whose stored data reaches into another's.
    if (layout.MeetsOthers(entry.offset, PayloadLength(state.code_lists[e]))) room = 0;

    LiveProgress live(size, live_count_threshold);
    const PlacedPayload placed = CompressFileInto(pipeline, job++, archive, entry.offset, room, new_codes, &live);
    users.Remove(entry.offset, state.code_lists[e]);
    if (placed.relocated || placed.offset != entry.offset) {
      PrintLine("Not enough space, file has been relocated to " + FormatHex(placed.offset) + "...");
      entry.offset = placed.offset;
      entry.size = size;
      for (std::uint64_t spare = 0; spare < kSpareRoom; spare += zeros.size()) archive.Write(zeros.data(), zeros.size());
      const std::uint64_t new_room = archive.Tell() - placed.offset;
      // The moved file takes its pair along, unless that pair belongs to
      // the entries it shared its old location with.
      if (pair && !shared) {
        table.SetCapacityPair(pair->index, placed.offset, new_room);
      } else {
        table.AppendCapacityPair(placed.offset, new_room);
      }
      WriteU64Pair(archive, kMovePlaceholder, 0);
    } else {
      entry.size = size;
      // An entry without blocks where another entry's data begins has no
      // room of its own: a pair for it would be found for the other entry,
      // whose room it would hide.
      const bool blockless_on_others = new_codes.empty() && users.SharedByOthers(entry.offset, new_codes);
      if (!pair && !blockless_on_others) table.AppendCapacityPair(entry.offset, room);
    }
    state.code_lists[e] = new_codes;
    users.Add(entry.offset, state.code_lists[e]);
  }
}

// Writes the new directory, the header and the table; returns the header
// digest, which the caller writes last.
NameDigest RewriteDirectory(ReplaceState& state, platform::File& archive, unsigned threads) {
  DirectoryWriter writer(state.entry_list.size());
  for (std::size_t i = 0; i < state.entry_list.size(); ++i) {
    writer.Add(state.name_list[i], state.entry_list[i].size, state.code_lists[i].size(), state.digest_list_1[i],
               state.digest_list_2[i]);
    writer.Entry(i).offset = state.entry_list[i].offset;
    writer.AppendCodes(state.code_lists[i]);
  }
  const ArchiveHeader new_header = writer.Header();
  state.header.header_size = new_header.header_size;
  state.header.file_count = new_header.file_count;
  const std::vector<std::uint8_t> header = EncodeHeader(state.header);
  const std::vector<std::uint8_t> region = EncodeDirectory(writer.Directory());

  // The header region is complete in memory: its digest is computed there,
  // on a thread of its own while the region and the table are written; with
  // one thread, or when none starts, on this one before.
  NameDigest digest{};
  std::thread hashing;
  // Joined on every way out, a failed write included.
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{hashing};
  if (platform::ThreadsToUse(threads) > 1) {
    try {
      hashing = platform::StartThread([&] { digest = DigestOfHeaderRegion(header, region); });
    } catch (const std::system_error&) {
      // Computed below, on this thread.
    }
  }
  if (!hashing.joinable()) digest = DigestOfHeaderRegion(header, region);
  archive.Seek(kHeaderBytes);
  archive.Write(region.data(), region.size());
  archive.Seek(0);
  archive.Write(header.data(), header.size());
  state.table->WriteCapacityTable(archive, state.entry_list[state.table_index].offset);
  if (hashing.joinable()) hashing.join();  // the digest is needed now
  return digest;
}

}  // namespace

void ReplaceFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                  const Settings& settings) {
  RequireDirectory(source_dir);
  // An interrupt no longer ends the process: the run stops at its next
  // write and puts the archive back.
  const platform::InterruptScope interrupts;
  // The one descriptor the run reads and writes the archive through, and
  // holds its lock on.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  PrintLine("Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  ArchiveContents contents = ReadArchiveDirectory(archive, Msg::InvalidZraFormat);
  ReplaceState state = IndexArchive(source_dir, contents, settings.threads);
  // Compressing the matching sources touches nothing but memory, so it
  // starts now and runs while the directory is taken over, the table loaded
  // and the run checked.
  const PatchPlan patches = PlanPatches(state, source_dir);
  CompressPipeline pipeline(patches.jobs, codec, settings.threads, settings.compress);
  // Which codec wrote the archive is told by its first compressed block,
  // read while the directory is still whole; a wrong one refuses the run
  // with the other checks below.
  const FirstBlockCodec first_block = ProbeFirstCompressedBlock(archive, contents.directory, codec);
  TakeEntries(state, contents.directory);
  if (state.table_found) {
    state.table = CapacityTable::LoadCapacityTable(archive, state.entry_list[state.table_index],
                                                   state.code_lists[state.table_index]);
  }

  // Everything that can refuse the run is checked before the first write,
  // so a refused run leaves the archive as it was.
  RefuseOtherCodec(first_block, codec);
  const std::uint64_t archive_size = archive.Size();
  const DataLayout layout = LayoutOf(state, archive_size);
  if (state.table) IgnoreUntrustedPairs(*state.table, layout);
  const bool pad_tail = PayloadReachesTail(state, archive_size);
  std::optional<BootstrapPlan> plan;
  if (!state.table) {
    PrintLine(CapacityTableFileName + " not found. Creating and moving files around.");
    plan = PlanBootstrap(state, archive_size + (pad_tail ? kDigestBytes : 0));
  }
  for (const CompressJob& job : patches.jobs) {
    if (!platform::File(job.source_path, platform::OpenMode::Read).IsOpen()) {
      throw Failure(Msg::CannotOpenInput, {.path = job.source_path});
    }
  }
  const std::optional<std::uint32_t> header_size = PlannedHeaderSize(state, patches, plan.has_value());
  if (!header_size || *header_size > LowestDataOffset(state, plan ? &*plan : nullptr)) {
    throw Failure(Msg::NotEnoughRoom);
  }
  // A run that would patch nothing (a mistyped directory, the wrong one)
  // would still bootstrap and rewrite the archive and report success.
  if (patches.jobs.empty()) {
    throw Failure(Msg::NothingToReplace, {.path = source_dir});
  }

  // From the first write on, the run leaves the old archive or the new one:
  // the bytes it overwrites are saved first, and any failure puts them back.
  platform::ThrowIfInterrupted();
  ReplaceJournal journal(archive, archive_path);
  journal.Begin(RangesToSave(state, patches, *header_size, archive_size), archive_size);
  archive.StopOnInterrupt(true);
  RunJournaled(journal, [&] {
    if (pad_tail) {
      archive.Seek(archive_size);
      WriteU64Pair(archive, 0, 0);
    }
    if (plan) RunBootstrap(state, *plan, archive);
    PatchFiles(state, patches, archive, pipeline, layout, settings.live_count_threshold);
    const NameDigest digest = RewriteDirectory(state, archive, settings.threads);
    // Known to the journal before the archive ends with it: a whole archive
    // with this digest is the run's own.
    journal.RecordNewDigest(digest);
    archive.Seek(AppendPosition(archive.Size()));
    archive.Write(digest.data(), digest.size());
  });
  // Past the commit point the archive holds the new content: what fails
  // now is said, and the run has still done its job.
  std::vector<std::string> warnings = journal.Warnings();
  try {
    archive.Close();
  } catch (const std::runtime_error& error) {
    warnings.push_back(error.what());
  }
  for (const std::string& warning : warnings) PrintLine(MessageText(Msg::NewContentWarning, {.detail = warning}));
  PrintLine("Done!");
}

}  // namespace zra

#include <algorithm>
#include <bitset>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/codec_probe.hpp"
#include "archive/data_layout.hpp"
#include "archive/directory_writer.hpp"
#include "archive/edit_plan.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "fs/source_scan.hpp"
#include "fs/stored_path.hpp"
#include "ops/archive_guard.hpp"
#include "ops/codec_hint.hpp"
#include "ops/directory_edit.hpp"
#include "ops/entry_files.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "ops/problem_lines.hpp"
#include "ops/say.hpp"
#include "ops/unchanged.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "platform/letter_case.hpp"
#include "platform/names.hpp"
#include "platform/reason.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// One source that matches an entry, in patch order.
struct PatchStep {
  std::string_view name;  // the source's archive name
  std::uint64_t size = 0;
  std::size_t entry = 0;
  // A top-level source named like the capacity table: the table is never
  // written over by a source, so the step only prints its line.
  bool reserved = false;
  // A source that matched no entry, added by -a as a new entry.
  bool added = false;
  // A source whose bytes its entry holds already: not written.
  bool unchanged = false;
};

// What the run patches, decided once: the steps, and for each step that is
// neither reserved nor unchanged, in the same order, the pipeline job that
// compresses it and the patch of its entry in the edit plan.
struct PatchPlan {
  std::vector<PatchStep> steps;
  std::vector<CompressJob> jobs;
  std::vector<EntryPatch> edits;
  std::size_t unchanged = 0;  // steps whose source equals its entry
};

// What a run keeps of its own beside the archive's directory, which it
// edits in place (ArchiveDirectory).
struct ReplaceState {
  SourceFileMap sources;
  // The patch steps name their sources by views of the keys of `sources`,
  // which stay where they are when the state is moved.
  PatchPlan patches;
  // The capacity table's entry, when the archive has one or the first run
  // has added it, and the table once loaded or made.
  std::optional<std::size_t> table_entry;
  std::optional<CapacityTable> table;
};

PatchPlan PlanPatches(const SourceFileMap& sources, const ArchiveDirectory& directory,
                      const std::string& source_dir, const std::vector<bool>* added) {
  // First entry of each name. Only names that the source tree holds are
  // ever looked up, so only those are indexed. A name stored in a code page
  // is looked up as the system names its file (platform/names.hpp).
  // (An ASCII name is UTF-8 and every system's name for itself, so only
  // other names are converted: no string is made per entry. Nor is an
  // entry looked up whose name begins with an ASCII byte that begins no
  // source's name: the system's form of a name keeps its ASCII bytes.)
  std::bitset<256> first_bytes;
  for (const auto& [name, size] : sources) {
    if (!name.empty()) first_bytes.set(static_cast<unsigned char>(name[0]));
  }
  const std::string& names = directory.Names();
  std::map<std::string_view, std::size_t> name_index;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::uint64_t name_at = directory.Entry(i).name_offset;
    const auto first = static_cast<unsigned char>(name_at < names.size() ? names[name_at] : 0);
    if (first < 0x80 && !first_bytes.test(first)) continue;
    const std::string_view name = directory.NameOf(i);
    auto source = sources.find(name);
    if (source == sources.end() && std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
      source = sources.find(platform::StoredNameAsSystemName(name));
    }
    if (source != sources.end()) name_index.emplace(source->first, i);
  }
  // Where the system does not tell letter cases apart, a source that no
  // entry matches exactly matches the first entry that differs from it in
  // letter case only.
  if (platform::kNamesIgnoreCase && name_index.size() < sources.size()) {
    std::map<std::string, std::size_t> folded_index;
    for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
      folded_index.emplace(platform::LetterCaseKey(platform::StoredNameAsSystemName(directory.NameOf(i))), i);
    }
    // (An entry that another source matches already is not patched twice:
    // a directory that tells cases apart may hold both names.)
    std::set<std::size_t> matched;
    for (const auto& [name, entry] : name_index) matched.insert(entry);
    for (const auto& [name, size] : sources) {
      if (name_index.contains(name)) continue;
      const auto found = folded_index.find(platform::LetterCaseKey(name));
      if (found != folded_index.end() && matched.insert(found->second).second) name_index.emplace(name, found->second);
    }
  }
  PatchPlan plan;
  for (const auto& [name, size] : sources) {
    const auto found = name_index.find(name);
    const bool reserved = name == CapacityTableFileName;
    if (found == name_index.end()) {
      // Only an add meets a table's name that the archive lacks.
      if (reserved && added != nullptr) plan.steps.push_back({name, size, 0, true});
      continue;
    }
    plan.steps.push_back({name, size, found->second, reserved, added != nullptr && (*added)[found->second]});
    if (!reserved) {
      plan.jobs.push_back({StoredNamePath(source_dir, name), size});
      plan.edits.push_back({found->second, size});
    }
  }
  return plan;
}

// Marks every step whose source holds the bytes its entry decodes to
// already (compared on all CPUs, FindUnchanged) and takes it out of the
// jobs and the edits: the run writes only what differs. Only a source of
// its entry's size is read.
void SkipUnchanged(PatchPlan& plan, const ArchiveDirectory& directory, platform::File& archive, BlockCodecs codecs,
                   const Settings& settings) {
  std::vector<SourceAndEntry> pairs;
  std::vector<std::size_t> step_of_pair;
  std::size_t job = 0;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const PatchStep& step = plan.steps[i];
    if (step.reserved) continue;
    if (!step.added && directory.Entry(step.entry).size == step.size) {
      pairs.push_back({plan.jobs[job].source_path, step.entry});
      step_of_pair.push_back(i);
    }
    ++job;
  }
  if (pairs.empty()) return;
  const std::vector<bool> same = FindUnchanged(archive, directory, pairs, codecs, settings.threads, settings.decode);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!same[k]) continue;
    plan.steps[step_of_pair[k]].unchanged = true;
    ++plan.unchanged;
  }
  if (plan.unchanged == 0) return;
  std::vector<CompressJob> jobs;
  std::vector<EntryPatch> edits;
  job = 0;
  for (const PatchStep& step : plan.steps) {
    if (step.reserved) continue;
    if (!step.unchanged) {
      jobs.push_back(std::move(plan.jobs[job]));
      edits.push_back(plan.edits[job]);
    }
    ++job;
  }
  plan.jobs = std::move(jobs);
  plan.edits = std::move(edits);
}

// Lists the sources below `source_dir`, each with its size.
SourceFileMap ScanSources(const std::string& source_dir, const Settings& settings) {
  SourceFileMap sources;
  Say(settings, "Reading directory structure");
  ScanSourceTree(source_dir, sources, settings.threads);
  for (const auto& [name, size] : sources) Say(settings, ShownName(name) + " (" + FormatKilobytes(size) + "kB)");
  return sources;
}

// Finds the sources in the archive's directory: the plan of what the run
// patches, which tells the pipeline what to compress. An add first gives
// every new source its entry.
ReplaceState IndexArchive(SourceFileMap sources, const std::string& source_dir, ArchiveDirectory& directory,
                          const Settings& settings, bool adds) {
  ReplaceState state;
  state.sources = std::move(sources);
  Say(settings, "Creating indexes");
  std::vector<bool> added;
  if (adds) {
    std::vector<std::pair<std::string_view, std::uint64_t>> names;
    names.reserve(state.sources.size());
    for (const auto& [name, size] : state.sources) names.emplace_back(name, size);
    added = AddEntriesInNameOrder(directory, names);
  }
  state.patches = PlanPatches(state.sources, directory, source_dir, adds ? &added : nullptr);
  state.table_entry = FindCapacityTableEntry(directory);
  return state;
}

// Every range of the archive as it stands that the run may overwrite, for
// the journal: the header and directory region up to the larger of the old
// and the new header size (or only `header_ranges` of it, when known), the
// last 16 bytes, the capacity table, and the
// slot of every entry that may be patched in place. A slot's room comes
// from a capacity pair at its offset or from the payload of an entry that
// begins there (Patching takes one of those, depending on what the files
// patched before it did), so the largest of them is saved. Whatever the
// run writes past the old end needs no copy: rolling back cuts it off.
std::vector<ByteRange> RangesToSave(const ArchiveContents& contents, const ReplaceState& state,
                                    std::uint32_t new_header_size, std::uint64_t archive_size,
                                    const std::optional<std::vector<ByteRange>>& header_ranges) {
  const ArchiveDirectory& directory = contents.directory;
  std::vector<ByteRange> ranges;
  if (header_ranges) {
    ranges = *header_ranges;
  } else {
    ranges.push_back({0, std::max<std::uint64_t>(contents.header.header_size, new_header_size)});
  }
  ranges.push_back({AppendPosition(archive_size), kDigestBytes});
  // Of the table, only what its pairs may come to: each patched file sets
  // or appends at most one.
  if (state.table_entry) {
    ranges.push_back({directory.Entry(*state.table_entry).offset, state.table->BytesWithPairs(state.patches.jobs.size())});
  }
  // The offsets that may be written in place, with the largest room there.
  std::unordered_map<std::uint64_t, std::uint64_t> room_at;
  for (const PatchStep& step : state.patches.steps) {
    if (step.reserved || step.unchanged) continue;
    const std::uint64_t offset = directory.Entry(step.entry).offset;
    if (offset != NotPresentOffset) room_at.emplace(offset, state.table ? state.table->LargestCapacityAt(offset) : 0);
  }
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const auto found = room_at.find(directory.Entry(i).offset);
    if (found != room_at.end()) found->second = std::max(found->second, PayloadLength(directory.CodesOf(i)));
  }
  for (const auto& [offset, room] : room_at) ranges.push_back({offset, room});
  return ranges;
}

// How many sources a run wrote in their place and how many it moved.
struct PatchCounts {
  std::uint64_t in_place = 0;
  std::uint64_t moved = 0;
};

PatchCounts PatchFiles(ArchiveDirectory& directory, ReplaceState& state, platform::File& archive,
                       CompressPipeline& pipeline, const DataLayout& layout, const Settings& settings) {
  PatchCounts counts;
  CapacityTable& table = *state.table;
  const std::vector<std::uint8_t> zeros(kBlockSize, 0);
  OffsetUsers users(directory);
  std::vector<std::uint16_t> new_codes;
  std::size_t job = 0;

  for (const PatchStep& step : state.patches.steps) {
    if (step.reserved) {
      PrintLine(ReservedTableLine());
      continue;
    }
    if (step.unchanged) continue;
    const std::size_t e = step.entry;
    const std::uint64_t size = step.size;
    const std::uint64_t offset = directory.Entry(e).offset;
    // A patched entry is shown as the archive spells it: a source may differ
    // from it in letter case where the system ignores that.
    const std::string shown =
        ShownName(step.added ? std::string(step.name) : platform::StoredNameAsSystemName(directory.NameOf(e)));
    Say(settings, step.added ? "Adding " + shown : "Patching " + shown + " " + FormatHex(offset));

    // The entry's codes as they stand: valid until its payload is set.
    const std::span<const std::uint16_t> old_codes = directory.CodesOf(e);
    const std::uint64_t old_length = PayloadLength(old_codes);
    const std::optional<CapacityTable::Pair> pair = table.FindCapacityPair(offset);
    std::uint64_t room = pair && pair->capacity != 0 ? pair->capacity : old_length;
    // Writing in place over a location another entry's data begins at would
    // destroy that data: such an entry has no room of its own.
    const bool shared = users.SharedByOthers(offset, old_codes);
    if (shared) room = 0;
    // Nor has an entry whose stored data reaches into another's.
    if (layout.MeetsOthers(offset, old_length)) room = 0;

    LiveProgress live(size, LiveCountThreshold(settings), shown);
    const PlacedPayload placed = CompressFileInto(pipeline, job++, archive, offset, room, new_codes, &live);
    users.Remove(offset, old_codes);
    if (placed.relocated || placed.offset != offset) {
      if (!step.added) {
        ++counts.moved;
        Say(settings, "Not enough space, file has been relocated to " + FormatHex(placed.offset) + "...");
      }
      directory.SetPayload(e, placed.offset, size, new_codes);
      // A moved file gets the full spare room, a new one room by its size.
      const std::uint64_t stored = PayloadLength(new_codes);
      for (std::uint64_t left = step.added ? SpareRoomOfAdded(stored) : kSpareRoom; left != 0;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        archive.Write(zeros.data(), part);
        left -= part;
      }
      const std::uint64_t new_room = archive.Tell() - placed.offset;
      // The moved file takes its pair along, unless that pair belongs to
      // the entries it shared its old location with. A new empty file has
      // no room: a pair for it would hide the room of the next file, which
      // begins where it does.
      if (pair && !shared) {
        table.SetCapacityPair(pair->index, placed.offset, new_room);
      } else if (new_room != 0) {
        table.AppendCapacityPair(placed.offset, new_room);
      }
      WritePlaceholder(archive, kMovePlaceholder);
    } else {
      ++counts.in_place;
      directory.SetPayload(e, offset, size, new_codes);
      // An entry without blocks where another entry's data begins has no
      // room of its own: a pair for it would be found for the other entry,
      // whose room it would hide. Nor is a pair of no room recorded: it
      // names nothing (an empty file's offset may even lie inside a
      // directory that has grown over it).
      const bool blockless_on_others = new_codes.empty() && users.SharedByOthers(offset, new_codes);
      if (!pair && !blockless_on_others && room != 0) table.AppendCapacityPair(offset, room);
    }
    users.Add(directory.Entry(e).offset, new_codes);
  }
  return counts;
}

// The header region of a run that knows beforehand which of its bytes
// change (ChangedHeaderRanges). The new header (its size planned) and the
// region from there up to the next changed byte (the digest tables and the
// records before the first patched entry's) are the same before and after
// the patch loop, which edits only the patched entries' records and the
// codes: their MD5 is computed on a thread of its own from the moment the
// run knows its ranges on, while it is checked and the journal and the
// patches are written.
// What remains once the directory is edited is encoding and digesting the
// rest of the region (on a thread again, while the old bytes behind the
// digested ones are read back), comparing it with the old bytes, and
// writing the changed ranges (RewriteDirectory).
class RegionInParts {
 public:
  RegionInParts(const ArchiveDirectory& directory, std::uint32_t old_header_size, std::uint32_t new_header_size,
                const std::vector<ByteRange>& ranges, unsigned threads)
      : header_(EncodeHeader({.header_size = new_header_size, .file_count = directory.EntryCount()})),
        // Normalized, the header's range first: the bytes up to the next
        // one are unchanged, as far as both the old and the new region reach.
        old_end_(std::min(old_header_size, new_header_size)),
        prefix_end_(ranges.size() > 1 ? std::min(old_end_, ranges[1].offset) : old_end_),
        prefix_(threads, [this, &directory, new_header_size] {
          digest_.AddHeader(header_);
          digest_.AddRegion(DirectoryWriter(directory), kHeaderBytes, prefix_end_);
          // The buffers of the rest, made (and their memory touched) now,
          // while the job's thread still waits for the patches.
          old_rest_.resize(static_cast<std::size_t>(old_end_ - prefix_end_));
          rest_.resize(static_cast<std::size_t>(new_header_size - prefix_end_));
        }) {
    if (ranges.empty() || ranges[0].offset != 0 || ranges[0].length > kHeaderBytes) {
      throw std::logic_error(MessageText(Msg::HeaderRangeNotFirst));
    }
  }

  // Reads the old bytes from where the digest so far ends (after
  // TakeDigest).
  void ReadOldRest(platform::File& archive) {
    archive.Seek(prefix_end_);
    if (archive.Read(old_rest_.data(), old_rest_.size()) != old_rest_.size()) {
      throw Failure(Msg::CannotReadFile, {.path = archive.Path()});
    }
  }
  // The header the digest begins with, and where the bytes it covers end.
  const std::vector<std::uint8_t>& Header() const { return header_; }
  std::uint64_t PrefixEnd() const { return prefix_end_; }
  // The old bytes from PrefixEnd() to the end of the shorter region.
  const std::vector<std::uint8_t>& OldRest() const { return old_rest_; }
  // Room for the new region's bytes from PrefixEnd() to its planned end.
  std::vector<std::uint8_t>& Rest() { return rest_; }
  // The digest so far, not finalized: waits for the thread.
  RegionDigest TakeDigest() {
    prefix_.Join();
    return digest_;
  }

 private:
  std::vector<std::uint8_t> header_;
  std::uint64_t old_end_;
  std::uint64_t prefix_end_;
  RegionDigest digest_;
  std::vector<std::uint8_t> old_rest_;
  std::vector<std::uint8_t> rest_;
  // Last: it runs from construction on, and is joined before the rest goes.
  SideThread prefix_;
};

// Writes bytes [range.offset, range.offset + range.length) of the new
// header region, held as its 16-byte header and its bytes from `rest_at`
// on; no range lies between the two.
void WriteRegionBytes(platform::File& archive, const std::vector<std::uint8_t>& header,
                      const std::vector<std::uint8_t>& rest, std::uint64_t rest_at, const ByteRange& range) {
  archive.Seek(range.offset);
  std::uint64_t at = range.offset;
  const std::uint64_t end = range.offset + range.length;
  if (at < kHeaderBytes) {
    const std::uint64_t upto = std::min(end, kHeaderBytes);
    archive.Write(header.data() + at, static_cast<std::size_t>(upto - at));
    at = std::max(upto, rest_at);
  }
  if (at < end) archive.Write(rest.data() + (at - rest_at), static_cast<std::size_t>(end - at));
}

// The parts of `ranges` (normalized) inside the new header region, once it
// is checked that the new region differs from the old one only inside
// them; throws when it does elsewhere. Both regions are held as their
// headers and their bytes from `rest_at` on (the bytes between are the
// same in both, RegionInParts); the old one's rest may be shorter.
std::vector<ByteRange> ChangedRangesWritten(const std::uint8_t* old_header, const std::vector<std::uint8_t>& old_rest,
                                            const std::vector<std::uint8_t>& header,
                                            const std::vector<std::uint8_t>& rest, std::uint64_t rest_at,
                                            const std::vector<ByteRange>& ranges) {
  const std::uint64_t new_size = rest_at + rest.size();
  const std::uint64_t old_end = rest_at + old_rest.size();
  const auto same = [&](std::uint64_t from, std::uint64_t to) {
    if (to > old_end) return false;
    if (from < kHeaderBytes) {
      const std::uint64_t upto = std::min(to, kHeaderBytes);
      if (std::memcmp(old_header + from, header.data() + from, static_cast<std::size_t>(upto - from)) != 0) return false;
      from = upto;
    }
    from = std::max(from, rest_at);
    return from >= to || std::memcmp(old_rest.data() + (from - rest_at), rest.data() + (from - rest_at),
                                     static_cast<std::size_t>(to - from)) == 0;
  };
  std::vector<ByteRange> writes;
  std::uint64_t at = 0;
  for (const ByteRange& range : ranges) {
    if (range.offset >= new_size) break;
    if (!same(at, range.offset)) throw std::logic_error(MessageText(Msg::NewRegionDiffers));
    writes.push_back({range.offset, std::min(range.length, new_size - range.offset)});
    at = range.offset + range.length;
  }
  if (at < new_size && !same(at, new_size)) {
    throw std::logic_error(MessageText(Msg::NewRegionDiffers));
  }
  return writes;
}

// Writes the new directory, the header and the table; returns the header
// digest, which the caller writes last. With the changed ranges known
// (`parts`, which holds the digest of the bytes before them), only those
// are written, and only once every other byte of the new region has been
// checked to equal the old one (the journal holds only those ranges).
// `meanwhile` runs on the job's thread while the digest is computed.
NameDigest RewriteDirectory(const ArchiveDirectory& directory, const ReplaceState& state, platform::File& archive,
                            unsigned threads, const ArchiveHeader& old_header,
                            const std::optional<std::vector<ByteRange>>& header_ranges, RegionInParts* parts,
                            const std::function<void()>& meanwhile) {
  const DirectoryWriter writer(directory);
  const ArchiveHeader new_header = writer.Header();
  const std::vector<std::uint8_t> header = EncodeHeader(new_header);
  NameDigest digest{};
  if (header_ranges) {
    // The header the digest began with was planned before the patches.
    if (header != parts->Header()) throw std::logic_error(MessageText(Msg::NewRegionDiffers));
    RegionDigest region_digest = parts->TakeDigest();
    const std::uint64_t rest_at = parts->PrefixEnd();
    std::vector<std::uint8_t>& rest = parts->Rest();
    // The rest is encoded and digested piece by piece on a thread of its
    // own while the table's pairs are written and the old bytes read.
    SideThread hashing(threads, [&] {
      std::size_t filled = 0;
      region_digest.AddRegion(writer, rest_at, new_header.header_size,
                              [&](const std::uint8_t* bytes, std::size_t length) {
                                std::memcpy(rest.data() + filled, bytes, length);
                                filled += length;
                              });
      if (filled != rest.size()) throw std::logic_error(MessageText(Msg::NewRegionShort));
      digest = region_digest.Finish();
    });
    state.table->WritePairs(archive, directory.Entry(*state.table_entry).offset);
    parts->ReadOldRest(archive);
    meanwhile();
    hashing.Join();
    const std::vector<std::uint8_t> old_head = EncodeHeader(old_header);
    for (const ByteRange& range :
         ChangedRangesWritten(old_head.data(), parts->OldRest(), header, rest, rest_at, *header_ranges)) {
      WriteRegionBytes(archive, header, rest, rest_at, range);
    }
    return digest;
  }
  return WriteWholeDirectory(directory, &*state.table, state.table_entry, archive, threads, meanwhile);
}

// What the run did, and every source it left out because no entry has its
// name (a typo, a wrong letter case): the first kNamedLeftOut by name. The
// sources that equal their entries are counted when there are any; a run
// of nothing but those says that it wrote nothing.
void PrintSummary(const ReplaceState& state, const PatchCounts& counts, bool adds) {
  const std::size_t unchanged = state.patches.unchanged;
  const std::string not_written = state.patches.jobs.empty() ? "; the archive was not written" : "";
  // An add leaves no source out: what no entry had, it added.
  if (adds) {
    std::size_t replaced = 0;
    std::size_t added = 0;
    for (const PatchStep& step : state.patches.steps) {
      if (step.reserved || step.unchanged) continue;
      ++(step.added ? added : replaced);
    }
    PrintLine("Replaced " + std::to_string(replaced) + ", added " + std::to_string(added) +
              (unchanged != 0 ? ", " + std::to_string(unchanged) + " unchanged" : "") + not_written);
    return;
  }
  constexpr std::size_t kNamedLeftOut = 20;
  std::vector<std::string_view> left_out;
  std::size_t step = 0;
  std::uint64_t sources = 0;
  for (const auto& [name, size] : state.sources) {
    const std::vector<PatchStep>& steps = state.patches.steps;
    const bool patched = step < steps.size() && steps[step].name == name;
    if (patched) ++step;
    // The source named like the capacity table has its own line.
    if (name == CapacityTableFileName) continue;
    ++sources;
    if (!patched) left_out.push_back(name);
  }
  PrintLine("Replaced " + std::to_string(counts.in_place + counts.moved) + " of " + CountOf(sources, "file") + " (" +
            std::to_string(counts.in_place) + " in place, " + std::to_string(counts.moved) + " moved to the end" +
            (unchanged != 0 ? ", " + std::to_string(unchanged) + " unchanged" : "") + ")" + not_written);
  for (std::size_t i = 0; i < left_out.size() && i < kNamedLeftOut; ++i) {
    PrintLine(MessageText(Msg::NotInTheArchive, {.name = std::string(left_out[i])}));
  }
  if (left_out.size() > kNamedLeftOut) {
    PrintLine(MessageText(Msg::AndMore, {.detail = std::to_string(left_out.size() - kNamedLeftOut)}));
  }
}


// Replace, and with `adds` the add: every source that matches no entry
// becomes one.
void RunReplace(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                const Settings& settings, bool adds) {
  RequireDirectory(source_dir);
  // An interrupt no longer ends the process: the run stops at its next
  // write and puts the archive back.
  const platform::InterruptScope interrupts;
  // The one descriptor the run reads and writes the archive through, and
  // holds its lock on.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidZraFormat);
  ArchiveDirectory& directory = contents.directory;
  ReplaceState state = IndexArchive(ScanSources(source_dir, settings), source_dir, directory, settings, adds);
  // A name the run stores or patches must leave a directory that test and
  // unpack take: no file where a name needs a folder, no name twice.
  std::vector<NameChange> names;
  for (const PatchStep& step : state.patches.steps) {
    if (!step.reserved) names.push_back({step.entry, directory.NameOf(step.entry)});
  }
  if (const std::vector<NameClash> clashes = FindNameClashes(directory, names, platform::kNameRules); !clashes.empty()) {
    throw Failure(adds ? Msg::AddRefused : Msg::ReplaceRefused,
                  {.path = archive_path, .detail = NameClashLine(clashes.front())});
  }
  // New blocks are of the archive's codec, whatever -l says, so that one
  // codec still reads the whole archive afterwards; an archive whose blocks
  // disagree takes new ones only of the codec most of them are of.
  const BlockCodecs run_codecs = CodecForRun(archive, directory, codec, CodecUse::Writes);
  const CodecKind archive_codec = run_codecs.first;
  // A source that equals its entry is not written. The comparison reads
  // the archive, so it comes before anything else does; a run in which
  // every matching source is unchanged writes nothing at all: no first
  // run's table, no journal.
  SkipUnchanged(state.patches, directory, archive, run_codecs, settings);
  if (state.patches.jobs.empty() && state.patches.unchanged != 0) {
    for (const PatchStep& step : state.patches.steps) {
      if (step.reserved) PrintLine(ReservedTableLine());
    }
    PrintSummary(state, PatchCounts{}, adds);
    Say(settings, "Done!");
    return;
  }
  // Compressing the sources that differ touches nothing but memory, so it
  // starts now and runs while the table is loaded and the run checked.
  std::optional<CompressPipeline> pipeline;
  pipeline.emplace(state.patches.jobs, archive_codec, settings.threads, settings.compress);
  const std::uint64_t archive_size = archive.Size();
  if (state.table_entry) {
    state.table = CapacityTable::LoadCapacityTable(archive, archive_size, directory.Entry(*state.table_entry),
                                                   directory.CodesOf(*state.table_entry));
  }

  // A run that keeps every entry and name (no add, and a table found, so
  // no first run and nothing moved) changes only what it can name now in
  // the header region: the journal saves and the rewrite writes just that,
  // and the digest of what the patches leave as it is begins now, while
  // the run is checked.
  const std::optional<std::uint32_t> header_size = PlannedHeaderSize(directory, state.patches.edits, !state.table);
  std::optional<std::vector<ByteRange>> header_ranges;
  std::optional<RegionInParts> region_parts;
  if (!adds && state.table && header_size && DirectoryWriter(directory).LaysOutAsRead(contents.header.header_size)) {
    header_ranges = ChangedHeaderRanges(directory, state.patches.edits, contents.header.header_size, *header_size);
    region_parts.emplace(directory, contents.header.header_size, *header_size, *header_ranges, settings.threads);
  }

  // Everything that can refuse the run is checked before the first write,
  // so a refused run leaves the archive as it was.
  const DataLayout layout = LayoutOf(directory, contents.header, state.table_entry, archive_size);
  if (state.table) IgnoreUntrustedPairs(*state.table, layout);
  RefuseDataOnTable(directory, state.table_entry);
  const bool pad_tail = PayloadReachesTail(directory, archive_size);
  const std::uint64_t padded_size = archive_size + (pad_tail ? kDigestBytes : 0);
  MovePlan plan = state.table ? NoMoves(padded_size) : PlanBootstrap(directory, padded_size);
  for (const CompressJob& job : state.patches.jobs) {
    if (!platform::File(job.source_path, platform::OpenMode::Read).IsOpen()) {
      throw Failure(Msg::CannotOpenInput, {.path = job.source_path, .reason = platform::LastFailureReason()});
    }
  }
  // An add's directory grows: the data it would reach moves to the end
  // first, the lowest first, until the directory fits.
  if (!header_size || !PlanDirectoryRoom(directory, *header_size, adds, plan)) {
    throw Failure(Msg::NotEnoughRoom);
  }
  // A run that would patch nothing (a mistyped directory, the wrong one)
  // would still bootstrap and rewrite the archive and report success.
  if (state.patches.jobs.empty()) {
    throw Failure(adds ? Msg::NothingToAdd : Msg::NothingToReplace, {.path = source_dir});
  }

  // Said once the run is sure to write.
  if (plan.bootstrap) Say(settings, CapacityTableFileName + " not found. Creating and moving files around.");

  // From the first write on, the run leaves the old archive or the new one:
  // the bytes it overwrites are saved first, and any failure puts them back.
  platform::ThrowIfInterrupted();
  ReplaceJournal journal(archive, archive_path,
                         StepFacts{.job = adds ? "add" : "replace", .what = source_dir, .files = state.patches.jobs.size(), .when = 0});
  if (header_ranges && (plan.bootstrap || !plan.moves.empty())) {
    throw std::logic_error(MessageText(Msg::MovingRunHasNoRanges));
  }
  journal.Begin(RangesToSave(contents, state, *header_size, archive_size, header_ranges), archive_size);
  archive.StopOnInterrupt(true);
  PatchCounts counts;
  RunJournaled(journal, [&] {
    if (pad_tail) {
      archive.Seek(archive_size);
      WritePlaceholder(archive, 0);
    }
    RunMoves(directory, state.table_entry, state.table, plan, archive, settings);
    counts = PatchFiles(directory, state, archive, *pipeline, layout, settings);
    const NameDigest digest =
        RewriteDirectory(directory, state, archive, settings.threads, contents.header, header_ranges,
                         region_parts ? &*region_parts : nullptr,
                         // Every block has been taken: the pipeline's threads
                         // are stopped while the digest is computed.
                         [&] { pipeline.reset(); });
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
  PrintSummary(state, counts, adds);
  // Game archives are unpacked on Windows: every name the run stored that
  // Windows cannot hold is warned of, in name order.
  std::vector<std::string_view> stored;
  for (const PatchStep& step : state.patches.steps) {
    if (!step.reserved && !step.unchanged) stored.push_back(step.name);
  }
  std::sort(stored.begin(), stored.end());
  WarnOfNamesWindowsCannotHold(stored);
  WarnOfControlCharacterNames(stored);
  Say(settings, "Done!");
}

}  // namespace

void ReplaceFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                  const Settings& settings) {
  RunReplace(source_dir, archive_path, codec, settings, false);
}

void AddFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
              const Settings& settings) {
  RunReplace(source_dir, archive_path, codec, settings, true);
}

}  // namespace zra

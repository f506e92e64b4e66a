// Test (-t): reads an archive as unpack does and checks everything unpack
// and replace rely on, writing nothing.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/codec_probe.hpp"
#include "archive/data_layout.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "ops/archive_guard.hpp"
#include "ops/codec_hint.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "ops/problem_lines.hpp"
#include "ops/say.hpp"
#include "ops/selection.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

using platform::PrintLine;

class ArchiveTest {
 public:
  ArchiveTest(platform::File& archive, const ArchiveContents& contents, std::vector<bool> selected, BlockCodecs codec,
              const Settings& settings)
      : archive_(archive), contents_(contents), directory_(contents.directory), selected_(std::move(selected)),
        codec_(codec), settings_(settings) {
  }

  std::uint64_t Run() {
    // The checks compact refuses a damaged archive by too (problem_lines).
    const ProblemsFound found = FindProblemsBeforeDecoding(archive_, contents_, selected_);
    for (const std::string& line : found.archive) Problem(line);
    CheckEntries(found.entries);
    if (problems_ == 0) {
      PrintLine(MessageText(Msg::TestSound, {.other = std::to_string(bytes_), .detail = std::to_string(files_)}));
      // What the test could not see: blocks of a codec without a check of
      // their own, where damage that still decodes to the length passes.
      // Decoded per block, they may be of any codec.
      if (compressed_blocks_ != 0) {
        for (const CodecRow& row : CodecTable()) {
          if (row.kind != codec_.first && !codec_.per_block) continue;
          if (const std::optional<std::string> note = UncheckedBlocksNote(row.kind)) PrintLine(*note);
        }
      }
    } else if (problems_ != unholdable_) {
      PrintLine(MessageText(Msg::TestDamaged, {.detail = std::to_string(problems_ - unholdable_)}));
    }
    // Names this system cannot hold are counted apart: the archive is not
    // damaged by them, but unpack would refuse it.
    if (unholdable_ != 0) {
      const std::string count = CountOf(unholdable_, "name");
      PrintLine(MessageText(problems_ == unholdable_ ? Msg::NotDamagedButUnholdable : Msg::AlsoUnholdable,
                            {.detail = count}));
    }
    if (hint_) PrintLine(MessageText(Msg::HintLine, {.detail = MessageText(hint_->id, hint_->facts)}));
    return problems_;
  }

 private:
  void Problem(const std::string& line) {
    PrintLine(line);
    ++problems_;
  }

  // The entries' problems found before decoding (`problems`, by entry
  // order), told entry by entry with what decoding finds; an entry whose
  // data cannot be read as recorded is not decoded.
  void CheckEntries(const std::vector<FoundProblem>& problems) {
    Say(settings_, "Testing files...");
    std::vector<bool> spoiled(directory_.EntryCount(), false);
    for (const FoundProblem& problem : problems) {
      if (problem.spoils_data) spoiled[problem.entry] = true;
    }
    // Entries that share their data with an earlier one are decoded once:
    // each of them takes the first one's verdict.
    std::vector<bool> decoded(directory_.EntryCount(), false);
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) decoded[i] = selected_[i] && !spoiled[i];
    const std::vector<std::optional<std::size_t>> first_sharer = FirstSharers(directory_, decoded);
    std::unordered_map<std::size_t, std::optional<std::string>> verdicts;  // of the first sharers
    for (const std::optional<std::size_t>& first : first_sharer) {
      if (first) verdicts.emplace(*first, std::nullopt);
    }
    std::vector<ArchiveEntry> jobs;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
      if (!selected_[i]) continue;
      const ArchiveEntry& entry = directory_.Entry(i);
      total += entry.size;
      if (entry.offset != NotPresentOffset && !spoiled[i] && !first_sharer[i]) jobs.push_back(entry);
    }
    DecodePipeline pipeline(archive_, std::move(jobs), directory_.Codes(), codec_, settings_.threads,
                            settings_.decode);

    std::uint64_t running = 0;
    std::size_t next_problem = 0;
    std::size_t job = 0;  // the pipeline's job of the next entry it reads
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
      if (!selected_[i]) continue;
      const ArchiveEntry& entry = directory_.Entry(i);
      const std::string name(directory_.NameOf(i));
      running += entry.size;
      Say(settings_, FormatProgress(running, total, name));
      for (; next_problem < problems.size() && problems[next_problem].entry == i; ++next_problem) {
        if (!problems[next_problem].damage) ++unholdable_;
        Problem(problems[next_problem].line);
      }
      if (entry.offset == NotPresentOffset) {
        PrintLine(NotPresentWarning());
        continue;
      }
      if (spoiled[i]) continue;
      std::optional<std::string> problem;
      if (first_sharer[i]) {
        problem = verdicts.at(*first_sharer[i]);
      } else {
        problem = CheckBlocks(pipeline, job++, entry, i);
        if (const auto found = verdicts.find(i); found != verdicts.end()) found->second = problem;
      }
      if (problem) {
        Problem(MessageText(Msg::ProblemOfName, {.name = name, .reason = *problem}));
      } else {
        ++files_;
        bytes_ += entry.size;
      }
    }
  }

  // Takes the entry's blocks from the pipeline; returns what is wrong with
  // the first block that does not come out at its length.
  std::optional<std::string> CheckBlocks(DecodePipeline& pipeline, std::size_t job, const ArchiveEntry& entry,
                                         std::size_t entry_index) {
    LiveProgress live(entry.size, LiveCountThreshold(settings_), directory_.NameOf(entry_index));
    EntryBlocksFinding finding = TakeCheckedBlocks(
        pipeline, job, codec_, archive_.Path(), !hint_,
        [&](const DecodePipeline::Item& item, std::uint32_t k, bool) {
          if (item.kind == DecodePipeline::ItemKind::CompressedBlock) ++compressed_blocks_;
          live.Advance(ExpectedBlockLength(entry.size, k));
        });
    if (!hint_) hint_ = finding.hint;
    return std::move(finding.problem);
  }

  platform::File& archive_;
  const ArchiveContents& contents_;
  const ArchiveDirectory& directory_;
  const std::vector<bool> selected_;
  BlockCodecs codec_;
  const Settings& settings_;
  std::uint64_t problems_ = 0;     // every problem line, damage or not
  std::uint64_t unholdable_ = 0;   // of them, names this system cannot hold
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t compressed_blocks_ = 0;
  std::optional<Advice> hint_;
};

}  // namespace

std::uint64_t TestArchive(const std::string& archive_path, CodecKind codec, const Settings& settings) {
  // Read as unpack reads, through the one descriptor locked so that no
  // replace changes the archive meanwhile; but nothing is written: what an
  // interrupted run left is only told of, and the archive tested as it is.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Inspect);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  // Entries whose data reaches past the end are reported one by one below.
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidInputFormat, PayloadCheck::None);
  std::vector<bool> selected = SelectEntries(contents.directory, settings.patterns);
  const BlockCodecs archive_codec = CodecForRun(archive, contents.directory, codec, CodecUse::Reads, selected);
  return ArchiveTest(archive, contents, std::move(selected), archive_codec, settings).Run();
}

}  // namespace zra

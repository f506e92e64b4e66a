#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "archive/stored_name.hpp"
#include "fs/file_writers.hpp"
#include "fs/output_tree.hpp"
#include "fs/stored_path.hpp"
#include "ops/archive_guard.hpp"
#include "ops/codec_hint.hpp"
#include "ops/entry_files.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// Small files handed to the writers at once.
constexpr std::size_t kWriteBatch = 8;

// Writes the entries' files in directory order with the observable result
// of writing them one after another: the same files with the same bytes,
// the same lines printed in the same order, and on a failure the same
// message with the same files left.
//
// Small files (up to the settings' whole-entry limit) are decoded whole
// and handed to writer threads, which create
// each one new. An entry counts as done, and its line is printed, only when
// every entry before it is done. Should a writer meet anything other than a
// clean new file (a name that exists, a name that another entry of the run
// also names, a failure), the run falls back: the files that entries after
// the last done one created are removed, and from there on every entry is
// written in order by this thread, which gives the one-writer result
// (overwriting, last name wins, the failure and its message) by doing what
// the one-writer run does. A writer that meets a link below the output
// directory creates nothing and falls back the same way: the in-order
// write then finds the link and fails with its message, as one writer
// does. Larger files are written by this thread once every entry before
// them is done.
class Extraction {
 public:
  Extraction(platform::File& archive, const ArchiveDirectory& directory, const OutputTree& tree,
             CodecKind codec, const Settings& settings, const std::string& output_dir)
      : archive_(archive), directory_(directory), tree_(tree), output_dir_(output_dir), codec_(codec),
        settings_(settings),
        whole_entry_limit_(std::min(settings.whole_entry_limit, kWholeEntryLimit)) {
    for (const ArchiveEntry& entry : directory_.Entries()) total_ += entry.size;
    // With one writer there is nothing to overlap: without writer threads
    // (none asked for, or none started) every entry is written in order on
    // this thread.
    const unsigned threads = std::min(platform::ThreadsToUse(settings.threads), settings.max_writer_threads);
    if (threads > 1) writers_ = std::make_unique<FileWriters>(threads);
    if (writers_ != nullptr && writers_->ThreadCount() == 0) writers_.reset();
  }

  void Run() {
    std::vector<ArchiveEntry> jobs;
    for (const ArchiveEntry& entry : directory_.Entries()) {
      if (entry.offset != NotPresentOffset) jobs.push_back(entry);
    }
    DecodePipeline pipeline(archive_, std::move(jobs), directory_.Codes(), codec_, settings_.threads,
                            settings_.decode);

    std::uint64_t running = 0;
    std::size_t next_job = 0;
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
      const ArchiveEntry& entry = directory_.Entry(i);
      running += entry.size;
      Pending pending{i, running, {}, {}, {}, false, false};
      if (entry.offset == NotPresentOffset) {
        pending.done = true;
        Hold(std::move(pending));
        continue;
      }
      pending.path = StoredNamePath(output_dir_, directory_.NameOf(i));
      const std::size_t job = next_job++;
      if (writers_ == nullptr || entry.size > whole_entry_limit_) {
        Settle();
        Print(pending);
        failing_entry_ = i;
        LiveProgress live(entry.size, settings_.live_count_threshold);
        ExtractInto(pipeline, job, tree_.CreateFile(i, pending.path), pending.path, &live);
        continue;
      }
      pending.error = DecodeEntry(pipeline, job, pending.path, pending.bytes);
      if (pending.error) {
        // Written in order, this entry ends the run with its error.
        Take(std::move(pending));
        FallBack();
        continue;
      }
      Hold(std::move(pending));
    }
    Settle();
  }

  // The entry that was being written when Run() failed.
  std::size_t FailingEntry() const { return failing_entry_; }

 private:
  struct Pending {
    std::size_t entry = 0;
    std::uint64_t running = 0;  // progress sum through this entry
    std::string path;           // empty for an entry that is not present
    std::vector<std::uint8_t> bytes;
    std::exception_ptr error;   // what decoding the entry failed with
    bool done = false;          // written, or nothing to write
    bool created = false;       // a writer created the file
  };

  void Print(const Pending& pending) const {
    PrintLine(FormatProgress(pending.running, total_, directory_.NameOf(pending.entry)));
    if (pending.path.empty()) PrintLine(NotPresentWarning());
  }

  // Takes on an entry that is ready to be written (or has nothing to be
  // written), then waits while too much is held.
  void Hold(Pending pending) {
    const bool submit = !pending.done;
    Take(std::move(pending));
    if (writers_ == nullptr) {
      WriteHeldInOrder();
      return;
    }
    if (submit) {
      const Pending& held = held_.back();
      unsubmitted_.push_back(
          {first_ + held_.size() - 1, held.path, held.bytes, output_dir_.size() + 1, &tree_, held.entry});
    }
    // The writers get the files a batch at a time, so that a writer wakes
    // once per batch, not once per file.
    if (unsubmitted_.size() >= kWriteBatch) {
      SubmitHeld();
      Apply(writers_->Collect(false));
    } else {
      Advance();
    }
    while (writers_ != nullptr && (held_bytes_ > settings_.held_bytes || held_.size() > settings_.held_files)) {
      SubmitHeld();
      Apply(writers_->Collect(true));
    }
  }

  // Hands the files held back for a batch to the writers; done before
  // waiting for any writer.
  void SubmitHeld() {
    if (unsubmitted_.empty()) return;
    writers_->Submit(std::exchange(unsubmitted_, {}));
  }

  void Take(Pending pending) {
    held_bytes_ += pending.bytes.size();
    held_.push_back(std::move(pending));
  }

  // Waits until every entry taken on so far is done.
  void Settle() {
    if (writers_ != nullptr) SubmitHeld();
    while (writers_ != nullptr && !held_.empty()) Apply(writers_->Collect(true));
  }

  void Apply(const std::vector<FileWriteResult>& results) {
    if (Mark(results)) {
      FallBack();
    } else {
      Advance();
    }
  }

  // Records the writers' results; true when one of them was not a clean write.
  bool Mark(const std::vector<FileWriteResult>& results) {
    bool failed = false;
    for (const FileWriteResult& result : results) {
      if (!result.outcome) continue;  // not started
      Pending& pending = held_[result.id - first_];
      switch (*result.outcome) {
        case platform::NewFileResult::Written:
          pending.done = pending.created = true;
          break;
        case platform::NewFileResult::WriteFailed:
          pending.created = true;
          failed = true;
          break;
        case platform::NewFileResult::AlreadyExists:
        case platform::NewFileResult::Link:
        case platform::NewFileResult::CreateFailed:
          failed = true;
          break;
      }
    }
    return failed;
  }

  // Prints and lets go of the done entries at the front of the order.
  void Advance() {
    while (!held_.empty() && held_.front().done) {
      Print(held_.front());
      Pop();
    }
  }

  Pending Pop() {
    Pending front = std::move(held_.front());
    held_.pop_front();
    ++first_;
    held_bytes_ -= front.bytes.size();
    return front;
  }

  // Stops the writers, takes back what entries after the last done one
  // wrote, and writes them again in order on this thread.
  void FallBack() {
    Mark(writers_->Stop());
    writers_.reset();
    unsubmitted_.clear();  // written below in order
    Advance();
    for (const Pending& pending : held_) {
      if (pending.created) platform::RemoveFile(pending.path);
    }
    for (Pending& pending : held_) pending.created = pending.done = false;
    WriteHeldInOrder();
  }

  // Writes every held entry in order, as the one-writer run does.
  void WriteHeldInOrder() {
    while (!held_.empty()) {
      const Pending pending = Pop();
      Print(pending);
      if (pending.path.empty()) continue;
      failing_entry_ = pending.entry;
      platform::File output = tree_.CreateFile(pending.entry, pending.path);
      if (pending.error) std::rethrow_exception(pending.error);
      output.Write(pending.bytes.data(), pending.bytes.size());
      output.Close();
    }
  }

  platform::File& archive_;
  const ArchiveDirectory& directory_;
  const OutputTree& tree_;
  const std::string& output_dir_;
  CodecKind codec_;
  const Settings& settings_;
  const std::uint64_t whole_entry_limit_;
  std::uint64_t total_ = 0;
  std::unique_ptr<FileWriters> writers_;
  std::vector<FileWrite> unsubmitted_;  // held entries not yet handed to the writers
  std::deque<Pending> held_;  // entries taken on and not yet done, in order
  std::size_t first_ = 0;     // sequence number of held_.front()
  std::size_t held_bytes_ = 0;
  std::size_t failing_entry_ = 0;
};

// Everything test reports before decoding is refused here, before anything
// is created: a name that could lead outside the output directory first,
// then the first problem in entry order.
void RefuseProblems(const ArchiveDirectory& directory, std::uint64_t archive_size, const std::string& output_dir) {
  const std::vector<EntryProblem> problems = CheckEntries(directory, archive_size, platform::kNameRules);
  for (const EntryProblem& problem : problems) {
    if (problem.kind == EntryProblemKind::UnsafeName) {
      throw Failure(Msg::UnsafeName, {.name = std::string(directory.NameOf(problem.entry))});
    }
  }
  if (problems.empty()) return;
  const EntryProblem& problem = problems.front();
  const std::string name(directory.NameOf(problem.entry));
  const auto cannot_unpack = [&](Msg reason, Facts facts = {}) {
    return Failure(Msg::CannotUnpack, {.name = name, .reason = MessageText(reason, facts)});
  };
  switch (problem.kind) {
    case EntryProblemKind::UnsafeName:
      break;
    case EntryProblemKind::EmptyName:
      throw cannot_unpack(Msg::ReasonEmptyName);
    case EntryProblemKind::EndsInSeparator:
      throw cannot_unpack(Msg::ReasonEndsInSeparator);
    case EntryProblemKind::EndsInDot:
      throw cannot_unpack(Msg::ReasonEndsInDot);
    case EntryProblemKind::FolderInTheWay:
      throw cannot_unpack(Msg::ReasonFolderNeeded, {.other = std::string(directory.NameOf(problem.other))});
    case EntryProblemKind::PastEnd:
      throw Failure(Msg::InvalidInputFormat);
    case EntryProblemKind::RawBlockLength:
      throw Failure(Msg::ProblemDecompressing, {.path = StoredNamePath(output_dir, name)});
    case EntryProblemKind::Overlap:
      throw Failure(Msg::EntryOverlaps, {.other = std::string(directory.NameOf(problem.other)), .name = name});
  }
}

}  // namespace

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec,
                   const Settings& settings) {
  // No replace may change the archive while it is read, through the one
  // descriptor locked; one that was interrupted is undone first.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Read);
  PrintLine("Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  const ArchiveContents contents = ReadArchiveDirectory(archive, Msg::InvalidInputFormat);
  const ArchiveDirectory& directory = contents.directory;

  // The header digest is not needed to unpack; one that does not match is
  // told of, and the entries are held to the checks below all the same.
  if (!HeaderDigestMatches(archive, contents.header.header_size)) PrintLine(MessageText(Msg::HeaderDigestWarning));
  RefuseProblems(directory, archive.Size(), output_dir);
  // A name that the system could not create below the output directory.
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (auto reason = NameTooLongReason(directory.NameOf(i), output_dir.size(), platform::kPathLimits)) {
      throw Failure(Msg::CannotUnpack, {.name = std::string(directory.NameOf(i)), .reason = std::move(*reason)});
    }
  }

  PrintLine("Creating directory structure. Please wait, it may take a while");
  std::vector<std::string_view> names;
  names.reserve(directory.EntryCount());
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) names.push_back(directory.NameOf(i));
  const OutputTree tree(output_dir, names, [](const std::string& level) { PrintLine("Creating: " + level); });

  PrintLine("");
  PrintLine("Collecting size data...");
  PrintLine("");
  PrintLine("Extracting files...");
  Extraction extraction(archive, directory, tree, codec, settings, output_dir);
  try {
    extraction.Run();
  } catch (const Failure& error) {
    if (error.Id() != Msg::ProblemDecompressing) throw;
    // A block that this codec cannot decode may be one of the other codec:
    // the archive does not say which wrote it, and the user may have left
    // out -l, or given it.
    const std::optional<Msg> hint = HintForEntry(archive, directory, extraction.FailingEntry(), codec);
    if (hint) throw Failure(error.Id(), error.GetFacts(), hint);
    throw;
  }
  PrintLine("Done!");
}

}  // namespace zra

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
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
#include "ops/say.hpp"
#include "ops/selection.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/pages.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// What the run does with each entry of the archive.
enum class EntryUse : unsigned char {
  Leave,  // not selected: nothing read, nothing printed
  Table,  // the capacity table: a line says it is left out
  Write,  // selected: its file is written (or, not present, warned of)
};

// Small files handed to the writers at once.
constexpr std::size_t kWriteBatch = 8;

// A large file decoded by the thread that writes it reads its blocks one
// after another: one slot is all its pipeline needs.
constexpr DecodeBounds kOneFileBounds{.slots_per_worker = 1, .max_slots = 1};

// The decoded bytes of a large file handed over in chunks that wait for its
// writer: two chunks, so that one is written while the next is gathered.
constexpr std::size_t kHandedOverWindow = 2 * kCoalesceBytes;

// Writes the entries' files in directory order with the observable result
// of writing them one after another: the same files with the same bytes,
// the same lines printed in the same order, and on a failure the same
// message with the same files left.
//
// Small files (up to the settings' whole-entry limit) are decoded whole and
// handed to writer threads, which create each one new; large files go to a
// writer too, decoded there from the archive (opened again for that thread's
// reads) when one thread decodes their codec quickly, else decoded by the
// pipeline and handed over chunk by chunk. An entry counts as done, and its
// line is printed, only when every entry before it is done. Should a writer
// meet anything other than a clean new file (a name that exists, a name that
// another entry of the run also names, a failure, an entry that does not
// decode), the run falls back: the files that entries after the last done one
// created are removed, and the run starts again from the first entry not done,
// with every entry from there written in order by this thread (decoded again),
// which gives the one-writer result (overwriting, last name wins, the failure
// and its message) by doing what the one-writer run does. A writer that meets
// a link below the output directory creates nothing and falls back the same
// way: the in-order write then finds the link and fails with its message, as
// one writer does. A large file whose live count shows is written by this
// thread once every entry before it is done.
class Extraction {
 public:
  // `uses` says what to do with each entry; `tree` was made from the names
  // of the entries to write, in entry order.
  Extraction(platform::File& archive, const ArchiveDirectory& directory, const std::vector<EntryUse>& uses,
             const OutputTree& tree, CodecKind codec, const Settings& settings, const std::string& output_dir)
      : archive_(archive), directory_(directory), uses_(uses), tree_(tree), output_dir_(output_dir), codec_(codec),
        settings_(settings),
        whole_entry_limit_(std::min(settings.whole_entry_limit, kWholeEntryLimit)),
        archive_id_(archive.Id()) {
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
      if (uses_[i] == EntryUse::Write) total_ += directory_.Entry(i).size;
    }
    // With one writer there is nothing to overlap: without writer threads
    // (none asked for, or none started) every entry is written in order on
    // this thread.
    const unsigned threads = std::min(platform::ThreadsToUse(settings.threads), settings.max_writer_threads);
    if (threads > 1) writers_ = std::make_unique<FileWriters>(threads);
    if (writers_ != nullptr && writers_->ThreadCount() == 0) writers_.reset();
  }

  void Run() {
    try {
      Position from;
      for (;;) {
        RunFrom(from);
        if (!restart_) break;
        from = *std::exchange(restart_, std::nullopt);
      }
    } catch (...) {
      // Nothing reads the archive any more once the run has ended: the
      // caller reads it again to tell why a block did not decode.
      Stop();
      throw;
    }
    Stop();
  }

  // The entry that was being written when Run() failed.
  std::size_t FailingEntry() const { return failing_entry_; }

  // The files written, and their bytes.
  std::uint64_t Written() const { return written_; }
  std::uint64_t WrittenBytes() const { return written_bytes_; }

 private:
  // Where the run stands before an entry: the entry, the progress sum
  // before it and the output tree's index of the next file.
  struct Position {
    std::size_t entry = 0;
    std::uint64_t running = 0;
    std::size_t file = 0;
  };

  struct Pending {
    std::size_t entry = 0;
    std::size_t file = 0;       // its name's index in the output tree
    std::uint64_t running = 0;  // progress sum through this entry
    Position start;             // where the run stood before it
    Position after;             // and after it
    std::string path;           // empty for an entry that is not present
    std::vector<std::uint8_t> bytes;
    bool done = false;          // written, or nothing to write
    bool created = false;       // a writer created the file
    bool table = false;         // the capacity table, left out
    // A large file written by a writer's own task: decoded there, or
    // handed over in chunks (`chunks`).
    bool large = false;
    std::shared_ptr<PieceQueue> chunks;
  };

  // Ends the writers, then the pipeline.
  void Stop() {
    GiveUpHandingOver();
    writers_.reset();
    pipeline_.reset();
  }

  // A writer waiting for chunks of the large file being handed over is let
  // go, before the writers are stopped.
  void GiveUpHandingOver() {
    if (handing_over_ != nullptr) handing_over_->Abandon();
    handing_over_.reset();
  }

  // Whether the entry is a large file that a writer writes by a task of its
  // own (when its live count would show, it is written by this thread, so
  // that the count runs under its line).
  bool LargeForWriter(const ArchiveEntry& entry) const {
    return writers_ != nullptr && entry.size > whole_entry_limit_ &&
           !LiveProgress::Shows(entry.size, LiveCountThreshold(settings_));
  }
  // Whether that writer decodes it too: for a codec that one thread decodes
  // faster than a file is written (the codec table's decoded_where_written),
  // so that large files are written side by side and beside the small ones.
  // Large files of the others keep the pipeline's many workers, and this
  // thread hands their decoded chunks to the writer that writes them.
  bool ForWriter(const ArchiveEntry& entry) const {
    const CodecRow* const row = FindCodecRow(codec_);
    return LargeForWriter(entry) && row != nullptr && row->decoded_where_written && archive_id_;
  }

  // Writes the entries from `from` on; returns early when a fall-back asks
  // for a start again from `restart_`.
  void RunFrom(Position from) {
    // The pipeline of the entries this thread decodes from there on. The
    // one before is gone first: its reads of the archive must be over.
    pipeline_.reset();
    std::vector<ArchiveEntry> jobs;
    for (std::size_t i = from.entry; i < directory_.EntryCount(); ++i) {
      const ArchiveEntry& entry = directory_.Entry(i);
      if (uses_[i] == EntryUse::Write && entry.offset != NotPresentOffset && !ForWriter(entry)) jobs.push_back(entry);
    }
    pipeline_ = std::make_unique<DecodePipeline>(archive_, std::move(jobs), directory_.Codes(), codec_,
                                                 settings_.threads, settings_.decode);
    DecodePipeline& pipeline = *pipeline_;

    std::uint64_t running = from.running;
    std::size_t next_job = 0;
    std::size_t next_file = from.file;
    for (std::size_t i = from.entry; i < directory_.EntryCount(); ++i) {
      if (uses_[i] == EntryUse::Leave) continue;
      // An interrupt stops the run between files too (one written by a
      // writer thread is finished first).
      platform::ThrowIfInterrupted();
      const ArchiveEntry& entry = directory_.Entry(i);
      Pending pending;
      pending.entry = i;
      pending.running = running;
      pending.file = next_file;
      pending.start = {i, running, next_file};
      if (uses_[i] == EntryUse::Table) {
        pending.table = pending.done = true;
        pending.after = {i + 1, running, next_file};
        Hold(std::move(pending));
        if (restart_) return;
        continue;
      }
      running += entry.size;
      pending.running = running;
      ++next_file;
      pending.after = {i + 1, running, next_file};
      if (entry.offset == NotPresentOffset) {
        pending.done = true;
        Hold(std::move(pending));
        if (restart_) return;
        continue;
      }
      pending.path = StoredNamePath(output_dir_, directory_.NameOf(i));
      if (ForWriter(entry)) {
        pending.large = true;
        Hold(std::move(pending));
        if (restart_) return;
        continue;
      }
      const std::size_t job = next_job++;
      if (LargeForWriter(entry)) {
        HandOver(std::move(pending), job);
        if (restart_) return;
        continue;
      }
      if (writers_ == nullptr || entry.size > whole_entry_limit_) {
        Settle();
        if (restart_) return;
        Print(pending);
        failing_entry_ = i;
        LiveProgress live(entry.size, LiveCountThreshold(settings_), directory_.NameOf(i));
        platform::File output = tree_.CreateFile(pending.file, pending.path);
        output.StopOnInterrupt(true);
        RemovedIfFailed(pending.path, [&] { ExtractInto(pipeline, job, std::move(output), pending.path, &live); });
        ++written_;
        written_bytes_ += entry.size;
        continue;
      }
      if (DecodeEntry(pipeline, job, pending.path, pending.bytes) != nullptr) {
        // Written in order, this entry ends the run with its error.
        Take(std::move(pending));
        FallBack();
        return;
      }
      Hold(std::move(pending));
      if (restart_) return;
    }
    Settle();
  }

  void Print(const Pending& pending) {
    if (pending.table) {
      Say(settings_, SkippedTableLine());
      return;
    }
    Say(settings_, FormatProgress(pending.running, total_, directory_.NameOf(pending.entry)));
    if (pending.path.empty()) {
      PrintLine(NotPresentWarning());
    } else if (pending.done) {
      // Written by a writer thread.
      ++written_;
      written_bytes_ += directory_.Entry(pending.entry).size;
    }
  }

  // Runs `write`, which writes the file at `path`; whatever stops it (an
  // interrupt, a write the system refused, a block that does not decode)
  // removes the file before the failure goes up, so that no file cut short
  // or left empty stays under the entry's name.
  template <typename Write>
  static void RemovedIfFailed(const std::string& path, Write&& write) {
    try {
      write();
    } catch (...) {
      platform::RemoveFile(path);
      throw;
    }
  }

  // Decodes the large entry `entry` into `output` (unbuffered, stopped by an
  // interrupt), its new file named `path`, on a writer's thread: through the
  // archive opened again, so that its reads are its own. That must be the
  // file this run has locked, not whatever its name names by now.
  void DecodeWhereWritten(const ArchiveEntry& entry, const std::string& path, platform::File output) const {
    platform::File reader(archive_.Path(), platform::OpenMode::Read);
    if (!reader.IsOpen() || reader.Id() != archive_id_) {
      throw Failure(Msg::CannotOpenInput, {.path = archive_.Path()});
    }
    DecodePipeline pipeline(reader, {entry}, directory_.Codes(), codec_, 1, kOneFileBounds);
    // The chunks go to the system from pages of their own, given back when
    // the file is done: memory freed on a writer's thread would otherwise
    // stay with that thread's heap.
    const platform::PageBuffer chunk(kCoalesceBytes);
    ExtractInto(pipeline, 0, std::move(output), path, nullptr, chunk.Bytes());
  }

  // Decodes the large entry of `pending` from the pipeline's job `job` and
  // hands its chunks to the writer that writes it. A fall-back meanwhile
  // (`restart_`) leaves the rest of its blocks to the start again; one that
  // does not decode falls back.
  void HandOver(Pending pending, std::size_t job) {
    pending.large = true;
    pending.chunks = std::make_shared<PieceQueue>(*writers_, kHandedOverWindow);
    std::shared_ptr<PieceQueue> chunks = pending.chunks;
    const std::string path = pending.path;
    Hold(std::move(pending));
    if (restart_) return;
    SubmitHeld();
    handing_over_ = chunks;
    // Thrown out of the decoding when the run fell back meanwhile: the rest
    // of the entry is decoded again in order.
    struct FellBack {};
    std::exception_ptr error;
    try {
      error = DecodeInChunks(*pipeline_, job, path, [&](std::vector<std::uint8_t> chunk) {
        chunks->Put(std::move(chunk));
        while (writers_ != nullptr && !chunks->HasRoom()) Apply(writers_->Collect(true));
        if (writers_ == nullptr) throw FellBack{};
      });
    } catch (const FellBack&) {
      return;
    }
    handing_over_.reset();
    if (error != nullptr) {
      chunks->Abandon();
      FallBack();
      return;
    }
    chunks->End();
  }

  // Takes on an entry that is ready to be written (or has nothing to be
  // written), then waits while too much is held.
  void Hold(Pending pending) {
    const bool submit = !pending.done;
    Take(std::move(pending));
    if (writers_ == nullptr) {
      // Without writers only entries with nothing to write are held.
      Advance();
      return;
    }
    if (submit && held_.back().large) {
      while (writers_ != nullptr && large_running_ >= std::max(1u, settings_.large_files_at_once)) {
        SubmitHeld();
        Apply(writers_->Collect(true));
      }
      if (writers_ == nullptr) return;  // fell back: the run starts again
      ++large_running_;
    }
    if (submit) {
      const Pending& held = held_.back();
      FileWrite task{first_ + held_.size() - 1, held.path, held.bytes, &tree_, held.file, {}};
      if (held.large) {
        const ArchiveEntry& entry = directory_.Entry(held.entry);
        task.write_size = entry.size;
        task.write = [this, &entry, path = held.path, chunks = held.chunks](platform::File output) {
          // Whole chunks go to the system at once, and an interrupt stops
          // the file at its next one.
          output.Unbuffered();
          output.StopOnInterrupt(true);
          if (chunks == nullptr) {
            DecodeWhereWritten(entry, path, std::move(output));
            return;
          }
          chunks->WriteTo(output);
          output.Close();
        };
      }
      unsubmitted_.push_back(std::move(task));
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
    next_untaken_ = pending.after;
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
      Pending& pending = held_[result.id - first_];
      if (pending.large) --large_running_;
      if (!result.outcome) continue;  // not started
      switch (*result.outcome) {
        case platform::NewFileResult::Written:
          pending.done = pending.created = true;
          // A written file's bytes are not needed again: only its line
          // waits for its turn.
          held_bytes_ -= pending.bytes.size();
          std::vector<std::uint8_t>().swap(pending.bytes);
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

  void Pop() {
    held_bytes_ -= held_.front().bytes.size();
    held_.pop_front();
    ++first_;
  }

  // Stops the writers, takes back what entries after the last done one
  // wrote, and has the run start again from the first entry not done, on
  // this thread alone.
  void FallBack() {
    GiveUpHandingOver();
    Mark(writers_->Stop());
    writers_.reset();
    large_running_ = 0;
    unsubmitted_.clear();
    Advance();
    for (const Pending& pending : held_) {
      if (pending.created) platform::RemoveFile(pending.path);
    }
    restart_ = held_.empty() ? next_untaken_ : held_.front().start;
    while (!held_.empty()) Pop();
  }

  platform::File& archive_;
  const ArchiveDirectory& directory_;
  const std::vector<EntryUse>& uses_;
  const OutputTree& tree_;
  const std::string& output_dir_;
  CodecKind codec_;
  const Settings& settings_;
  const std::uint64_t whole_entry_limit_;
  // The locked archive's id, which the archive opened again must have.
  const std::optional<platform::FileId> archive_id_;
  std::uint64_t total_ = 0;
  std::unique_ptr<DecodePipeline> pipeline_;
  // Stopped before the pipeline goes: a writer may still read the archive.
  std::unique_ptr<FileWriters> writers_;
  std::shared_ptr<PieceQueue> handing_over_;  // the large file whose chunks this thread hands over
  std::vector<FileWrite> unsubmitted_;  // held entries not yet handed to the writers
  std::deque<Pending> held_;  // entries taken on and not yet done, in order
  std::size_t first_ = 0;     // sequence number of held_.front()
  std::size_t held_bytes_ = 0;
  unsigned large_running_ = 0;         // large files handed to the writers and not done
  Position next_untaken_;              // before the first entry not taken on yet
  std::optional<Position> restart_;    // set by a fall-back: where the run starts again
  std::size_t failing_entry_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t written_bytes_ = 0;
};

// Everything test reports before decoding is refused here, before anything
// is created: a name that could lead outside the output directory first,
// then the first problem in entry order.
// Only the entries to write count.
void RefuseProblems(const ArchiveDirectory& directory, const std::vector<EntryUse>& uses, std::uint64_t archive_size,
                    const std::string& output_dir) {
  std::vector<bool> written(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) written[i] = uses[i] == EntryUse::Write;
  const std::vector<EntryProblem> problems = CheckEntries(directory, archive_size, platform::kNameRules, written);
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
    case EntryProblemKind::WindowsName:
      throw Failure(Msg::CannotUnpackOnThisSystem, {.name = name, .reason = WindowsNameReason(problem.windows)});
    case EntryProblemKind::EmptyName:
      throw cannot_unpack(Msg::ReasonEmptyName);
    case EntryProblemKind::EndsInSeparator:
      throw cannot_unpack(Msg::ReasonEndsInSeparator);
    case EntryProblemKind::EndsInDot:
      throw cannot_unpack(Msg::ReasonEndsInDot);
    case EntryProblemKind::FolderInTheWay:
      throw cannot_unpack(Msg::ReasonFolderNeeded, {.other = std::string(directory.NameOf(problem.other))});
    case EntryProblemKind::PastEnd:
      throw Failure(Msg::InvalidInputFormat, {.reason = MessageText(Msg::ReasonDataPastEnd, {.name = name})});
    case EntryProblemKind::RawBlockLength:
      throw Failure(Msg::ProblemDecompressing, {.path = StoredNamePath(output_dir, name)});
    case EntryProblemKind::Overlap:
      throw Failure(Msg::EntryOverlaps, {.other = std::string(directory.NameOf(problem.other)), .name = name});
  }
}


// The room a file of `size` bytes takes: whole blocks of the file system.
std::uint64_t RoomOf(std::uint64_t size, std::uint64_t block) {
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

std::uint64_t AddRoom(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Refuses the run before the first write when the output cannot take it: a
// directory this process may not write in (read-only, no access), with the
// system's reason; then files that would not fit, each file's size rounded
// up to the file system's block and each folder taking a block, against
// the free space of the output directory's file system (of its parent when
// it is not there yet) and the room of the files they overwrite. A system
// that cannot tell is not refused.
void RefuseWhenNoRoom(const ArchiveDirectory& directory, const std::vector<EntryUse>& uses,
                      const std::string& output_dir) {
  const bool exists = platform::QueryPathKind(output_dir) == platform::PathKind::Directory;
  std::string on = output_dir;
  if (!exists) {
    const std::size_t separator = output_dir.find_last_of("/\\");
    on = separator == std::string::npos ? "." : output_dir.substr(0, separator + 1);
  }
  if (std::string reason; !platform::MayCreateIn(on, reason)) {
    // What the first step that makes something would meet.
    if (exists) throw Failure(Msg::CannotWriteInDirectory, {.path = output_dir, .reason = std::move(reason)});
    throw Failure(Msg::CannotCreateDirectory, {.path = output_dir, .reason = std::move(reason)});
  }
  const std::optional<platform::Space> space = platform::SpaceOf(on);
  if (!space) return;
  const std::uint64_t block = std::max<std::uint64_t>(space->block, 1);
  std::uint64_t needed = exists ? 0 : block;  // the output directory itself
  std::uint64_t overwritten = 0;
  // Each folder the names need, once: a name's levels are added from its
  // deepest up, and a level already counted has had its own counted too.
  std::unordered_set<std::string_view> folders;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (uses[i] != EntryUse::Write) continue;
    const std::string_view name = directory.NameOf(i);
    for (std::size_t end = name.find_last_of("/\\"); end != std::string_view::npos && end > 0;
         end = name.find_last_of("/\\", end - 1)) {
      if (!folders.insert(name.substr(0, end)).second) break;
      needed = AddRoom(needed, block);
    }
    const ArchiveEntry& entry = directory.Entry(i);
    if (entry.offset != NotPresentOffset) needed = AddRoom(needed, RoomOf(entry.size, block));
  }
  if (needed <= space->free) return;
  if (exists) {
    for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
      if (uses[i] != EntryUse::Write || directory.Entry(i).offset == NotPresentOffset) continue;
      try {
        const platform::EntryStatus status =
            platform::QueryEntryStatus(platform::NarrowToNative(StoredNamePath(output_dir, directory.NameOf(i))));
        if (status.type == platform::EntryType::Regular) overwritten = AddRoom(overwritten, RoomOf(status.size, block));
      } catch (const std::invalid_argument&) {
        // A name the system cannot take: its own check refuses it later.
      }
    }
  }
  if (needed <= AddRoom(space->free, overwritten)) return;
  throw Failure(Msg::NotEnoughSpace, {.path = output_dir,
                                      .detail = FormatBinarySize(needed) + " needed, " +
                                                FormatBinarySize(space->free) + " free"});
}

}  // namespace

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec,
                   const Settings& settings) {
  // An interrupt no longer ends the process: the run stops at its next
  // write, and the file it was writing is removed.
  const platform::InterruptScope interrupts;
  // No replace may change the archive while it is read, through the one
  // descriptor locked; one that was interrupted is undone first.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Read);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidInputFormat);
  const ArchiveDirectory& directory = contents.directory;

  // The header digest is not needed to unpack; one that does not match is
  // told of, and the entries are held to the checks below all the same.
  if (CheckHeaderDigest(archive_bytes, contents.header.header_size) != HeaderDigest::Matches) {
    PrintLine(MessageText(Msg::HeaderDigestWarning));
  }
  // Which entries are written: those selected, but never the capacity
  // table, which is replace's own (create leaves it out of a new archive
  // anyway).
  const std::vector<bool> selected = SelectEntries(directory, settings.patterns);
  const std::optional<std::size_t> table = FindCapacityTableEntry(directory);
  std::vector<EntryUse> uses(directory.EntryCount(), EntryUse::Leave);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (!selected[i]) continue;
    uses[i] = table == i ? EntryUse::Table : EntryUse::Write;
    if (uses[i] == EntryUse::Write) names.push_back(directory.NameOf(i));
  }
  RefuseProblems(directory, uses, archive.Size(), output_dir);
  // A name that the system could not create below the output directory.
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (uses[i] != EntryUse::Write) continue;
    if (auto reason = NameTooLongReason(directory.NameOf(i), output_dir.size(), platform::kPathLimits)) {
      throw Failure(Msg::CannotUnpack, {.name = std::string(directory.NameOf(i)), .reason = std::move(*reason)});
    }
  }
  const CodecKind archive_codec = CodecForRun(archive, directory, codec);
  RefuseWhenNoRoom(directory, uses, output_dir);

  Say(settings, "Creating directory structure. Please wait, it may take a while");
  const OutputTree tree(
      output_dir, names, [&](const std::string& level) { Say(settings, "Creating: " + level); }, settings.threads);

  Say(settings, "");
  Say(settings, "Collecting size data...");
  Say(settings, "");
  Say(settings, "Extracting files...");
  Extraction extraction(archive, directory, uses, tree, archive_codec, settings, output_dir);
  try {
    extraction.Run();
  } catch (const Failure& error) {
    if (error.Id() != Msg::ProblemDecompressing) throw;
    // A block that this codec cannot decode may be one of another codec:
    // a later entry of an archive whose first block told the codec.
    std::optional<Advice> hint = HintForEntry(archive, directory, extraction.FailingEntry(), archive_codec);
    if (hint) throw Failure(error.Id(), error.GetFacts(), std::move(hint));
    throw;
  }
  PrintLine("Unpacked " + CountOf(extraction.Written(), "file") + ", " + FormatBinarySize(extraction.WrittenBytes()));
  Say(settings, "Done!");
}

}  // namespace zra

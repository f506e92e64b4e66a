#include "pipeline/ordered_writer.hpp"

#include <algorithm>
#include <utility>

#include "archive/data_layout.hpp"
#include "failure/failure.hpp"
#include "fs/output_tree.hpp"
#include "fs/stored_path.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/pages.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

// Small files handed to the writers at once.
constexpr std::size_t kWriteBatch = 8;

// A large file decoded by the thread that writes it reads its blocks one
// after another: one slot is all its pipeline needs.
constexpr DecodeBounds kOneFileBounds{.slots_per_worker = 1, .max_slots = 1};

// The buffer a copy of a file streams through.
constexpr std::size_t kCopyBytes = 256 * 1024;

// Whether a large file of this codec is decoded by the writer thread that
// writes it rather than by the decode pipeline's workers: the codec table's
// `decoded_where_written`, for a codec that one thread decodes faster than
// the system takes one file's bytes. Large files are then written side by
// side and beside the small ones; those of the other codecs keep the
// pipeline's many workers, and the calling thread hands their decoded
// chunks to the writer that writes them. Blocks decoded per block, with
// whichever codec decodes each, may be of any row.
bool DecodedWhereWritten(BlockCodecs codecs) {
  if (codecs.per_block) {
    return std::all_of(CodecTable().begin(), CodecTable().end(),
                       [](const CodecRow& row) { return row.decoded_where_written; });
  }
  const CodecRow* const row = FindCodecRow(codecs.first);
  return row != nullptr && row->decoded_where_written;
}

// Runs `write`, which writes the file at `path`; whatever stops it (an
// interrupt, a write the system refused, a block that does not decode)
// removes the file before the failure goes up, so that no file cut short
// or left empty stays under the entry's name.
template <typename Write>
void RemovedIfFailed(const std::string& path, Write&& write) {
  try {
    write();
  } catch (...) {
    platform::RemoveFile(path);
    throw;
  }
}

}  // namespace

OrderedWriter::OrderedWriter(platform::File& archive, const ArchiveDirectory& directory,
                             const std::vector<EntryUse>& uses, const OutputTree& tree, const std::string& output_dir,
                             BlockCodecs codecs, const OrderedWriterSettings& settings, WriterSteps& steps)
    : archive_(archive), directory_(directory), uses_(uses), tree_(tree), output_dir_(output_dir), codecs_(codecs),
      settings_(settings), steps_(steps), archive_id_(archive.Id()) {
  // With one writer there is nothing to overlap: without writer threads
  // (none asked for, or none started) every entry is written in order on
  // this thread.
  const unsigned threads = std::min(platform::ThreadsToUse(settings.threads), settings.max_writer_threads);
  if (threads > 1) writers_ = std::make_unique<FileWriters>(threads);
  if (writers_ != nullptr && writers_->ThreadCount() == 0) writers_.reset();
  if (archive_id_) {
    std::vector<bool> written(uses.size());
    for (std::size_t i = 0; i < uses.size(); ++i) written[i] = uses[i] == EntryUse::Write;
    first_sharer_ = FirstSharers(directory, written);
    copied_.assign(directory.EntryCount(), false);
    for (const std::optional<std::size_t>& first : first_sharer_) {
      if (first) copied_[*first] = true;
    }
  }
}

OrderedWriter::~OrderedWriter() = default;

void OrderedWriter::Run() {
  try {
    // A pass ends early only by a fall-back, which happens once at most:
    // the next pass has no writers.
    Position from;
    for (;;) {
      try {
        WriteFrom(from);
        break;
      } catch (const FellBack& fell_back) {
        from = fell_back.from;
      }
    }
  } catch (...) {
    // Nothing reads the archive any more once the run has ended: the
    // caller reads it again to tell why a block did not decode.
    Stop();
    throw;
  }
  Stop();
}

// Ends the writers, then the pipeline.
void OrderedWriter::Stop() {
  GiveUpHandingOver();
  writers_.reset();
  pipeline_.reset();
}

// A writer waiting for chunks of the large file being handed over is let
// go, before the writers are stopped.
void OrderedWriter::GiveUpHandingOver() {
  if (handing_over_ != nullptr) handing_over_->Abandon();
  handing_over_.reset();
}

// Whether the entry is a large file that a writer writes by a task of its
// own.
bool OrderedWriter::LargeForWriter(const ArchiveEntry& entry) const {
  return writers_ != nullptr && entry.size > settings_.whole_entry_limit && !steps_.WrittenByCaller(entry.size);
}

OrderedWriter::Way OrderedWriter::WayOf(std::size_t index) const {
  const ArchiveEntry& entry = directory_.Entry(index);
  if (uses_[index] == EntryUse::Table || entry.offset == NotPresentOffset) return Way::Nothing;
  if (!first_sharer_.empty() && first_sharer_[index]) return Way::Copied;
  if (LargeForWriter(entry)) {
    return DecodedWhereWritten(codecs_) && archive_id_ ? Way::DecodedByWriter : Way::HandedOver;
  }
  if (writers_ == nullptr || entry.size > settings_.whole_entry_limit) return Way::InTurn;
  return Way::Whole;
}

void OrderedWriter::WriteFrom(Position from) {
  // The pipeline of the entries this thread decodes from there on. The
  // one before is gone first: its reads of the archive must be over.
  pipeline_.reset();
  std::vector<ArchiveEntry> jobs;
  for (std::size_t i = from.entry; i < directory_.EntryCount(); ++i) {
    if (uses_[i] != EntryUse::Write) continue;
    const Way way = WayOf(i);
    if (way != Way::Nothing && way != Way::DecodedByWriter && way != Way::Copied) jobs.push_back(directory_.Entry(i));
  }
  pipeline_ = std::make_unique<DecodePipeline>(archive_, std::move(jobs), directory_.Codes(), codecs_,
                                               settings_.threads, settings_.decode);

  Position at = from;
  std::size_t next_job = 0;
  for (std::size_t i = from.entry; i < directory_.EntryCount(); ++i) {
    if (uses_[i] == EntryUse::Leave) continue;
    // An interrupt stops the run between files too (one written by a
    // writer thread is finished first).
    platform::ThrowIfInterrupted();
    Pending pending;
    pending.entry = i;
    pending.start = at;
    // The capacity table takes no file and adds nothing to the sum.
    pending.after = {i + 1, at.running, at.file};
    if (uses_[i] == EntryUse::Write) pending.after = {i + 1, at.running + directory_.Entry(i).size, at.file + 1};
    at = pending.after;
    const Way way = WayOf(i);
    if (way != Way::Nothing) pending.path = StoredNamePath(output_dir_, directory_.NameOf(i));
    switch (way) {
      case Way::Nothing:
        pending.done = true;
        Schedule(std::move(pending));
        break;
      case Way::DecodedByWriter:
        pending.large = true;
        Schedule(std::move(pending));
        break;
      case Way::HandedOver:
        HandOver(std::move(pending), next_job++);
        break;
      case Way::InTurn:
        WriteInTurn(pending, next_job++);
        break;
      case Way::Copied:
        pending.copy_of = first_sharer_[i];
        if (writers_ == nullptr) {
          CopyInTurn(pending);
          break;
        }
        // A large copy counts among the large files at once: it may have
        // to decode after all.
        pending.large = directory_.Entry(i).size > settings_.whole_entry_limit;
        Schedule(std::move(pending));
        break;
      case Way::Whole:
        if (steps_.DecodeWhole(*pipeline_, next_job++, pending.path, pending.bytes) == nullptr) {
          Schedule(std::move(pending));
          break;
        }
        // Written in order, this entry ends the run with its failure.
        Enqueue(std::move(pending));
        FallBack();
    }
  }
  WaitUntilAllDone();
}

// Writes the entry on this thread once every entry before it is done.
void OrderedWriter::WriteInTurn(const Pending& pending, std::size_t job) {
  WaitUntilAllDone();
  steps_.Announce(pending.entry, pending.after.running);
  failing_entry_ = pending.entry;
  platform::File output = tree_.CreateFile(pending.start.file, pending.path);
  // The file may be one written before for an entry that later ones copy.
  const std::optional<platform::FileId> id = output.Id();
  WrittenOver(id);
  output.StopOnInterrupt(true);
  RemovedIfFailed(pending.path,
                  [&] { steps_.WriteInTurn(*pipeline_, job, pending.entry, std::move(output), pending.path); });
  Remember(id, pending.entry);
  ++written_;
  written_bytes_ += directory_.Entry(pending.entry).size;
}

// Writes the copy of `pending` on this thread once every entry before it
// is done, as WriteInTurn writes an entry.
void OrderedWriter::CopyInTurn(const Pending& pending) {
  WaitUntilAllDone();
  steps_.Announce(pending.entry, pending.after.running);
  failing_entry_ = pending.entry;
  platform::File output = tree_.CreateFile(pending.start.file, pending.path);
  WrittenOver(output.Id());
  output.Unbuffered();
  output.StopOnInterrupt(true);
  RemovedIfFailed(pending.path,
                  [&] { CopyShared(pending.entry, *pending.copy_of, pending.path, std::move(output)); });
  ++written_;
  written_bytes_ += directory_.Entry(pending.entry).size;
}

// Writes into `output` (named `path`) the bytes of entry `entry` by
// copying the file written for `source`, whose data it shares, and closes
// it. When that file is not the one written for `source` any more (gone,
// written over by a later entry of the same name, this very file) the
// entry is decoded from the archive instead.
void OrderedWriter::CopyShared(std::size_t entry, std::size_t source, const std::string& path,
                               platform::File output) const {
  const ArchiveEntry& stored = directory_.Entry(entry);
  {
    platform::File from(StoredNamePath(output_dir_, directory_.NameOf(source)), platform::OpenMode::Read);
    const std::optional<platform::FileId> id = from.IsOpen() ? from.Id() : std::nullopt;
    if (id && Holds(*id, source) && output.Id() != id && from.Size() == stored.size) {
      from.Unbuffered();
      // Pages of its own, as a large file's chunks: memory freed on a
      // writer's thread would stay with that thread's heap.
      const platform::PageBuffer pages(static_cast<std::size_t>(std::min<std::uint64_t>(stored.size, kCopyBytes)));
      const std::span<std::uint8_t> buffer = pages.Bytes();
      for (std::uint64_t left = stored.size; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (from.Read(buffer.data(), want) != want) {
          throw Failure(Msg::CannotReadInput, {.path = from.Path(), .reason = MessageText(Msg::ReasonEndsEarly)});
        }
        output.Write(buffer.data(), want);
        left -= want;
      }
      output.Close();
      return;
    }
  }
  DecodeOnWriter(stored, path, std::move(output));
}

// Records that the file `id` holds the bytes written for `entry`, when
// later entries copy it.
void OrderedWriter::Remember(const std::optional<platform::FileId>& id, std::size_t entry) const {
  if (!id || copied_.empty() || !copied_[entry]) return;
  const std::lock_guard<std::mutex> lock(holders_mutex_);
  holders_[*id] = entry;
}

// A file written over no longer holds what it held; a file of unknown id
// may be any of them.
void OrderedWriter::WrittenOver(const std::optional<platform::FileId>& id) const {
  const std::lock_guard<std::mutex> lock(holders_mutex_);
  if (id) {
    holders_.erase(*id);
  } else {
    holders_.clear();
  }
}

bool OrderedWriter::Holds(const platform::FileId& id, std::size_t entry) const {
  const std::lock_guard<std::mutex> lock(holders_mutex_);
  const auto found = holders_.find(id);
  return found != holders_.end() && found->second == entry;
}

// Decodes the large entry `entry` into `output` (unbuffered, stopped by an
// interrupt), its new file named `path`, on a writer's thread: through the
// archive opened again, so that its reads are its own. That must be the
// file this run has locked, not whatever its name names by now.
void OrderedWriter::DecodeOnWriter(const ArchiveEntry& entry, const std::string& path, platform::File output) const {
  platform::File reader(archive_.Path(), platform::OpenMode::Read);
  if (!reader.IsOpen() || reader.Id() != archive_id_) {
    throw Failure(Msg::CannotOpenInput, {.path = archive_.Path()});
  }
  DecodePipeline pipeline(reader, {entry}, directory_.Codes(), codecs_, 1, kOneFileBounds);
  // The chunks go to the system from pages of their own, given back when
  // the file is done: memory freed on a writer's thread would otherwise
  // stay with that thread's heap.
  const platform::PageBuffer chunk(settings_.chunk_bytes);
  steps_.DecodeInto(pipeline, 0, std::move(output), path, chunk.Bytes());
}

// Decodes the large entry of `pending` from the pipeline's job `job` and
// hands its chunks to the writer that writes it. A fall-back meanwhile
// leaves the rest of its blocks to the next pass; one that does not decode
// falls back.
void OrderedWriter::HandOver(Pending pending, std::size_t job) {
  pending.large = true;
  // Two chunks wait at most, so that one is written while the next is
  // gathered.
  pending.chunks = std::make_shared<PieceQueue>(*writers_, 2 * settings_.chunk_bytes);
  const std::shared_ptr<PieceQueue> chunks = pending.chunks;
  const std::string path = pending.path;
  // Given up by a fall-back from here on, also one while it is scheduled:
  // its writer may be waiting for chunks already.
  handing_over_ = chunks;
  Schedule(std::move(pending));
  SubmitQueued();
  const std::exception_ptr error =
      steps_.DecodeInChunks(*pipeline_, job, path, [&](std::vector<std::uint8_t> chunk) {
        chunks->Put(std::move(chunk));
        while (!chunks->HasRoom()) HandleResults(writers_->Collect(true));
      });
  handing_over_.reset();
  if (error != nullptr) {
    chunks->Abandon();
    FallBack();
  }
  chunks->End();
}

// Takes on an entry that is ready to be written (or has nothing to be
// written), hands it to the writers, then waits while too much is held.
void OrderedWriter::Schedule(Pending pending) {
  const bool to_write = !pending.done;
  Enqueue(std::move(pending));
  if (writers_ == nullptr) {
    // Without writers only entries with nothing to write are scheduled.
    AnnounceDone();
    return;
  }
  if (to_write && held_.back().large) {
    while (large_running_ >= std::max(1u, settings_.large_files_at_once)) WaitForWriters();
    ++large_running_;
  }
  if (to_write) {
    const std::size_t id = first_ + held_.size() - 1;
    if (held_.back().copy_of && !SourceDone(*held_.back().copy_of)) {
      waiting_copies_.push_back(id);
    } else {
      unsubmitted_.push_back(TaskFor(held_.back(), id));
    }
  }
  // The writers get the files a batch at a time, so that a writer wakes
  // once per batch, not once per file.
  if (unsubmitted_.size() >= kWriteBatch) {
    SubmitQueued();
    HandleResults(writers_->Collect(false));
  } else {
    AnnounceDone();
  }
  while (held_bytes_ > settings_.held_bytes || held_.size() > settings_.held_files) WaitForWriters();
}

void OrderedWriter::Enqueue(Pending pending) {
  held_bytes_ += pending.bytes.size();
  next_untaken_ = pending.after;
  held_.push_back(std::move(pending));
}

// The writers' task of a held entry, `id` its sequence number.
FileWrite OrderedWriter::TaskFor(const Pending& pending, std::size_t id) {
  FileWrite task{id, pending.path, pending.bytes, &tree_, pending.start.file, {}};
  const ArchiveEntry& entry = directory_.Entry(pending.entry);
  if (pending.copy_of) {
    task.write_size = entry.size;
    task.write = [this, index = pending.entry, source = *pending.copy_of, path = pending.path](platform::File output) {
      output.Unbuffered();
      output.StopOnInterrupt(true);
      CopyShared(index, source, path, std::move(output));
    };
  } else if (pending.large) {
    task.write_size = entry.size;
    task.write = [this, &entry, index = pending.entry, path = pending.path,
                  chunks = pending.chunks](platform::File output) {
      // Whole chunks go to the system at once, and an interrupt stops
      // the file at its next one.
      output.Unbuffered();
      output.StopOnInterrupt(true);
      const std::optional<platform::FileId> written = output.Id();
      if (chunks == nullptr) {
        DecodeOnWriter(entry, path, std::move(output));
      } else {
        chunks->WriteTo(output);
        output.Close();
      }
      Remember(written, index);
    };
  } else if (!copied_.empty() && copied_[pending.entry]) {
    // A file that later entries copy is written where its id is known.
    task.write_size = pending.bytes.size();
    task.write = [this, index = pending.entry, bytes = std::span<const std::uint8_t>(pending.bytes)](
                     platform::File output) {
      const std::optional<platform::FileId> written = output.Id();
      // The bytes are whole already: they go to the system at once.
      output.Unbuffered();
      output.Write(bytes.data(), bytes.size());
      output.Close();
      Remember(written, index);
    };
  }
  return task;
}

// Hands the files queued for a batch to the writers; done before waiting
// for any writer.
void OrderedWriter::SubmitQueued() {
  if (unsubmitted_.empty()) return;
  writers_->Submit(std::exchange(unsubmitted_, {}));
}

// Waits for at least one writer's result (or room in a hand-over).
void OrderedWriter::WaitForWriters() {
  SubmitQueued();
  HandleResults(writers_->Collect(true));
}

// Waits until every entry taken on so far is done.
void OrderedWriter::WaitUntilAllDone() {
  if (writers_ == nullptr) return;
  SubmitQueued();
  while (!held_.empty()) HandleResults(writers_->Collect(true));
}

// Records the writers' results, and says the entries done at the front of
// the order; falls back when one of them was not a clean write.
void OrderedWriter::HandleResults(const std::vector<FileWriteResult>& results) {
  if (!RecordResults(results)) FallBack();
  ReleaseCopies();
  AnnounceDone();
}

// Whether the file of entry `source` is complete: written, or an entry
// this pass no longer holds (done before).
bool OrderedWriter::SourceDone(std::size_t source) const {
  const auto at = std::lower_bound(held_.begin(), held_.end(), source,
                                   [](const Pending& pending, std::size_t entry) { return pending.entry < entry; });
  return at == held_.end() || at->entry != source || at->done;
}

// Hands the writers the copies whose first entry's file is now complete.
void OrderedWriter::ReleaseCopies() {
  if (waiting_copies_.empty()) return;
  const std::size_t before = unsubmitted_.size();
  std::erase_if(waiting_copies_, [&](std::size_t id) {
    const Pending& pending = held_[id - first_];
    if (!SourceDone(*pending.copy_of)) return false;
    unsubmitted_.push_back(TaskFor(pending, id));
    return true;
  });
  if (unsubmitted_.size() != before) SubmitQueued();
}

// Records the writers' results; false when one of them was not a clean write.
bool OrderedWriter::RecordResults(const std::vector<FileWriteResult>& results) {
  bool clean = true;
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
        clean = false;
        break;
      case platform::NewFileResult::AlreadyExists:
      case platform::NewFileResult::Link:
      case platform::NewFileResult::CreateFailed:
        clean = false;
        break;
    }
  }
  return clean;
}

// Says and lets go of the done entries at the front of the order.
void OrderedWriter::AnnounceDone() {
  while (!held_.empty() && held_.front().done) {
    const Pending& front = held_.front();
    steps_.Announce(front.entry, front.after.running);
    if (!front.path.empty()) {
      // Written by a writer thread.
      ++written_;
      written_bytes_ += directory_.Entry(front.entry).size;
    }
    DropFront();
  }
}

void OrderedWriter::DropFront() {
  held_bytes_ -= held_.front().bytes.size();
  held_.pop_front();
  ++first_;
}

// Stops the writers, takes back what entries after the last done one
// wrote, and ends the pass: the run starts again from the first entry not
// done, on this thread alone.
void OrderedWriter::FallBack() {
  GiveUpHandingOver();
  RecordResults(writers_->Stop());
  writers_.reset();
  large_running_ = 0;
  unsubmitted_.clear();
  waiting_copies_.clear();
  AnnounceDone();
  for (const Pending& pending : held_) {
    if (pending.created) platform::RemoveFile(pending.path);
  }
  const Position from = held_.empty() ? next_untaken_ : held_.front().start;
  while (!held_.empty()) DropFront();
  throw FellBack{from};
}

}  // namespace zra

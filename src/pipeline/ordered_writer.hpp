// The unpack scheduler: writes the entries' files on several threads with
// the observable result of writing them one after another, in entry order.
//
// The rule: the same files with the same bytes, the same lines said in the
// same order, and on a failure the same message with the same files left,
// as one thread writing entry after entry would give, for any number of
// threads. To keep it:
//
// - An entry is done when its file is written (or it has nothing to write),
//   and it is said (WriterSteps::Announce) only once every entry before it
//   is done. An entry the calling thread writes itself is said first, then
//   written, as the one thread does.
// - Writers only ever create a file new (FileWriters). Should a writer meet
//   anything other than a clean new file (a name that exists, a name that
//   another entry of the run names too, a link below the output directory,
//   a failure), or an entry not decode, the run falls back, once: the
//   writers stop, the files made for entries after the last one done are
//   removed, and the run starts again from the first entry not done, every
//   entry from there written in order by the calling thread (decoded
//   again). That does what the one thread does (overwriting, the last name
//   winning, the failure and its message), so it gives its result.
// - An entry whose data is the same as an earlier written entry's (same
//   offset, codes and size: archive/data_layout's FirstSharers) is not
//   decoded again: its file is a copy of the file written for the first
//   of them, streamed through a fixed buffer, and started only once that
//   file is complete. The copy reads only the file the first entry's write
//   made (its id recorded then), and only while no later write has gone
//   over it; otherwise the entry is decoded after all. A first entry that
//   fails ends the run in its own turn, before any copy of it is said.
// - A file that fails while the calling thread writes it is removed before
//   the failure goes up: no file is left cut short or empty under an
//   entry's name.
//
// How each entry is written (the large-file policy):
// - up to the whole-entry limit: decoded whole by the decode pipeline and
//   handed to the writers, a batch at a time;
// - larger: a writer's task of its own, decoded there from the archive
//   opened again when one thread decodes its codec faster than a file is
//   written (LZ4), else decoded by the pipeline and handed to the writer in
//   chunks (zlib);
// - larger, and said with a live count (WriterSteps::WrittenByCaller), or
//   when there are no writers: by the calling thread, in its turn.
// The bytes held for the writers, the entries waiting for their turn and
// the large files written at once are bounded (OrderedWriterSettings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "fs/file_writers.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "pipeline/pipeline_bounds.hpp"
#include "platform/file.hpp"

namespace zra {

class OutputTree;

// What the run does with each entry of the archive.
enum class EntryUse : unsigned char {
  Leave,  // not selected: nothing read, nothing said
  Table,  // the capacity table: said in its turn (that it is left out), nothing written
  Write,  // selected: its file is written (or, not present, said in its turn)
};

struct OrderedWriterSettings {
  // Workers of the decode pipeline (0: one per CPU this process may run on).
  unsigned threads = 0;
  // Writer threads at most (no more than `threads` gives); with fewer than
  // two every entry is written in order by the calling thread.
  unsigned max_writer_threads = 8;
  DecodeBounds decode;
  // Entries up to this size are decoded whole and handed to the writers
  // (at most the largest that WriterSteps::DecodeWhole takes).
  std::uint64_t whole_entry_limit = 0;
  // The decoded bytes held until a writer has written them, and the entries
  // waiting for their turn.
  std::size_t held_bytes = 0;
  std::size_t held_files = 0;
  // Large files written by the writers' own tasks at once (at least one).
  unsigned large_files_at_once = 1;
  // The chunk the steps gather decoded bytes in: DecodeInChunks hands
  // chunks of up to this size, DecodeInto takes memory of this size.
  std::size_t chunk_bytes = 0;
};

// The job's part of the writing, which the writer calls: how an entry's
// blocks become its file's bytes, and what is said when an entry's turn
// comes. Every call is made on the thread that runs the writer, but
// DecodeInto, which a writer thread makes for a large file it decodes.
// `job` is the pipeline's job of the entry, the next one it yields; `path`
// names the entry's output file in messages.
class WriterSteps {
 public:
  // Decodes the entry (at most the whole-entry limit) into `bytes`; returns
  // the failure the write of `path` would meet, nullptr when it decoded.
  virtual std::exception_ptr DecodeWhole(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                         std::vector<std::uint8_t>& bytes) = 0;
  // Decodes the entry in chunks handed to `put`; returns the failure, after
  // the chunks before it were handed over, nullptr when it decoded.
  // Whatever `put` throws that is not a std::runtime_error goes up.
  virtual std::exception_ptr DecodeInChunks(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                            const std::function<void(std::vector<std::uint8_t>)>& put) = 0;
  // Decodes the entry into `output`, gathering in `chunk`, and closes it;
  // throws what stops it. Called on a writer's thread, on a pipeline of
  // that thread's own.
  virtual void DecodeInto(DecodePipeline& pipeline, std::size_t job, platform::File output, const std::string& path,
                          std::span<std::uint8_t> chunk) const = 0;
  // Whether a large file of `size` bytes is written by the calling thread
  // in its turn, whatever the writers (so that its live count runs under
  // its line).
  virtual bool WrittenByCaller(std::uint64_t size) const = 0;
  // Writes entry `entry` into `output` on the calling thread, its line said
  // just before; throws what stops it.
  virtual void WriteInTurn(DecodePipeline& pipeline, std::size_t job, std::size_t entry, platform::File output,
                           const std::string& path) = 0;
  // Says entry `entry` in its turn; `running` is the sum of the sizes of
  // the entries written up to and with it.
  virtual void Announce(std::size_t entry, std::uint64_t running) = 0;

 protected:
  ~WriterSteps() = default;
};

class OrderedWriter {
 public:
  // `uses` says what to do with each entry of `directory`; `tree` was made
  // from the names of the entries to write, in entry order, below
  // `output_dir`. All of them, `archive` and `steps` outlive the writer.
  OrderedWriter(platform::File& archive, const ArchiveDirectory& directory, const std::vector<EntryUse>& uses,
                const OutputTree& tree, const std::string& output_dir, BlockCodecs codecs,
                const OrderedWriterSettings& settings, WriterSteps& steps);
  ~OrderedWriter();
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Writes every entry; throws the failure the one thread would end with.
  void Run();

  // The entry that was being written when Run() failed.
  std::size_t FailingEntry() const { return failing_entry_; }

  // The files written, and their bytes.
  std::uint64_t Written() const { return written_; }
  std::uint64_t WrittenBytes() const { return written_bytes_; }

 private:
  // Where the run stands before an entry: the entry, the sum of the sizes
  // written before it and the output tree's index of the next file.
  struct Position {
    std::size_t entry = 0;
    std::uint64_t running = 0;
    std::size_t file = 0;
  };

  // How an entry is written.
  enum class Way : unsigned char {
    Nothing,          // the capacity table or an entry not present: done at once
    Whole,            // decoded whole here, written by a writer
    DecodedByWriter,  // large: decoded and written by a writer's task
    HandedOver,       // large: decoded here, its chunks written by a writer's task
    InTurn,           // written by this thread once every entry before it is done
    Copied,           // a copy of the file of the earlier entry whose data it shares
  };

  // An entry taken on and not yet said.
  struct Pending {
    std::size_t entry = 0;
    Position start;             // where the run stood before it (start.file: its name's index in the tree)
    Position after;             // and after it
    std::string path;           // empty for an entry with nothing to write
    std::vector<std::uint8_t> bytes;
    bool done = false;          // written, or nothing to write
    bool created = false;       // a writer created the file
    // A large file written by a writer's own task: decoded there, or
    // handed over in chunks (`chunks`).
    bool large = false;
    std::shared_ptr<PieceQueue> chunks;
    // The earlier entry whose file this one's is a copy of.
    std::optional<std::size_t> copy_of;
  };

  struct FileIdHash {
    std::size_t operator()(const platform::FileId& id) const noexcept {
      return std::hash<std::uint64_t>()(id.inode ^ (id.device * 0x9E3779B97F4A7C15ULL));
    }
  };

  // Thrown by FallBack to end a pass; the run starts again from `from`.
  struct FellBack {
    Position from;
  };

  Way WayOf(std::size_t entry) const;
  bool LargeForWriter(const ArchiveEntry& entry) const;

  // One pass over the entries from `from` on, ended early by a fall-back.
  void WriteFrom(Position from);
  void WriteInTurn(const Pending& pending, std::size_t job);
  void HandOver(Pending pending, std::size_t job);
  void DecodeOnWriter(const ArchiveEntry& entry, const std::string& path, platform::File output) const;
  void CopyInTurn(const Pending& pending);
  void CopyShared(std::size_t entry, std::size_t source, const std::string& path, platform::File output) const;
  // The files written for entries that later ones copy: which entry's
  // bytes each holds.
  void Remember(const std::optional<platform::FileId>& id, std::size_t entry) const;
  void WrittenOver(const std::optional<platform::FileId>& id) const;
  bool Holds(const platform::FileId& id, std::size_t entry) const;
  bool SourceDone(std::size_t source) const;
  void ReleaseCopies();

  void Schedule(Pending pending);
  void Enqueue(Pending pending);
  FileWrite TaskFor(const Pending& pending, std::size_t id);
  void SubmitQueued();
  void WaitForWriters();
  void WaitUntilAllDone();
  void HandleResults(const std::vector<FileWriteResult>& results);
  bool RecordResults(const std::vector<FileWriteResult>& results);
  void AnnounceDone();
  void DropFront();
  [[noreturn]] void FallBack();
  void GiveUpHandingOver();
  void Stop();

  platform::File& archive_;
  const ArchiveDirectory& directory_;
  const std::vector<EntryUse>& uses_;
  const OutputTree& tree_;
  const std::string& output_dir_;
  const BlockCodecs codecs_;
  const OrderedWriterSettings settings_;
  WriterSteps& steps_;
  // The locked archive's id, which the archive opened again must have.
  const std::optional<platform::FileId> archive_id_;
  // [i]: the earlier entry written whose data entry i shares (none
  // without the archive's id: a copy that cannot go on decodes the entry
  // from the archive opened again); `copied_` marks those entries.
  std::vector<std::optional<std::size_t>> first_sharer_;
  std::vector<bool> copied_;
  mutable std::mutex holders_mutex_;
  mutable std::unordered_map<platform::FileId, std::size_t, FileIdHash> holders_;
  std::vector<std::size_t> waiting_copies_;  // copies held back until their first entry is done
  std::unique_ptr<DecodePipeline> pipeline_;
  // Stopped before the pipeline goes: a writer may still read the archive.
  std::unique_ptr<FileWriters> writers_;
  std::shared_ptr<PieceQueue> handing_over_;  // the large file whose chunks this thread hands over
  std::vector<FileWrite> unsubmitted_;  // queued entries not yet handed to the writers
  std::deque<Pending> held_;  // entries taken on and not yet said, in order
  std::size_t first_ = 0;     // sequence number of held_.front()
  std::size_t held_bytes_ = 0;
  unsigned large_running_ = 0;  // large files handed to the writers and not done
  Position next_untaken_;       // before the first entry not taken on yet
  std::size_t failing_entry_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t written_bytes_ = 0;
};

}  // namespace zra

#include "pipeline/compress_pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pipeline/ordered_pipeline.hpp"
#include "platform/reason.hpp"
#include "platform/file.hpp"
#include "platform/threads.hpp"

namespace zra {

// What one worker thread holds for the run: the file of its last block (the
// blocks of a large file come to every worker in turn) and its compressor.
struct CompressPipeline::Worker {
  std::size_t job = static_cast<std::size_t>(-1);
  platform::InputFile source;
  BlockCompressor compressor;
};

CompressPipeline::CompressPipeline(std::vector<CompressJob> jobs, CodecKind codec, unsigned threads,
                                   const CompressBounds& bounds)
    : jobs_(std::move(jobs)), codec_(codec) {
  // A short run (replace of a few files) takes no more workers than finish
  // its blocks in the same number of rounds as all CPUs would, and no more
  // slots than it has items: every thread started costs the run time. A
  // run of one block needs no thread but the caller's.
  std::uint64_t blocks = 0;
  for (const CompressJob& job : jobs_) blocks += WideBlockCount(job.source_size);
  const std::uint64_t available = platform::ThreadsToUse(threads);
  const std::uint64_t rounds = std::max<std::uint64_t>(1, (blocks + available - 1) / available);
  const auto worker_count = static_cast<unsigned>(std::clamp<std::uint64_t>((blocks + rounds - 1) / rounds, 1, available));
  const std::uint64_t items = blocks + jobs_.size() + 1;
  // A bound of 0 still leaves one item and one block of room.
  slots_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>({bounds.items_per_worker * worker_count + 2, bounds.max_items, items}))));
  const std::uint64_t ring_blocks = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>({bounds.ring_blocks_per_worker * worker_count + 2, bounds.max_ring_blocks, blocks + 1}));
  ring_capacity_ = static_cast<std::size_t>(ring_blocks) * kBlockSize;
  ring_ = std::make_unique<BlockRing>(ring_capacity_);
  pipeline_ = std::make_unique<OrderedPipeline<Item, Worker>>(
      slots_, worker_count, PipelineBatch(std::min<std::size_t>(slots_.size(), ring_blocks), worker_count),
      [this](Item& item, bool& needs_work, OrderedPipeline<Item, Worker>& pipeline) {
        return Produce(item, needs_work, pipeline);
      },
      [this] { return Worker{static_cast<std::size_t>(-1), platform::InputFile(), BlockCompressor(codec_)}; },
      [this](Worker& worker, Item& item) { Work(worker, item); });
}

CompressPipeline::~CompressPipeline() {
  // The producer may wait for room in the ring: it is released first, so
  // that the pipeline can stop its threads.
  ring_->Stop();
  pipeline_.reset();
}

const CompressPipeline::Item* CompressPipeline::Next() {
  // The room of the blocks taken goes back before this can wait: the
  // producer may need it to fill the item waited for.
  if (!pipeline_->HasReady()) GiveBackRoom();
  current_ = pipeline_->Next();
  return current_;
}

void CompressPipeline::Release() {
  if (current_->length != 0) taken_end_ = current_->ring_end;
  current_ = nullptr;
  pipeline_->Release();
  // The room goes back in runs of blocks, so the producer wakes once per run.
  if (taken_end_ - given_back_end_ >= ring_capacity_ / 8) GiveBackRoom();
}

void CompressPipeline::GiveBackRoom() {
  if (taken_end_ == given_back_end_) return;
  ring_->GiveBack(taken_end_);
  given_back_end_ = taken_end_;
}

// Hands out the next block of the run: its file, offset and length. An empty
// file gets one FileEnd item, so that a worker still checks it can be opened.
bool CompressPipeline::Produce(Item& item, bool& needs_work, OrderedPipeline<Item, Worker>& pipeline) {
  if (job_ >= jobs_.size()) return false;
  const std::uint64_t size = jobs_[job_].source_size;
  item.job = job_;
  item.offset = offset_;
  item.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset_, kBlockSize));
  item.kind = item.length == 0 ? ItemKind::FileEnd : ItemKind::Block;
  // The last block ends its file, so that a file of one block takes one
  // slot: the window then holds more blocks of a run of small files.
  item.ends_file = offset_ + item.length == size;
  if (item.length != 0) {
    item.data = ring_->TryTake(item.length, item.ring_end);
    if (item.data == nullptr) {
      // Room comes back only as the consumer takes blocks: the ones filled
      // so far go to the workers before waiting for it.
      pipeline.PublishProduced();
      item.data = ring_->Take(item.length, item.ring_end);
      if (item.data == nullptr) return false;  // the run is being stopped
    }
  } else {
    item.data = nullptr;
  }
  if (item.ends_file) {
    ++job_;
    offset_ = 0;
  } else {
    offset_ += item.length;
  }
  needs_work = true;
  return true;
}

// Reads the item's block and compresses it. A failure stays with the item,
// so that the consumer raises it in order, after everything before it has
// been written.
void CompressPipeline::Work(Worker& worker, Item& item) {
  if (worker.job != item.job) {
    worker.source = platform::InputFile(jobs_[item.job].source_path);
    worker.job = item.job;
  }
  if (!worker.source.IsOpen()) {
    // A file that cannot be opened at its first block cannot be opened; one
    // lost later in the run can no longer be read.
    item.kind = item.offset == 0 ? ItemKind::OpenFailed : ItemKind::ReadFailed;
    if (item.kind == ItemKind::OpenFailed) item.reason = platform::LastFailureReason();
    return;
  }
  if (item.kind == ItemKind::FileEnd) return;
  if (worker.source.ReadAt(item.offset, item.data, item.length) != item.length) {
    // The file is shorter than its recorded size.
    item.kind = ItemKind::ReadFailed;
    return;
  }
  const StoredBlock stored = worker.compressor.Compress(item.data, item.length);
  if (stored.data != item.data) std::memcpy(item.data, stored.data, stored.length);
  item.stored = StoredBlock{item.data, stored.length, stored.code};
}

}  // namespace zra

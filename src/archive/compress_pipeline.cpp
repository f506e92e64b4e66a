#include "archive/compress_pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archive/ordered_pipeline.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace zra {
namespace {

// Blocks in flight: the consumer takes them strictly in order, so a slow
// block holds back the ones behind it; a window of many blocks per worker
// keeps every worker busy over runs of small files. Each slot is 64 KiB,
// and the total is capped to keep memory fixed on machines with many CPUs.
constexpr std::size_t kSlotsPerWorker = 16;
constexpr std::size_t kMaxSlots = 512;

}  // namespace

unsigned PipelineWorkers(unsigned requested) { return requested != 0 ? requested : platform::AvailableCpuCount(); }

CompressPipeline::CompressPipeline(std::vector<CompressJob> jobs, CodecKind codec, unsigned workers)
    : jobs_(std::move(jobs)), codec_(codec) {
  // A short run (replace of a few files) needs no more workers or slots than
  // it has blocks.
  std::uint64_t blocks = 0;
  for (const CompressJob& job : jobs_) blocks += WideBlockCount(job.source_size);
  const auto worker_count = static_cast<unsigned>(
      std::clamp<std::uint64_t>(blocks, 1, PipelineWorkers(workers)));
  const std::uint64_t items = blocks + jobs_.size() + 1;
  slots_.resize(static_cast<std::size_t>(std::min<std::uint64_t>({kSlotsPerWorker * worker_count + 2, kMaxSlots, items})));
  for (Item& item : slots_) item.data = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
  pipeline_ = std::make_unique<OrderedPipeline<Item>>(
      slots_, worker_count, [this](Item& item, bool& needs_work) { return Produce(item, needs_work); },
      [this](Item& item) {
        // A failure stays with the block, so that the consumer raises it in
        // order, after everything before it has been written.
        thread_local const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kCompressCapacity);
        const StoredBlock stored = CompressBlock(codec_, item.data.get(), item.length, scratch.get());
        if (stored.data != item.data.get()) std::memcpy(item.data.get(), stored.data, stored.length);
        item.stored = StoredBlock{item.data.get(), stored.length, stored.code};
      });
}

CompressPipeline::~CompressPipeline() = default;

const CompressPipeline::Item* CompressPipeline::Next() { return pipeline_->Next(); }

void CompressPipeline::Release() { pipeline_->Release(); }

bool CompressPipeline::Produce(Item& item, bool& needs_work) {
  if (job_ >= jobs_.size()) return false;
  const CompressJob& job = jobs_[job_];
  item.job = job_;
  needs_work = false;
  if (!job_open_) {
    source_ = std::make_unique<platform::File>(job.source_path, platform::OpenMode::Read);
    if (!source_->IsOpen()) {
      item.kind = ItemKind::OpenFailed;
      source_.reset();
      ++job_;
      return true;
    }
    job_open_ = true;
    remaining_ = job.source_size;
  }
  if (remaining_ == 0) {
    item.kind = ItemKind::FileEnd;
    source_.reset();
    job_open_ = false;
    ++job_;
    return true;
  }
  const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining_, kBlockSize));
  std::size_t got = 0;
  try {
    got = source_->Read(item.data.get(), want);
  } catch (const std::runtime_error&) {
    got = 0;
  }
  if (got != want) {
    // The file is shorter than its recorded size: the job ends here.
    item.kind = ItemKind::ReadFailed;
    source_.reset();
    job_open_ = false;
    ++job_;
    return true;
  }
  item.kind = ItemKind::Block;
  item.length = want;
  remaining_ -= want;
  // The last block ends its file, so that a file of one block takes one
  // slot: the window then holds more blocks of a run of small files.
  item.ends_file = remaining_ == 0;
  if (item.ends_file) {
    source_.reset();
    job_open_ = false;
    ++job_;
  }
  needs_work = true;
  return true;
}

}  // namespace zra

/*
 * Turns the stored blocks of a list of entries into an ordered stream of items on top of
 * OrderedPipeline. Start sizes the slots and supplies the two halves of the work: Produce reads
 * one stored block into a slot, and a worker's RunDecoder decodes it if it is compressed. The
 * consumer alternates Next and Release, and a slot's buffers are reused once it has been given
 * back.
 */
#include "pipeline/decode_pipeline.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "pipeline/ordered_pipeline.hpp"
#include "platform/file.hpp"
#include "platform/threads.hpp"

namespace zra {

// archive_ points into the FileBytes owned here, so file_bytes_ must stay declared before it.
DecodePipeline::DecodePipeline(platform::File& archive, std::vector<ArchiveEntry> jobs,
                               const std::vector<std::uint16_t>& block_codes, BlockCodecs codecs, unsigned threads,
                               const DecodeBounds& bounds)
    : file_bytes_(std::make_unique<FileBytes>(archive)),
      archive_(file_bytes_.get()),
      jobs_(std::move(jobs)),
      codes_(block_codes),
      codecs_(codecs) {
  Start(threads, bounds);
}

DecodePipeline::DecodePipeline(ByteSource& archive, std::vector<ArchiveEntry> jobs,
                               const std::vector<std::uint16_t>& block_codes, BlockCodecs codecs, unsigned threads,
                               const DecodeBounds& bounds)
    : archive_(&archive), jobs_(std::move(jobs)), codes_(block_codes), codecs_(codecs) {
  Start(threads, bounds);
}

void DecodePipeline::Start(unsigned threads, const DecodeBounds& bounds) {
  // With 4 slots per worker, 8 workers and a maximum of 20, min(34, 20) gives 20 slots.
  const unsigned worker_count = platform::ThreadsToUse(threads);
  // A bound of 0 still leaves one slot.
  slots_.resize(std::max<std::size_t>(1, std::min(bounds.slots_per_worker * worker_count + 2, bounds.max_slots)));
  for (Item& item : slots_) {
    item.input = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
    item.output = std::make_unique_for_overwrite<std::uint8_t[]>(kDecodeCapacity);
  }
  // Each worker decodes with a decoder of its own.
  pipeline_ = std::make_unique<OrderedPipeline<Item, RunDecoder>>(
      slots_, worker_count, PipelineBatch(slots_.size(), worker_count),
      [this](Item& item, bool& needs_work, OrderedPipeline<Item, RunDecoder>&) { return Produce(item, needs_work); },
      [this] { return RunDecoder(codecs_); },
      [this](RunDecoder& decoder, Item& item) {
        // Slots are reused, so the outcome of an earlier block must be cleared first.
        item.error = nullptr;
        item.undecodable = false;
        try {
          const std::optional<std::size_t> decoded = decoder.Decode(item.input.get(), item.length, item.expected, item.output.get());
          item.undecodable = !decoded;
          item.decoded = decoded.value_or(0);
        } catch (const std::runtime_error&) {
          // Kept with the item, so Next() still returns it; other exception types are rethrown by
          // Next() instead.
          item.error = std::current_exception();
        }
      });
}

// Defined here because the header only declares OrderedPipeline. pipeline_ is the last member, so
// its threads are joined before the slots they use go away.
DecodePipeline::~DecodePipeline() = default;

const DecodePipeline::Item* DecodePipeline::Next() { return pipeline_->Next(); }

void DecodePipeline::Release() { pipeline_->Release(); }

const std::string& DecodePipeline::ArchivePath() const { return archive_->Name(); }

// Runs on the producer thread, or inside Next() when there is one thread, so job_, block_ and at_
// need no lock.
bool DecodePipeline::Produce(Item& item, bool& needs_work) {
  if (job_ >= jobs_.size()) return false;
  const ArchiveEntry& entry = jobs_[job_];
  item.job = job_;
  const std::uint32_t count = BlockCount(entry.size);
  needs_work = false;
  item.ends_entry = false;
  if (count == 0) {
    item.kind = ItemKind::EntryEnd;
    item.ends_entry = true;
    ++job_;
    return true;
  }
  // The blocks of one entry follow each other from its offset.
  if (block_ == 0) at_ = entry.offset;
  const std::uint16_t code = codes_[entry.first_block + block_];
  item.length = StoredLength(code);
  item.expected = ExpectedBlockLength(entry.size, block_);
  if (archive_->ReadAt(at_, item.input.get(), item.length) != item.length) {
    item.kind = ItemKind::ReadFailed;
    // The failed item is still delivered in order; the next call then returns false.
    job_ = jobs_.size();  // nothing sensible can follow
    return true;
  }
  // A raw block skips the workers: its bytes stay in input, and decoded, undecodable and error are
  // left from the slot's earlier use.
  if (IsRawBlock(block_, count, code, entry.size)) {
    item.kind = ItemKind::RawBlock;
  } else {
    item.kind = ItemKind::CompressedBlock;
    needs_work = true;
  }
  // The last block ends its entry, so that a file of one block takes one
  // slot.
  at_ += item.length;
  // With 3 blocks, block_ reaches 3 on the third call, which marks the end and resets it to 0, so
  // the next entry loads its own offset.
  item.ends_entry = ++block_ == count;
  if (item.ends_entry) {
    ++job_;
    block_ = 0;
  }
  return true;
}

}  // namespace zra

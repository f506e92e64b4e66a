// Parallel block compression for a run of files. The files' 64 KiB blocks
// are handed out in order; each worker reads its block at its offset and
// compresses it, so small files are opened and read on every worker at once;
// the caller takes the stored blocks back in file and block order (through
// CompressFileInto), so the archive's bytes are those a single thread would
// write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/block_ring.hpp"
#include "pipeline/pipeline_bounds.hpp"
#include "archive/codec.hpp"

namespace zra {

template <typename Slot, typename Worker>
class OrderedPipeline;

struct CompressJob {
  std::string source_path;
  std::uint64_t source_size = 0;
};

class CompressPipeline {
 public:
  // A file yields its blocks, the last one marked as ending it; an empty
  // file yields one FileEnd. A file that cannot be opened or read to its
  // recorded size ends with OpenFailed or ReadFailed.
  enum class ItemKind { Block, FileEnd, OpenFailed, ReadFailed };

  struct Item {
    ItemKind kind = ItemKind::Block;
    std::size_t job = 0;
    std::uint64_t offset = 0;  // where the block starts in its file
    std::uint32_t length = 0;  // input bytes of a block
    bool ends_file = false;    // the file's last block
    // The block's bytes, in the pipeline's block ring; after compression
    // its stored form, which is never longer than the block.
    std::uint8_t* data = nullptr;
    std::uint64_t ring_end = 0;  // where the block's room in the ring ends
    StoredBlock stored;
    std::string reason;  // OpenFailed: the system's reason
  };

  // Starts reading and compressing `jobs` in order on `threads` threads
  // (0: one per CPU this process may use; 1: on the calling thread alone,
  // as it takes the items), holding no more than `bounds` allow.
  CompressPipeline(std::vector<CompressJob> jobs, CodecKind codec, unsigned threads = 0,
                   const CompressBounds& bounds = {});
  ~CompressPipeline();
  CompressPipeline(const CompressPipeline&) = delete;
  CompressPipeline& operator=(const CompressPipeline&) = delete;

  // The next item in order (valid until Release), or nullptr after the last
  // job. A block that failed to compress rethrows its error here, in order.
  const Item* Next();
  void Release();
  const CompressJob& Job(std::size_t job) const { return jobs_[job]; }

 private:
  struct Worker;
  bool Produce(Item& item, bool& needs_work, OrderedPipeline<Item, Worker>& pipeline);
  void GiveBackRoom();
  void Work(Worker& worker, Item& item);

  std::vector<CompressJob> jobs_;
  CodecKind codec_;
  std::vector<Item> slots_;
  std::unique_ptr<BlockRing> ring_;
  std::size_t ring_capacity_ = 0;
  // The room of the blocks the consumer released, up to where it has been
  // given back to the ring, and up to where it can be.
  std::uint64_t given_back_end_ = 0;
  std::uint64_t taken_end_ = 0;
  const Item* current_ = nullptr;  // the item the consumer holds
  // Where the producer is: the next block's job and offset.
  std::size_t job_ = 0;
  std::uint64_t offset_ = 0;
  std::unique_ptr<OrderedPipeline<Item, Worker>> pipeline_;
};

}  // namespace zra

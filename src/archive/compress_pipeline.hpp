// Parallel block compression for a run of files. One reader thread reads the
// files' 64 KiB blocks in order, workers compress them, and the caller takes
// the stored blocks back in file and block order (through CompressFileInto),
// so the archive's bytes are those a single thread would write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/codec.hpp"

namespace zra {

template <typename Slot>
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
    std::uint32_t length = 0;  // input bytes of a block
    bool ends_file = false;    // the file's last block
    // The block's bytes; after compression its stored form, which is never
    // longer than the block.
    std::unique_ptr<std::uint8_t[]> data;
    StoredBlock stored;
  };

  // Starts reading and compressing `jobs` in order with `workers` threads
  // (default: the CPUs this process may use).
  CompressPipeline(std::vector<CompressJob> jobs, CodecKind codec, unsigned workers = 0);
  ~CompressPipeline();
  CompressPipeline(const CompressPipeline&) = delete;
  CompressPipeline& operator=(const CompressPipeline&) = delete;

  // The next item in order (valid until Release), or nullptr after the last
  // job. A block that failed to compress rethrows its error here, in order.
  const Item* Next();
  void Release();

 private:
  bool Produce(Item& item, bool& needs_work);

  std::vector<CompressJob> jobs_;
  CodecKind codec_;
  std::vector<Item> slots_;
  // Reader state, used by the reader thread only.
  std::size_t job_ = 0;
  std::uint64_t remaining_ = 0;
  bool job_open_ = false;
  std::unique_ptr<platform::File> source_;
  std::unique_ptr<OrderedPipeline<Item>> pipeline_;
};

}  // namespace zra

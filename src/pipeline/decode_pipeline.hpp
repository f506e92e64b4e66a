// Parallel block decoding. One reader thread reads the stored blocks of the
// given entries in order from the archive (a ByteSource), workers decode the compressed
// ones, and the caller takes them back in entry and block order (through
// ExtractFile, DecodeInChunks or DecodeEntry).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "pipeline/pipeline_bounds.hpp"

namespace zra {

template <typename Slot, typename Worker>
class OrderedPipeline;

class DecodePipeline {
 public:
  // An entry yields its blocks, the last one marked as ending it; an entry
  // of no blocks yields one EntryEnd. ReadFailed ends the run.
  enum class ItemKind { RawBlock, CompressedBlock, EntryEnd, ReadFailed };

  struct Item {
    ItemKind kind = ItemKind::RawBlock;
    std::size_t job = 0;
    bool ends_entry = false;   // the entry's last item
    std::uint32_t length = 0;  // stored bytes in `input`
    std::size_t expected = 0;  // bytes the block decodes to in a sound archive
    std::unique_ptr<std::uint8_t[]> input;
    std::unique_ptr<std::uint8_t[]> output;
    std::size_t decoded = 0;
    bool undecodable = false;  // the block is no stream of the run's codecs
    std::exception_ptr error;  // decoding could not be tried; raised by the consumer
  };

  // Starts reading `jobs` (entries whose data is present) from `archive`
  // on `threads` threads (0: one per CPU this process may use; 1: on the
  // calling thread alone, as it takes the items), holding no more than
  // `bounds` allow; items name their entry by its index in `jobs`.
  // The archive and `block_codes` must outlive the pipeline, and the caller
  // must not use the archive meanwhile.
  // Each compressed block is decoded with `codecs` (one codec, or per block
  // with the one that decodes it to its length).
  DecodePipeline(ByteSource& archive, std::vector<ArchiveEntry> jobs, const std::vector<std::uint16_t>& block_codes,
                 BlockCodecs codecs, unsigned threads = 0, const DecodeBounds& bounds = {});
  // The same, reading the archive's file.
  DecodePipeline(platform::File& archive, std::vector<ArchiveEntry> jobs,
                 const std::vector<std::uint16_t>& block_codes, BlockCodecs codecs, unsigned threads = 0,
                 const DecodeBounds& bounds = {});
  ~DecodePipeline();
  DecodePipeline(const DecodePipeline&) = delete;
  DecodePipeline& operator=(const DecodePipeline&) = delete;

  // The next item in order (valid until Release), or nullptr after the last
  // job. A block that failed to decode carries its error, so the consumer
  // can first write out what precedes it.
  const Item* Next();
  void Release();
  const ArchiveEntry& Job(std::size_t job) const { return jobs_[job]; }
  const std::string& ArchivePath() const;

 private:
  void Start(unsigned threads, const DecodeBounds& bounds);
  bool Produce(Item& item, bool& needs_work);

  std::unique_ptr<FileBytes> file_bytes_;  // the File constructor's view of its file
  ByteSource* archive_ = nullptr;
  std::vector<ArchiveEntry> jobs_;
  const std::vector<std::uint16_t>& codes_;
  BlockCodecs codecs_;
  std::vector<Item> slots_;
  // Reader state.
  std::size_t job_ = 0;
  std::uint32_t block_ = 0;
  std::uint64_t at_ = 0;  // where the next stored block lies
  std::unique_ptr<OrderedPipeline<Item, RunDecoder>> pipeline_;
};

}  // namespace zra

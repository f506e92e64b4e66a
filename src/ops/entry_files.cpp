#include "ops/entry_files.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "pipeline/entry_blocks.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

// Every item taken must belong to the file the caller is writing: a
// pipeline out of step with its caller would store one file's blocks under
// another's entry.
void RequireJob(std::size_t item_job, std::size_t job) {
  if (item_job != job) throw std::logic_error(MessageText(Msg::ItemOfAnotherFile));
}

// Takes the blocks of the pipeline's job `job` in order, handing each one's
// bytes to `append` after `make_room(needed)` has been told the most it can
// add: a raw block's length, or a whole decode capacity before a compressed
// block (whose failure, if it did not decode, is raised only then).
template <typename MakeRoom, typename Append>
void TakeDecodedBlocks(DecodePipeline& pipeline, std::size_t job, const std::string& output_path,
                       MakeRoom&& make_room, Append&& append) {
  // Each block must come out at the length the entry's size gives it: a
  // file is written at the size its entry records, or not at all.
  const std::uint64_t size = pipeline.Job(job).size;
  TakeEntryBlocks(pipeline, job, pipeline.ArchivePath(), [&](const DecodePipeline::Item& item, std::uint32_t index) {
    if (item.kind == DecodePipeline::ItemKind::RawBlock) {
      if (item.length != ExpectedBlockLength(size, index)) {
        throw Failure(Msg::ProblemDecompressing, {.path = output_path});
      }
      make_room(item.length);
      append(item.input.get(), item.length);
      return;
    }
    make_room(kDecodeCapacity);
    if (item.error) std::rethrow_exception(item.error);
    if (item.undecodable || item.decoded != ExpectedBlockLength(size, index)) {
      throw Failure(Msg::ProblemDecompressing, {.path = output_path});
    }
    append(item.output.get(), item.decoded);
  });
}

}  // namespace

PlacedPayload CompressFileInto(CompressPipeline& pipeline, std::size_t job, platform::File& archive,
                               std::uint64_t target_offset, std::uint64_t capacity,
                               std::vector<std::uint16_t>& codes, BlockProgress* progress) {
  const std::string& source_path = pipeline.Job(job).source_path;
  codes.clear();
  PlacedPayload placed;
  if (target_offset == NotPresentOffset) {
    placed.offset = AppendPosition(archive.Size());
    placed.relocated = true;
    capacity = kNoCapacityLimit;
  } else {
    placed.offset = target_offset;
  }
  archive.Seek(placed.offset);

  std::uint64_t total = 0;
  for (;;) {
    const CompressPipeline::Item* item = pipeline.Next();
    if (item == nullptr) throw std::logic_error(MessageText(Msg::CompressionEndedEarly));
    RequireJob(item->job, job);
    switch (item->kind) {
      case CompressPipeline::ItemKind::OpenFailed:
        throw Failure(Msg::CannotOpenInput, {.path = source_path, .reason = item->reason});
      case CompressPipeline::ItemKind::ReadFailed:
        throw Failure(Msg::CannotReadInput, {.path = source_path, .reason = MessageText(Msg::ReasonShorterThanListed)});
      case CompressPipeline::ItemKind::FileEnd:
        pipeline.Release();
        return placed;
      case CompressPipeline::ItemKind::Block:
        break;
    }
    const StoredBlock& block = item->stored;
    total += block.length;
    // The block is counted before it is written, so a payload written in
    // place never passes the end of its room.
    if (total > capacity) {
      // The file does not fit: it goes whole to the end of the archive. The
      // blocks already written are the stored forms a fresh start would
      // produce again, so they are carried over instead of recompressed.
      const std::uint64_t written = total - block.length;
      const std::uint64_t restart = AppendPosition(archive.Size());
      CopyWithinArchive(archive, placed.offset, restart, written);
      placed.offset = restart;
      placed.relocated = true;
      capacity = kNoCapacityLimit;
      archive.Seek(restart + written);
    }
    archive.Write(block.data, block.length);
    codes.push_back(block.code);
    if (progress != nullptr) progress->Advance(item->length);
    const bool ends_file = item->ends_file;
    pipeline.Release();
    if (ends_file) return placed;
  }
}

void ExtractFile(DecodePipeline& pipeline, std::size_t job, platform::File output, const std::string& output_path,
                 BlockProgress* progress, std::span<std::uint8_t> chunk) {
  // Room for a whole decode capacity is demanded before a compressed block,
  // so a failed extraction leaves the chunks written before it.
  std::unique_ptr<std::uint8_t[]> own;
  if (chunk.size() < kCoalesceBytes) {
    own = std::make_unique_for_overwrite<std::uint8_t[]>(kCoalesceBytes);
    chunk = {own.get(), kCoalesceBytes};
  }
  std::uint8_t* const coalesce = chunk.data();
  std::size_t fill = 0;
  TakeDecodedBlocks(
      pipeline, job, output_path,
      [&](std::size_t needed) {
        if (fill + needed > kCoalesceBytes) {
          output.Write(coalesce, fill);
          fill = 0;
        }
      },
      [&](const std::uint8_t* bytes, std::size_t length) {
        std::memcpy(coalesce + fill, bytes, length);
        fill += length;
        if (progress != nullptr) progress->Advance(length);
      });
  if (fill > 0) output.Write(coalesce, fill);
  output.Close();
}

std::exception_ptr DecodeInChunks(DecodePipeline& pipeline, std::size_t job, const std::string& output_path,
                                  const std::function<void(std::vector<std::uint8_t> chunk)>& put) {
  std::vector<std::uint8_t> chunk;
  try {
    TakeDecodedBlocks(
        pipeline, job, output_path,
        [&](std::size_t needed) {
          if (chunk.size() + needed > kCoalesceBytes) {
            put(std::exchange(chunk, {}));
          }
          if (chunk.capacity() == 0) chunk.reserve(kCoalesceBytes);
        },
        [&](const std::uint8_t* bytes, std::size_t length) { chunk.insert(chunk.end(), bytes, bytes + length); });
  } catch (const std::runtime_error&) {
    return std::current_exception();
  }
  if (!chunk.empty()) put(std::move(chunk));
  return nullptr;
}

std::exception_ptr DecodeEntry(DecodePipeline& pipeline, std::size_t job, const std::string& output_path,
                               std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(pipeline.Job(job).size);
  try {
    TakeDecodedBlocks(
        pipeline, job, output_path, [](std::size_t) {},
        [&](const std::uint8_t* bytes, std::size_t length) { out.insert(out.end(), bytes, bytes + length); });
  } catch (const std::runtime_error&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace zra

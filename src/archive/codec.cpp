#include "archive/codec.hpp"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/compress_pipeline.hpp"
#include "archive/decode_pipeline.hpp"
#include "platform/file.hpp"
#include "platform/no_follow.hpp"

namespace zra {
namespace {

constexpr int kZlibLevel = 9;
constexpr int kLz4Level = 16;  // releases with a lower maximum clamp it

[[noreturn]] void Unsupported() { throw std::runtime_error("Unsupported compression format"); }

// Codec states reset for every block: the output is that of a fresh
// compress2, LZ4_compress_HC or uncompress call on the block, without the
// cost of setting a state up each time.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&stream_, kZlibLevel) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Returns the compressed length, or nothing when compression failed.
  std::optional<std::size_t> Compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
    stream_.next_in = const_cast<Bytef*>(input);
    stream_.avail_in = length;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(kCompressCapacity);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    return static_cast<std::size_t>(stream_.total_out);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Returns the decoded length, or nothing unless the block is one complete
  // stream that fits the decode capacity.
  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
    if (!ok_ || inflateReset(&stream_) != Z_OK) return std::nullopt;
    stream_.next_in = const_cast<Bytef*>(input);
    stream_.avail_in = length;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(kDecodeCapacity);
    if (inflate(&stream_, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    return static_cast<std::size_t>(stream_.total_out);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class Lz4HighCompressor {
 public:
  Lz4HighCompressor()
      : state_(std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(LZ4_sizeofStateHC()) / 8 + 1)) {}

  int Compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
    return LZ4_compress_HC_extStateHC(state_.get(), reinterpret_cast<const char*>(input),
                                      reinterpret_cast<char*>(out), static_cast<int>(length),
                                      static_cast<int>(kCompressCapacity), kLz4Level);
  }

 private:
  std::unique_ptr<std::uint64_t[]> state_;
};

}  // namespace

// Made at the first block, so that constructing a compressor costs nothing
// and cannot fail; only the run's codec gets a state.
struct BlockCompressor::State {
  std::unique_ptr<std::uint8_t[]> scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kCompressCapacity);
  std::unique_ptr<Deflater> deflater;
  std::unique_ptr<Lz4HighCompressor> lz4;
};

BlockCompressor::BlockCompressor(CodecKind codec) : codec_(codec) {}
BlockCompressor::~BlockCompressor() = default;
BlockCompressor::BlockCompressor(BlockCompressor&& other) noexcept = default;
BlockCompressor& BlockCompressor::operator=(BlockCompressor&& other) noexcept = default;

StoredBlock BlockCompressor::Compress(const std::uint8_t* input, std::uint32_t length) {
  if (codec_ != CodecKind::Zlib && codec_ != CodecKind::Lz4) Unsupported();
  if (!state_) state_ = std::make_unique<State>();
  std::uint8_t* const scratch = state_->scratch.get();
  std::size_t compressed = 0;
  if (codec_ == CodecKind::Zlib) {
    if (!state_->deflater) state_->deflater = std::make_unique<Deflater>();
    const std::optional<std::size_t> result = state_->deflater->Compress(input, length, scratch);
    if (!result) throw std::runtime_error("Problem compressing file...");
    compressed = *result;
  } else {
    if (!state_->lz4) state_->lz4 = std::make_unique<Lz4HighCompressor>();
    const int result = state_->lz4->Compress(input, length, scratch);
    if (result <= 0) throw std::runtime_error("Problem compressing file...");
    compressed = static_cast<std::size_t>(result);
  }
  // The compressed form is kept only when strictly shorter than the block.
  if (compressed < length) {
    return StoredBlock{scratch, static_cast<std::uint32_t>(compressed), static_cast<std::uint16_t>(compressed)};
  }
  return StoredBlock{input, length, CodeForStoredLength(length)};
}

struct BlockDecoder::State {
  Inflater inflater;
};

BlockDecoder::BlockDecoder(CodecKind codec) : codec_(codec) {}
BlockDecoder::~BlockDecoder() = default;
BlockDecoder::BlockDecoder(BlockDecoder&& other) noexcept = default;
BlockDecoder& BlockDecoder::operator=(BlockDecoder&& other) noexcept = default;

std::size_t BlockDecoder::Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out,
                                 const std::string& output_path) {
  switch (codec_) {
    case CodecKind::Zlib: {
      if (!state_) state_ = std::make_unique<State>();
      const std::optional<std::size_t> decoded = state_->inflater.Decode(input, length, out);
      if (!decoded) throw std::runtime_error("Problem decompressing file " + output_path);
      return *decoded;
    }
    case CodecKind::Lz4: {
      const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out),
                                              static_cast<int>(length), static_cast<int>(kDecodeCapacity));
      if (decoded <= 0) throw std::runtime_error("Problem decompressing file " + output_path);
      return static_cast<std::size_t>(decoded);
    }
    default:
      Unsupported();
  }
}

bool DecodesAs(CodecKind codec, const std::uint8_t* stored, std::uint32_t length, std::size_t expected) {
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kDecodeCapacity);
  try {
    return BlockDecoder(codec).Decode(stored, length, out.get(), std::string()) == expected;
  } catch (const std::runtime_error&) {
    return false;
  }
}

PlacedPayload CompressFileInto(const std::string& source_path, std::uint64_t source_size, platform::File& archive,
                               std::uint64_t target_offset, std::uint64_t capacity, std::vector<std::uint16_t>& codes,
                               CodecKind codec, CompressPipeline* pipeline, BlockProgress* progress) {
  std::unique_ptr<CompressPipeline> own_pipeline;
  if (pipeline == nullptr) {
    own_pipeline = std::make_unique<CompressPipeline>(std::vector<CompressJob>{{source_path, source_size}}, codec);
    pipeline = own_pipeline.get();
  }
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
    const CompressPipeline::Item* item = pipeline->Next();
    if (item == nullptr) throw std::logic_error("compression pipeline ended before its file");
    switch (item->kind) {
      case CompressPipeline::ItemKind::OpenFailed:
        throw std::runtime_error("Cannot open input file \"" + source_path + "\"");
      case CompressPipeline::ItemKind::ReadFailed:
        throw std::runtime_error("Cannot read input file \"" + source_path + "\"");
      case CompressPipeline::ItemKind::FileEnd:
        pipeline->Release();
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
    pipeline->Release();
    if (ends_file) return placed;
  }
}

namespace {

// Takes the blocks of the pipeline's next entry in order, handing each
// one's bytes to `append` after `make_room(needed)` has been told the most
// it can add: a raw block's length, or a whole decode capacity before a
// compressed block (whose error, if decoding failed, is raised only then).
template <typename MakeRoom, typename Append>
void TakeEntryBlocks(DecodePipeline& pipeline, MakeRoom&& make_room, Append&& append) {
  for (;;) {
    const DecodePipeline::Item* item = pipeline.Next();
    if (item == nullptr) throw std::logic_error("decoding pipeline ended before its entry");
    switch (item->kind) {
      case DecodePipeline::ItemKind::EntryEnd:
        pipeline.Release();
        return;
      case DecodePipeline::ItemKind::ReadFailed:
        throw std::runtime_error("Cannot read input file \"" + pipeline.ArchivePath() + "\"");
      case DecodePipeline::ItemKind::RawBlock:
        make_room(item->length);
        append(item->input.get(), item->length);
        break;
      case DecodePipeline::ItemKind::CompressedBlock:
        make_room(kDecodeCapacity);
        if (item->error) std::rethrow_exception(item->error);
        append(item->output.get(), item->decoded);
        break;
    }
    pipeline.Release();
  }
}

}  // namespace

platform::File CreateOutputFile(const std::string& output_path, std::size_t base_length) {
  if (base_length == 0) {
    platform::File output(output_path, platform::OpenMode::CreateWrite);
    if (!output.IsOpen()) throw std::runtime_error("Cannot create output file \"" + output_path + "\"");
    return output;
  }
  // The level that is a link is named; the open below refuses one that
  // became a link after this look.
  const std::size_t link = platform::FirstLinkBelow(output_path, base_length, true);
  if (link != 0) throw std::runtime_error("Cannot write through a link: \"" + output_path.substr(0, link) + "\"");
  bool through_link = false;
  platform::File output = platform::CreateFileBelow(output_path, base_length, through_link);
  if (through_link) throw std::runtime_error("Cannot write through a link: \"" + output_path + "\"");
  if (!output.IsOpen()) throw std::runtime_error("Cannot create output file \"" + output_path + "\"");
  return output;
}

void ExtractFile(platform::File& archive, const std::string& output_path, const ArchiveEntry& entry,
                 const std::vector<std::uint16_t>& block_codes, CodecKind codec, DecodePipeline* pipeline,
                 std::size_t base_length, BlockProgress* progress) {
  platform::File output = CreateOutputFile(output_path, base_length);

  std::unique_ptr<DecodePipeline> own_pipeline;
  if (pipeline == nullptr) {
    own_pipeline = std::make_unique<DecodePipeline>(archive, std::vector<DecodeJob>{{entry, output_path}},
                                                    block_codes, codec);
    pipeline = own_pipeline.get();
  }

  // Decoded output is gathered and written in chunks of up to 2 MiB; room
  // for a whole decode capacity is demanded before a compressed block.
  const auto coalesce = std::make_unique_for_overwrite<std::uint8_t[]>(kCoalesceBytes);
  std::size_t fill = 0;
  TakeEntryBlocks(
      *pipeline,
      [&](std::size_t needed) {
        if (fill + needed > kCoalesceBytes) {
          output.Write(coalesce.get(), fill);
          fill = 0;
        }
      },
      [&](const std::uint8_t* bytes, std::size_t length) {
        std::memcpy(coalesce.get() + fill, bytes, length);
        fill += length;
        if (progress != nullptr) progress->Advance(length);
      });
  if (fill > 0) output.Write(coalesce.get(), fill);
  output.Close();
}

std::exception_ptr DecodeEntry(DecodePipeline& pipeline, const ArchiveEntry& entry, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(entry.size);
  try {
    TakeEntryBlocks(
        pipeline, [](std::size_t) {},
        [&](const std::uint8_t* bytes, std::size_t length) { out.insert(out.end(), bytes, bytes + length); });
  } catch (const std::runtime_error&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace zra

/*
 * Turns blocks into their stored form and back with zlib or LZ4. BlockCompressor compresses into
 * scratch space it owns and returns either that or the caller's input, with the code to record.
 * BlockDecoder does the reverse into the caller's buffer, and DecodesAs uses it to test whether a
 * block fits a codec. Codec states are created at the first block that needs them and reused, so
 * one object serves one call at a time.
 */
#include "archive/codec.hpp"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "failure/failure.hpp"


namespace zra {
namespace {

constexpr int kZlibLevel = 9;
constexpr int kLz4Level = 16;  // releases with a lower maximum clamp it

[[noreturn]] void Unsupported() { throw Failure(Msg::UnsupportedCompression); }

// Codec states reset for every block: the output is that of a fresh
// compress2, LZ4_compress_HC or uncompress call on the block, without the
// cost of setting a state up each time.
class Deflater {
 public:
  // A failed setup is only remembered here; Compress then reports it as an empty result, and the
  // destructor skips deflateEnd.
  Deflater() { ok_ = deflateInit(&stream_, kZlibLevel) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would free it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Returns the compressed length, or nothing when compression failed.
  std::optional<std::size_t> Compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
    // The reset also sets total_out back to 0, so the length returned below covers this block
    // alone.
    if (!ok_ || deflateReset(&stream_) != Z_OK) return std::nullopt;
    stream_.next_in = const_cast<Bytef*>(input);
    stream_.avail_in = length;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(kCompressCapacity);
    // All input and the whole destination are offered at once, so anything but Z_STREAM_END means
    // the output did not fit or compression failed.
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
    // A truncated stream, damaged data or output beyond 72101 bytes all give a result other than
    // Z_STREAM_END.
    if (inflate(&stream_, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    return static_cast<std::size_t>(stream_.total_out);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class Lz4HighCompressor {
 public:
  // LZ4 needs an aligned state. Allocating 64-bit words gives that, and dividing by 8 and adding 1
  // rounds up: 100 bytes would take 13 words, or 104 bytes.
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
// The destructor and moves are defined here, where State is complete, since unique_ptr needs the
// full type to delete it.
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
    if (!result) throw Failure(Msg::ProblemCompressing);
    compressed = *result;
  } else {
    if (!state_->lz4) state_->lz4 = std::make_unique<Lz4HighCompressor>();
    const int result = state_->lz4->Compress(input, length, scratch);
    if (result <= 0) throw Failure(Msg::ProblemCompressing);
    compressed = static_cast<std::size_t>(result);
  }
  // The compressed form is kept only when strictly shorter than the block.
  if (compressed < length) {
    // compressed is below length, which is at most 65536, so it fits the 16-bit code.
    return StoredBlock{scratch, static_cast<std::uint32_t>(compressed), static_cast<std::uint16_t>(compressed)};
  }
  // A tie is stored raw: a 300-byte last block that compresses to 300 bytes gets code 300, which
  // IsRawBlock recognises as the low 16 bits of the file size.
  return StoredBlock{input, length, CodeForStoredLength(length)};
}

struct BlockDecoder::State {
  Inflater inflater;
};

BlockDecoder::BlockDecoder(CodecKind codec) : codec_(codec) {}
BlockDecoder::~BlockDecoder() = default;
BlockDecoder::BlockDecoder(BlockDecoder&& other) noexcept = default;
BlockDecoder& BlockDecoder::operator=(BlockDecoder&& other) noexcept = default;

std::optional<std::size_t> BlockDecoder::Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
  switch (codec_) {
    case CodecKind::Zlib:
      if (!state_) state_ = std::make_unique<State>();
      return state_->inflater.Decode(input, length, out);
    case CodecKind::Lz4: {
      // LZ4 blocks need no state between calls. The result is negative for malformed input or when
      // out is too small.
      const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out),
                                              static_cast<int>(length), static_cast<int>(kDecodeCapacity));
      if (decoded <= 0) return std::nullopt;
      return static_cast<std::size_t>(decoded);
    }
    default:
      Unsupported();
  }
}

bool DecodesAs(CodecKind codec, const std::uint8_t* stored, std::uint32_t length, std::size_t expected) {
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kDecodeCapacity);
  try {
    // An empty result never equals expected, so a failed decode counts as false.
    return BlockDecoder(codec).Decode(stored, length, out.get()) == expected;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace zra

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
class Deflater final : public CodecCompression {
 public:
  Deflater() { ok_ = deflateInit(&stream_, kZlibLevel) == Z_OK; }
  ~Deflater() override {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  std::optional<std::size_t> Compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) override {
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

class Inflater final : public CodecDecoding {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() override {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) override {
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

class Lz4HighCompressor final : public CodecCompression {
 public:
  // LZ4 needs an aligned state. Allocating 64-bit words gives that, and dividing by 8 and adding 1
  // rounds up: 100 bytes would take 13 words, or 104 bytes.
  Lz4HighCompressor()
      : state_(std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(LZ4_sizeofStateHC()) / 8 + 1)) {}

  std::optional<std::size_t> Compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) override {
    const int compressed = LZ4_compress_HC_extStateHC(state_.get(), reinterpret_cast<const char*>(input),
                                                      reinterpret_cast<char*>(out), static_cast<int>(length),
                                                      static_cast<int>(kCompressCapacity), kLz4Level);
    if (compressed <= 0) return std::nullopt;
    return static_cast<std::size_t>(compressed);
  }

 private:
  std::unique_ptr<std::uint64_t[]> state_;
};

// The LZ4 block format keeps no state between blocks.
class Lz4Decoder final : public CodecDecoding {
 public:
  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) override {
    const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out),
                                            static_cast<int>(length), static_cast<int>(kDecodeCapacity));
    if (decoded <= 0) return std::nullopt;
    return static_cast<std::size_t>(decoded);
  }
};

template <typename State, typename Base>
std::unique_ptr<Base> Make() {
  return std::make_unique<State>();
}

// The codecs. zlib blocks end with an adler32 of their bytes; LZ4's block
// format has no check. One thread decodes LZ4 faster than a file is written;
// zlib decodes several times slower than that.
constexpr CodecRow kCodecs[] = {
    {.kind = CodecKind::Zlib,
     .name = "zlib",
     .option = "",
     .blocks_checked = true,
     .decoded_where_written = false,
     .compression = Make<Deflater, CodecCompression>,
     .decoding = Make<Inflater, CodecDecoding>},
    {.kind = CodecKind::Lz4,
     .name = "LZ4",
     .option = "-l",
     .blocks_checked = false,
     .decoded_where_written = true,
     .compression = Make<Lz4HighCompressor, CodecCompression>,
     .decoding = Make<Lz4Decoder, CodecDecoding>},
};

// A run without an option takes the one row without one.
constexpr bool OneRowWithoutOption() {
  int without = 0;
  for (const CodecRow& row : kCodecs) without += row.option.empty() ? 1 : 0;
  return without == 1;
}
static_assert(OneRowWithoutOption());

}  // namespace

std::span<const CodecRow> CodecTable() { return kCodecs; }

const CodecRow* FindCodecRow(CodecKind kind) {
  for (const CodecRow& row : kCodecs) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

const CodecRow& CodecRowOf(CodecKind kind) {
  const CodecRow* row = FindCodecRow(kind);
  if (row == nullptr) Unsupported();
  return *row;
}

// Only the run's codec gets a state, at the first block, so that
// constructing a compressor costs nothing and cannot fail.
BlockCompressor::BlockCompressor(CodecKind codec) : codec_(codec) {}
// The destructor and moves are defined here, where State is complete, since unique_ptr needs the
// full type to delete it.
BlockCompressor::~BlockCompressor() = default;
BlockCompressor::BlockCompressor(BlockCompressor&& other) noexcept = default;
BlockCompressor& BlockCompressor::operator=(BlockCompressor&& other) noexcept = default;

StoredBlock BlockCompressor::Compress(const std::uint8_t* input, std::uint32_t length) {
  if (!state_) {
    const CodecRow& row = CodecRowOf(codec_);
    scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCompressCapacity);
    state_ = row.compression();
  }
  std::uint8_t* const scratch = scratch_.get();
  const std::optional<std::size_t> compressed = state_->Compress(input, length, scratch);
  if (!compressed) throw Failure(Msg::ProblemCompressing);
  // The compressed form is kept only when strictly shorter than the block.
  if (*compressed < length) {
    return StoredBlock{scratch, static_cast<std::uint32_t>(*compressed), static_cast<std::uint16_t>(*compressed)};
  }
  return StoredBlock{input, length, CodeForStoredLength(length)};
}

BlockDecoder::BlockDecoder(CodecKind codec) : codec_(codec) {}
BlockDecoder::~BlockDecoder() = default;
BlockDecoder::BlockDecoder(BlockDecoder&& other) noexcept = default;
BlockDecoder& BlockDecoder::operator=(BlockDecoder&& other) noexcept = default;

std::optional<std::size_t> BlockDecoder::Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) {
  if (!state_) state_ = CodecRowOf(codec_).decoding();
  return state_->Decode(input, length, out);
}

RunDecoder::RunDecoder(BlockCodecs codecs) : codecs_(codecs), first_(codecs.first) {
  if (!codecs.per_block) return;
  for (const CodecRow& row : kCodecs) {
    if (row.kind != codecs.first) others_.emplace_back(row.kind);
  }
}

std::optional<std::size_t> RunDecoder::Decode(const std::uint8_t* input, std::uint32_t length, std::size_t expected,
                                              std::uint8_t* out) {
  const std::optional<std::size_t> first = first_.Decode(input, length, out);
  if (first == expected || others_.empty()) return first;
  for (BlockDecoder& other : others_) {
    if (other.Decode(input, length, out) == expected) return expected;
  }
  // What the block is reported as: what the run's first codec makes of it
  // (the bytes in `out` are not looked at once the length differs).
  return first;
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

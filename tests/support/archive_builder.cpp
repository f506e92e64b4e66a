/*
 * Turns a recipe into the complete bytes of an archive in memory, and optionally into a file.
 * Contents are first cut into blocks and compressed, while running sums give each entry its first
 * block and name offset. The whole layout is fixed before any output, because the directory comes
 * first in the file yet records where the later payloads lie. Overrides replace the computed
 * values, then everything is appended in file order: header, digest tables, entries, names, block
 * codes, payloads and digest. The content generators are deterministic, so the same recipe gives
 * the same archive with the same codec libraries.
 */
#include "support/archive_builder.hpp"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/md5.hpp"

namespace zra::test {

// `size` stays unset, so the content's length is recorded.
EntryRecipe StoredFile(std::string name, std::string content) {
  EntryRecipe entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  return entry;
}

// With no content to measure, the size has to be given; it also decides how many zero codes the
// entry owns.
EntryRecipe MissingFile(std::string name, std::uint64_t size) {
  EntryRecipe entry;
  entry.name = std::move(name);
  entry.present = false;
  entry.size = size;
  return entry;
}

namespace {

// Stored form of one entry's content, block by block.
struct Payload {
  std::vector<std::uint8_t> bytes;
  // One code per block, in the order of the blocks in `bytes`; empty content leaves both vectors
  // empty.
  std::vector<std::uint16_t> codes;
};

// One block compressed as create compresses it: a zlib stream at level 9,
// or an LZ4 block at LZ4's highest level (12); with `fastest`, at level 1
// and with LZ4's fast compressor. Throws when the codec fails.
std::vector<std::uint8_t> CompressBlock(const std::uint8_t* input, std::size_t length, CodecKind codec, bool fastest) {
  if (codec == CodecKind::Zlib) {
    // One zlib stream per thread and level, reset for each block: the
    // stream compress2 would set up and free for every block, and the same
    // bytes out.
    struct Deflater {
      explicit Deflater(int level) : ready(::deflateInit(&stream, level) == Z_OK) {}
      // Only a stream that was set up successfully may be ended.
      ~Deflater() {
        if (ready) ::deflateEnd(&stream);
      }
      // A copy would share zlib's internal state and free it twice.
      Deflater(const Deflater&) = delete;
      Deflater& operator=(const Deflater&) = delete;
      // Must stay declared before `ready`: members are initialized in declaration order, and
      // deflateInit needs the zeroed allocator fields, which select zlib's default allocators.
      z_stream stream{};
      bool ready;
    };
    // A thread's first zlib call sets up both streams, whichever level it asks for; they are freed
    // when the thread ends.
    thread_local Deflater best(9);
    thread_local Deflater quick(1);
    Deflater& deflater = fastest ? quick : best;
    // compressBound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    std::vector<std::uint8_t> out(::compressBound(static_cast<uLong>(length)));
    z_stream& stream = deflater.stream;
    // The reset keeps the level and the memory but sets total_out back to zero, so the resize
    // below sees this block's length alone.
    if (!deflater.ready || ::deflateReset(&stream) != Z_OK) throw std::runtime_error("zlib cannot compress a test block");
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib cannot compress a test block");
    out.resize(stream.total_out);
    return out;
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(::LZ4_compressBound(static_cast<int>(length))));
  const int size =
      fastest ? ::LZ4_compress_default(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(length), static_cast<int>(out.size()))
              : ::LZ4_compress_HC(reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(length), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
  // Both LZ4 functions return 0 when they fail.
  if (size <= 0) throw std::runtime_error("LZ4 cannot compress a test block");
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// Each 64 KiB block is stored compressed when that is strictly shorter,
// raw otherwise; its code is its stored length, 0 for a raw full block.
// With `raw`, every block is stored raw.
Payload Compress(const std::string& content, CodecKind codec, bool raw, bool fastest) {
  Payload payload;
  const auto* input = reinterpret_cast<const std::uint8_t*>(content.data());
  // 80000 bytes give blocks of 65536 and 14464; empty content gives none.
  for (std::size_t at = 0; at < content.size(); at += kBlockBytes) {
    const std::size_t length = std::min<std::size_t>(kBlockBytes, content.size() - at);
    const std::vector<std::uint8_t> compressed = raw ? std::vector<std::uint8_t>{} : CompressBlock(input + at, length, codec, fastest);
    // Being strictly shorter than its block keeps a compressed length at 65535 or less, so it fits
    // the 16-bit code. It also keeps the code different from that of a raw block.
    if (!raw && compressed.size() < length) {
      payload.bytes.insert(payload.bytes.end(), compressed.begin(), compressed.end());
      payload.codes.push_back(static_cast<std::uint16_t>(compressed.size()));
    } else {
      payload.bytes.insert(payload.bytes.end(), input + at, input + at + length);
      // A full block's length, 65536, does not fit in 16 bits, hence 0. A shorter raw block
      // records its own length, such as 7 for "read me".
      payload.codes.push_back(static_cast<std::uint16_t>(length == kBlockBytes ? 0 : length));
    }
  }
  return payload;
}

// `data` must not point into `out`, because the insertion may move the buffer.
void AppendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + length);
}

}  // namespace

BuiltArchive BuildArchive(const ArchiveRecipe& plan) {
  const std::size_t n = plan.entries.size();
  BuiltArchive built;

  // Entries, names and payloads as create lays them down: first_block and
  // name_offset are running sums in entry order. Then the recipe's overrides.
  std::vector<Payload> payloads(n);
  std::vector<StoredEntry> entries(n);
  std::vector<Digest16> digests(n);
  std::string names;
  std::uint64_t blocks = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const EntryRecipe& wanted = plan.entries[i];
    StoredEntry& entry = entries[i];
    // An overridden size changes the record only; a present entry's blocks still come from its
    // content.
    entry.size = wanted.size.value_or(wanted.content.size());
    std::uint64_t owned_blocks = 0;
    if (wanted.present) {
      payloads[i] = Compress(wanted.content, wanted.codec.value_or(plan.codec), wanted.raw, plan.fastest);
      owned_blocks = payloads[i].codes.size();
      built.codes.insert(built.codes.end(), payloads[i].codes.begin(), payloads[i].codes.end());
    } else {
      owned_blocks = BlocksOf(entry.size);
      // A huge size would make this run enormous; crafted archives with such
      // sizes bring their own codes.
      if (!plan.codes) built.codes.insert(built.codes.end(), owned_blocks, 0);
    }
    digests[i] = Md5Of(wanted.name);
    if (plan.scrambled_name_digests) {
      for (std::size_t k = 0; k < digests[i].size(); ++k) {
        // Entry 1, byte 2 becomes 0xA5 ^ 18 = 0xB7. The values differ between the first 16 entries
        // and repeat after that.
        digests[i][k] = static_cast<std::uint8_t>(0xA5 ^ (i * 16 + k));
      }
    }
    entry.first_block = wanted.first_block.value_or(static_cast<std::uint32_t>(blocks));
    // Defaults to the value just written, so overriding `first_block` alone keeps the pair equal.
    entry.first_block_copy = wanted.first_block_copy.value_or(entry.first_block);
    // Names are packed with a closing zero byte: after a first name of 24 characters, the second
    // starts at 25.
    entry.name_offset = wanted.name_offset.value_or(names.size());
    names.append(wanted.name).push_back('\0');
    // The sum advances by the blocks really owned, so an overridden first_block does not shift
    // later entries.
    blocks += owned_blocks;
  }
  if (plan.names) names = *plan.names;
  const std::vector<std::uint16_t>& codes = plan.codes ? *plan.codes : built.codes;

  // Uses the names and codes actually written, so replacing them with longer ones moves the data
  // area and the computed offsets along with it.
  built.codes_offset = CodesAt(n, names.size());
  built.directory_end = built.codes_offset + 2 * codes.size();

  // Payload offsets.
  std::vector<std::size_t> order(n);
  // This order serves both the offsets here and the payload bytes further down; the two loops must
  // agree or entries would point at the wrong data.
  for (std::size_t i = 0; i < n; ++i) order[i] = plan.payloads_reversed ? n - 1 - i : i;
  std::uint64_t data_at = built.directory_end + plan.gap_before_data;
  for (std::size_t i : order) {
    StoredEntry& entry = entries[i];
    if (!plan.entries[i].present) {
      entry.offset = kNotPresent;
    } else {
      entry.offset = data_at;
      data_at += payloads[i].bytes.size();
    }
    // Applied after `data_at` has advanced, so a false offset leaves the other entries' offsets
    // correct.
    if (plan.entries[i].offset) entry.offset = *plan.entries[i].offset;
  }
  built.entries = entries;

  // Header and directory, field by field.
  std::vector<std::uint8_t>& out = built.bytes;
  AppendLE(out, plan.magic.value_or(kZraMagic), 4);
  AppendLE(out, plan.header_size.value_or(static_cast<std::uint32_t>(built.directory_end)), 4);
  AppendLE(out, plan.file_count.value_or(n), 8);
  // The same digests are written twice, as two consecutive tables.
  for (int table = 0; table < 2; ++table) {
    for (const Digest16& digest : digests) AppendBytes(out, digest.data(), digest.size());
  }
  for (const StoredEntry& entry : entries) {
    AppendLE(out, entry.first_block, 4);
    AppendLE(out, entry.first_block_copy, 4);
    AppendLE(out, entry.size, 8);
    AppendLE(out, entry.offset, 8);
    AppendLE(out, entry.name_offset, 8);
  }
  AppendLE(out, plan.name_table_size.value_or(static_cast<std::uint32_t>(names.size() + 4)), 4);
  AppendBytes(out, names.data(), names.size());
  for (const std::uint16_t code : codes) AppendLE(out, code, 2);
  // Overrides in the header and entries change values, not field widths, so this holds for crafted
  // archives as well.
  if (out.size() != built.directory_end) throw std::logic_error("the builder's directory disagrees with its layout");

  // Data area and trailing digest.
  out.insert(out.end(), plan.gap_before_data, 0xEE);
  for (std::size_t i : order) out.insert(out.end(), payloads[i].bytes.begin(), payloads[i].bytes.end());
  if (!plan.without_header_digest) {
    // Covers the directory as written, overrides included, so a crafted directory still carries a
    // matching digest. The gap and the payloads are not covered.
    const Digest16 digest = Md5Of(out.data(), static_cast<std::size_t>(built.directory_end));
    AppendBytes(out, digest.data(), digest.size());
  }
  // Can only shorten: a larger value changes nothing. The offsets and entries in the result still
  // describe the full file.
  if (plan.truncate_to && *plan.truncate_to < out.size()) out.resize(*plan.truncate_to);
  return built;
}

BuiltArchive WriteArchive(const std::filesystem::path& file, const ArchiveRecipe& plan) {
  BuiltArchive built = BuildArchive(plan);
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one check catches those as
  // well as a failed flush.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
  return built;
}

std::string RandomBytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  // The seed alters only the low 32 bits, so the state is never zero, a value xorshift could not
  // leave.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (char& c : bytes) {
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    c = static_cast<char>((state * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return bytes;
}

std::string TextBytes(std::size_t length, std::uint32_t seed) {
  std::string text;
  // A line has at most 58 characters, even with ten-digit numbers, so the 64 spare bytes hold
  // whatever the last line adds beyond `length` before it is cut off.
  text.reserve(length + 64);
  for (std::uint32_t line = 0; text.size() < length; ++line) {
    text += "line " + std::to_string(line) + " of sample " + std::to_string(seed) + ": the quick brown fox\n";
  }
  text.resize(length);
  return text;
}

}  // namespace zra::test

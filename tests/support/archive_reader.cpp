/*
 * Turns archive bytes into a StoredArchive and decodes single entries from it. ParseArchive walks
 * the bytes front to back through a Cursor that refuses reads past the end, and checks name
 * offsets and code ranges last, when the whole directory is known. PayloadLengths and
 * DecodeStoredEntry index the codes by first_block and rely on those checks. Payloads are first
 * read in DecodeStoredEntry, which needs the same bytes the archive was parsed from.
 */
#include "support/archive_reader.hpp"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zra::test {
namespace {

[[noreturn]] void Refuse(const std::string& what) { throw std::runtime_error("not a readable archive: " + what); }

// Reads fields in order from the archive's bytes, refusing any that passes
// the end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t Take(int width, const char* what) {
    Need(static_cast<std::uint64_t>(width), what);
    const std::uint64_t value = GetLE(bytes_, at_, width);
    at_ += static_cast<std::uint64_t>(width);
    return value;
  }
  std::string_view TakeBytes(std::uint64_t count, const char* what) {
    Need(count, what);
    const std::string_view part = bytes_.substr(static_cast<std::size_t>(at_), static_cast<std::size_t>(count));
    at_ += count;
    return part;
  }
  // Whether `count` items of `each` bytes fit in what is left.
  bool Fits(std::uint64_t count, std::uint64_t each) const { return count <= (bytes_.size() - at_) / each; }

 private:
  // Compares with the remainder instead of adding to at_, so a huge count cannot wrap. at_ never
  // exceeds the size, which keeps the subtraction from wrapping too.
  void Need(std::uint64_t count, const char* what) const {
    if (count > bytes_.size() - at_) Refuse(std::string(what) + " passes the end of the file");
  }

  std::string_view bytes_;
  std::uint64_t at_ = 0;
};

Digest16 TakeDigest(Cursor& cursor) {
  const std::string_view raw = cursor.TakeBytes(16, "the name digests");
  Digest16 digest{};
  std::memcpy(digest.data(), raw.data(), 16);
  return digest;
}

// Room for more than a block, so that a block decoding too long is told apart.
constexpr std::size_t kDecodeRoom = 2 * kBlockBytes;

// Decodes one compressed block into `out` (kDecodeRoom bytes); returns its
// decoded length, or nothing when it is not one complete stream of the codec
// that decodes to at most kDecodeRoom bytes.
std::optional<std::size_t> DecodeBlock(CodecKind codec, std::string_view stored, char* out) {
  if (codec == CodecKind::Zlib) {
    uLongf length = static_cast<uLongf>(kDecodeRoom);
    if (::uncompress(reinterpret_cast<Bytef*>(out), &length, reinterpret_cast<const Bytef*>(stored.data()),
                     static_cast<uLong>(stored.size())) != Z_OK) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(length);
  }
  const int length =
      ::LZ4_decompress_safe(stored.data(), out, static_cast<int>(stored.size()), static_cast<int>(kDecodeRoom));
  // A negative result means malformed input or too little room. A length of 0 is passed on for the
  // caller to compare.
  if (length < 0) return std::nullopt;
  return static_cast<std::size_t>(length);
}

}  // namespace

// Returns a view into names, valid just as long as this directory keeps that string unchanged. An
// offset outside the block gives an empty name, while an i out of range throws from at().
std::string_view StoredDirectory::NameOf(std::size_t i) const {
  const std::uint64_t start = entries.at(i).name_offset;
  if (start >= names.size()) return {};
  const std::string_view rest = std::string_view(names).substr(static_cast<std::size_t>(start));
  return rest.substr(0, rest.find('\0'));
}

StoredArchive ParseArchive(std::string_view bytes) {
  Cursor cursor(bytes);
  StoredArchive archive;
  StoredHeader& header = archive.header;
  StoredDirectory& dir = archive.directory;
  header.magic = static_cast<std::uint32_t>(cursor.Take(4, "the header"));
  header.header_size = static_cast<std::uint32_t>(cursor.Take(4, "the header"));
  header.file_count = cursor.Take(8, "the header");
  if (header.magic != kZraMagic) {
    char magic[16];
    std::snprintf(magic, sizeof magic, "0x%08x", static_cast<unsigned>(header.magic));
    Refuse(std::string("magic ") + magic);
  }

  const std::uint64_t n = header.file_count;
  // Compares n with the remaining bytes divided by 64 (two 16-byte digests and a 32-byte entry),
  // because 64 * n could wrap: n = 2^58 would give 0. Doing it before the loops also stops a false
  // count from growing the vectors.
  if (!cursor.Fits(n, 64)) Refuse("file_count " + std::to_string(n) + " passes the end of the file");
  for (std::uint64_t i = 0; i < n; ++i) dir.digest_table_1.push_back(TakeDigest(cursor));
  for (std::uint64_t i = 0; i < n; ++i) dir.digest_table_2.push_back(TakeDigest(cursor));
  for (std::uint64_t i = 0; i < n; ++i) {
    StoredEntry e;
    e.first_block = static_cast<std::uint32_t>(cursor.Take(4, "the entries"));
    e.first_block_copy = static_cast<std::uint32_t>(cursor.Take(4, "the entries"));
    e.size = cursor.Take(8, "the entries");
    e.offset = cursor.Take(8, "the entries");
    e.name_offset = cursor.Take(8, "the entries");
    dir.entries.push_back(e);
  }
  const std::uint64_t name_table_size = cursor.Take(4, "name_table_size");
  // The field counts its own 4 bytes, so 18 name bytes are stored as 22. A value below 4 would
  // make the subtraction on the next line wrap to a huge count.
  if (name_table_size < 4) Refuse("name_table_size " + std::to_string(name_table_size) + " below 4");
  dir.names = std::string(cursor.TakeBytes(name_table_size - 4, "the names"));

  std::uint64_t blocks = 0;
  for (const StoredEntry& e : dir.entries) {
    blocks += BlocksOf(e.size);
    // Tested after each entry rather than once at the end, so the sum stays too small to wrap 64
    // bits and no codes are stored for an impossible total.
    if (!cursor.Fits(blocks, 2)) Refuse("the block codes pass the end of the file");
  }
  for (std::uint64_t k = 0; k < blocks; ++k) {
    dir.codes.push_back(static_cast<std::uint16_t>(cursor.Take(2, "the block codes")));
  }

  for (std::uint64_t i = 0; i < n; ++i) {
    const StoredEntry& e = dir.entries[i];
    const auto label = [i] { return "entry " + std::to_string(i) + ": "; };
    if (e.name_offset >= dir.names.size() || dir.names.find('\0', static_cast<std::size_t>(e.name_offset)) ==
                                                 std::string::npos) {
      Refuse(label() + "name_offset " + std::to_string(e.name_offset) + " names no NUL-terminated name");
    }
    // BlocksOf returns 64 bits, so the sum is not cut to 32: first_block 0xFFFFFFFF with 2 blocks
    // gives 4294967297 and is refused, where 32 bits would give 1. Whether first_block equals the
    // running sum is left to ArchiveProblems.
    if (e.first_block + BlocksOf(e.size) > blocks) {
      Refuse(label() + "its codes from " + std::to_string(e.first_block) + " pass the " + std::to_string(blocks) +
             " codes");
    }
  }
  return archive;
}

StoredArchive ReadArchiveFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot open archive " + file.string());
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read archive " + file.string());
  // The result holds its own copies of the names and tables, so bytes may go away on return.
  return ParseArchive(bytes);
}

std::vector<std::uint64_t> PayloadLengths(const StoredArchive& archive) {
  const StoredDirectory& dir = archive.directory;
  std::vector<std::uint64_t> lengths;
  for (const StoredEntry& e : dir.entries) {
    std::uint64_t length = 0;
    for (std::uint64_t k = 0; k < BlocksOf(e.size); ++k) length += StoredBytesOf(dir.codes.at(e.first_block + k));
    lengths.push_back(length);
  }
  return lengths;
}

std::string DecodeStoredEntry(const StoredArchive& archive, std::string_view bytes, std::size_t i, CodecKind codec) {
  const StoredDirectory& dir = archive.directory;
  const StoredEntry& e = dir.entries.at(i);
  const std::uint64_t count = BlocksOf(e.size);
  // One buffer per thread for the decoded blocks, neither cleared nor made
  // anew for each (the fuzz targets decode thousands of entries a second).
  thread_local const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kDecodeRoom);
  std::string data;
  // The declared size may lie far beyond the data, so the reservation is capped near the archive's
  // own size. append still grows data if more is decoded.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, bytes.size() + kBlockBytes)));
  // For an entry that is not present this is kNotPresent, which fails the range test at the first
  // block. DecodeArchive skips such entries beforehand.
  std::uint64_t at = e.offset;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint16_t code = dir.codes.at(e.first_block + k);
    const std::uint64_t stored = StoredBytesOf(code);
    // A 70000-byte file expects 65536 bytes and then 4464. As k stays below count, k * kBlockBytes
    // is less than e.size and the subtraction cannot wrap.
    const std::uint64_t expected = std::min<std::uint64_t>(kBlockBytes, e.size - k * kBlockBytes);
    const auto where = [&] { return std::string(dir.NameOf(i)) + ": block " + std::to_string(k); };
    if (at > bytes.size() || stored > bytes.size() - at) throw std::runtime_error(where() + " passes the end");
    const std::string_view input = bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(stored));
    if (IsRawStoredBlock(k, count, code, e.size)) {
      // These differ just when a short last block has code 0, which claims 65536 bytes. A nonzero
      // code that marks the last block as raw equals the expected length already.
      if (stored != expected) {
        throw std::runtime_error(where() + " is raw in " + std::to_string(stored) + " bytes, expected " +
                                 std::to_string(expected));
      }
      data.append(input);
    } else {
      const std::optional<std::size_t> length = DecodeBlock(codec, input, block.get());
      if (!length) throw std::runtime_error(where() + " does not decode");
      if (*length != expected) {
        throw std::runtime_error(where() + " decodes to " + std::to_string(*length) + " bytes, expected " +
                                 std::to_string(expected));
      }
      data.append(block.get(), *length);
    }
    at += stored;
  }
  return data;
}

}  // namespace zra::test

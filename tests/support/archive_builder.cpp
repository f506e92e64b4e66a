#include "support/archive_builder.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "archive/block_code.hpp"
#include "archive/byte_order.hpp"
#include "archive/directory_writer.hpp"
#include "archive/md5.hpp"

namespace zra::test {

EntryRecipe StoredFile(std::string name, std::string content) {
  EntryRecipe entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  return entry;
}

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
  std::vector<std::uint16_t> codes;
};

Payload Compress(const std::string& content, CodecKind codec) {
  Payload payload;
  BlockCompressor compressor(codec);
  const auto* input = reinterpret_cast<const std::uint8_t*>(content.data());
  for (std::size_t at = 0; at < content.size(); at += kBlockSize) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(kBlockSize, content.size() - at));
    const StoredBlock block = compressor.Compress(input + at, length);
    payload.bytes.insert(payload.bytes.end(), block.data, block.data + block.length);
    payload.codes.push_back(block.code);
  }
  return payload;
}

}  // namespace

BuiltArchive BuildArchive(const ArchiveRecipe& plan) {
  const std::size_t n = plan.entries.size();
  BuiltArchive built;

  // Entries, names and payloads as a writer lays them down, then the
  // recipe's overrides.
  std::vector<Payload> payloads(n);
  DirectoryWriter writer(n);
  for (std::size_t i = 0; i < n; ++i) {
    const EntryRecipe& wanted = plan.entries[i];
    const std::uint64_t size = wanted.size.value_or(wanted.content.size());
    std::uint64_t owned_blocks = 0;
    if (wanted.present) {
      payloads[i] = Compress(wanted.content, plan.codec);
      owned_blocks = payloads[i].codes.size();
      built.codes.insert(built.codes.end(), payloads[i].codes.begin(), payloads[i].codes.end());
    } else {
      owned_blocks = BlockCount(size);
      // A huge size would make this run enormous; crafted archives with such
      // sizes bring their own codes.
      if (!plan.codes) built.codes.insert(built.codes.end(), owned_blocks, 0);
    }
    NameDigest digest = DigestOfName(wanted.name);
    if (plan.scrambled_name_digests) {
      for (std::size_t k = 0; k < digest.size(); ++k) digest[k] = static_cast<std::uint8_t>(0xA5 ^ (i * 16 + k));
    }
    writer.Add(wanted.name, size, owned_blocks, digest, digest);
    ArchiveEntry& entry = writer.Entry(i);
    entry.first_block = wanted.first_block.value_or(entry.first_block);
    entry.first_block_copy = wanted.first_block_copy.value_or(entry.first_block);
    entry.name_offset = wanted.name_offset.value_or(entry.name_offset);
  }
  ArchiveDirectory directory = writer.Directory();
  if (plan.names) directory.names = *plan.names;
  directory.block_sizes = plan.codes ? *plan.codes : built.codes;

  built.codes_offset = CodesOffset(n, directory.names.size());
  built.directory_end = built.codes_offset + 2 * directory.block_sizes.size();

  // Payload offsets.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = plan.payloads_reversed ? n - 1 - i : i;
  std::uint64_t data_at = built.directory_end + plan.gap_before_data;
  for (std::size_t i : order) {
    ArchiveEntry& entry = directory.entries[i];
    if (!plan.entries[i].present) {
      entry.offset = NotPresentOffset;
    } else {
      entry.offset = data_at;
      data_at += payloads[i].bytes.size();
    }
    if (plan.entries[i].offset) entry.offset = *plan.entries[i].offset;
  }
  built.entries = directory.entries;

  // Header and directory.
  ArchiveHeader header;
  header.magic = plan.magic.value_or(kArchiveMagic);
  header.header_size = plan.header_size.value_or(static_cast<std::uint32_t>(built.directory_end));
  header.file_count = plan.file_count.value_or(n);
  std::vector<std::uint8_t>& out = built.bytes;
  out = EncodeHeader(header);
  const std::vector<std::uint8_t> region = EncodeDirectory(directory);
  out.insert(out.end(), region.begin(), region.end());
  if (plan.name_table_size) StoreU32(out.data() + NameTableOffset(n), *plan.name_table_size);
  if (out.size() != built.directory_end) throw std::logic_error("directory writer disagrees with the layout");

  // Data area and trailing digest.
  out.insert(out.end(), plan.gap_before_data, 0xEE);
  for (std::size_t i : order) out.insert(out.end(), payloads[i].bytes.begin(), payloads[i].bytes.end());
  if (!plan.without_header_digest) {
    Md5Digest md5;
    md5.update(out.data(), static_cast<std::uint32_t>(built.directory_end));
    std::uint8_t digest[16];
    md5.finalize().digest(digest);
    out.insert(out.end(), digest, digest + 16);
  }
  if (plan.truncate_to && *plan.truncate_to < out.size()) out.resize(*plan.truncate_to);
  return built;
}

BuiltArchive WriteArchive(const std::filesystem::path& file, const ArchiveRecipe& plan) {
  BuiltArchive built = BuildArchive(plan);
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
  return built;
}

std::string RandomBytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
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
  text.reserve(length + 64);
  for (std::uint32_t line = 0; text.size() < length; ++line) {
    text += "line " + std::to_string(line) + " of sample " + std::to_string(seed) + ": the quick brown fox\n";
  }
  text.resize(length);
  return text;
}

}  // namespace zra::test

#include "archive/directory_writer.hpp"

#include <cstring>
#include <stdexcept>

#include "failure/failure.hpp"
#include "archive/byte_order.hpp"

namespace zra {
namespace {

void AppendDigests(std::vector<std::uint8_t>& out, const std::vector<NameDigest>& digests) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(NameDigest) * digests.size());
  if (!digests.empty()) std::memcpy(out.data() + at, digests.data(), sizeof(NameDigest) * digests.size());
}

void AppendEntries(std::vector<std::uint8_t>& out, const std::vector<ArchiveEntry>& entries) {
  std::size_t at = out.size();
  out.resize(at + 32 * entries.size());
  for (const ArchiveEntry& e : entries) {
    std::uint8_t* p = out.data() + at;
    StoreU32(p, e.first_block);
    StoreU32(p + 4, e.first_block_copy);
    StoreU64(p + 8, e.size);
    StoreU64(p + 16, e.offset);
    StoreU64(p + 24, e.name_offset);
    at += 32;
  }
}

void AppendCodeBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint16_t>& codes) {
  std::size_t at = out.size();
  out.resize(at + 2 * codes.size());
  for (std::uint16_t code : codes) {
    StoreU16(out.data() + at, code);
    at += 2;
  }
}

void AppendNameTable(std::vector<std::uint8_t>& out, const std::string& names) {
  AppendU32(out, static_cast<std::uint32_t>(names.size() + 4));
  out.insert(out.end(), names.begin(), names.end());
}

}  // namespace

DirectoryWriter::DirectoryWriter(std::size_t expected_entries) {
  directory_.entries.reserve(expected_entries);
  directory_.digest_table_1.reserve(expected_entries);
  directory_.digest_table_2.reserve(expected_entries);
}

std::size_t DirectoryWriter::Add(std::string_view name, std::uint64_t size, std::uint64_t block_count,
                                 const NameDigest& digest_1, const NameDigest& digest_2) {
  ArchiveEntry entry;
  // A sum past 32 bits is refused by HeaderSize before anything is written.
  entry.first_block = entry.first_block_copy = static_cast<std::uint32_t>(blocks_);
  entry.size = size;
  entry.name_offset = directory_.names.size();
  directory_.entries.push_back(entry);
  directory_.digest_table_1.push_back(digest_1);
  directory_.digest_table_2.push_back(digest_2);
  directory_.names.append(name).push_back('\0');
  blocks_ += block_count;
  return directory_.entries.size() - 1;
}

std::size_t DirectoryWriter::Add(std::string_view name, std::uint64_t size, std::uint64_t block_count) {
  const NameDigest digest = DigestOfName(name);
  return Add(name, size, block_count, digest, digest);
}

void DirectoryWriter::AppendCodes(const std::vector<std::uint16_t>& codes) {
  directory_.block_sizes.insert(directory_.block_sizes.end(), codes.begin(), codes.end());
}

std::optional<std::uint32_t> DirectoryWriter::HeaderSize() const {
  return HeaderSizeFor(directory_.entries.size(), directory_.names.size(), blocks_);
}

ArchiveHeader DirectoryWriter::Header() const {
  const std::optional<std::uint32_t> header_size = HeaderSize();
  if (!header_size) throw std::logic_error(MessageText(Msg::DirectoryTooLarge));
  ArchiveHeader header;
  header.header_size = *header_size;
  header.file_count = directory_.entries.size();
  return header;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeThroughNames() const {
  std::vector<std::uint8_t> out = EncodeHeader(Header());
  out.reserve(static_cast<std::size_t>(CodesOffset(directory_.entries.size(), directory_.names.size())));
  AppendDigests(out, directory_.digest_table_1);
  AppendDigests(out, directory_.digest_table_2);
  AppendEntries(out, directory_.entries);
  AppendNameTable(out, directory_.names);
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeEntries() const {
  std::vector<std::uint8_t> out;
  AppendEntries(out, directory_.entries);
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeCodes() const {
  std::vector<std::uint8_t> out;
  AppendCodeBytes(out, directory_.block_sizes);
  return out;
}

std::vector<std::uint8_t> EncodeDirectory(const ArchiveDirectory& directory) {
  std::vector<std::uint8_t> out;
  out.reserve(64 * directory.entries.size() + 4 + directory.names.size() + 2 * directory.block_sizes.size());
  AppendDigests(out, directory.digest_table_1);
  AppendDigests(out, directory.digest_table_2);
  AppendEntries(out, directory.entries);
  AppendNameTable(out, directory.names);
  AppendCodeBytes(out, directory.block_sizes);
  return out;
}

}  // namespace zra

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

}  // namespace

std::uint64_t DirectoryWriter::PackedNameBytes() const {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < directory_.EntryCount(); ++i) bytes += directory_.NameOf(i).size() + 1;
  return bytes;
}

std::optional<std::uint32_t> DirectoryWriter::HeaderSize() const {
  return HeaderSizeFor(directory_.EntryCount(), PackedNameBytes(), directory_.BlockTotal());
}

ArchiveHeader DirectoryWriter::Header() const {
  const std::optional<std::uint32_t> header_size = HeaderSize();
  if (!header_size) throw std::logic_error(MessageText(Msg::DirectoryTooLarge));
  ArchiveHeader header;
  header.header_size = *header_size;
  header.file_count = directory_.EntryCount();
  return header;
}

std::uint64_t DirectoryWriter::CodesAt() const { return CodesOffset(directory_.EntryCount(), PackedNameBytes()); }

// Each entry's record with first_block (and its copy) and name_offset as
// running sums in entry order.
void DirectoryWriter::AppendEntries(std::vector<std::uint8_t>& out) const {
  std::size_t at = out.size();
  out.resize(at + kEntryBytes * directory_.EntryCount());
  std::uint64_t first_block = 0;
  std::uint64_t name_offset = 0;
  for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
    const ArchiveEntry& e = directory_.Entry(i);
    std::uint8_t* p = out.data() + at;
    // A sum past 32 bits is refused by HeaderSize before anything is written.
    StoreU32(p, static_cast<std::uint32_t>(first_block));
    StoreU32(p + 4, static_cast<std::uint32_t>(first_block));
    StoreU64(p + 8, e.size);
    StoreU64(p + 16, e.offset);
    StoreU64(p + 24, name_offset);
    first_block += WideBlockCount(e.size);
    name_offset += directory_.NameOf(i).size() + 1;
    at += kEntryBytes;
  }
}

void DirectoryWriter::AppendNameTable(std::vector<std::uint8_t>& out) const {
  AppendU32(out, static_cast<std::uint32_t>(PackedNameBytes() + 4));
  for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
    const std::string_view name = directory_.NameOf(i);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
  }
}

void DirectoryWriter::AppendCodes(std::vector<std::uint8_t>& out) const {
  std::size_t at = out.size();
  out.resize(at + 2 * directory_.BlockTotal());
  for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
    for (std::uint16_t code : directory_.CodesOf(i)) {
      StoreU16(out.data() + at, code);
      at += 2;
    }
  }
}

std::vector<std::uint8_t> DirectoryWriter::EncodeThroughNames() const {
  std::vector<std::uint8_t> out = EncodeHeader(Header());
  out.reserve(static_cast<std::size_t>(CodesAt()));
  AppendDigests(out, directory_.DigestTable1());
  AppendDigests(out, directory_.DigestTable2());
  AppendEntries(out);
  AppendNameTable(out);
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeEntries() const {
  std::vector<std::uint8_t> out;
  AppendEntries(out);
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeCodes() const {
  std::vector<std::uint8_t> out;
  AppendCodes(out);
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeDirectory() const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(CodesAt() + 2 * directory_.BlockTotal() - kHeaderBytes));
  AppendDigests(out, directory_.DigestTable1());
  AppendDigests(out, directory_.DigestTable2());
  AppendEntries(out);
  AppendNameTable(out);
  AppendCodes(out);
  return out;
}

}  // namespace zra

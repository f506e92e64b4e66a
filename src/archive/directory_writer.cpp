#include "archive/directory_writer.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>

#include "failure/failure.hpp"
#include "archive/byte_order.hpp"

namespace zra {
namespace {

// Collects the bytes of [from, to) out of the region's bytes put in order,
// and hands them on a buffer's worth at a time.
class RegionBytes {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;

  RegionBytes(std::uint64_t from, std::uint64_t to, const DirectoryWriter::RegionSink& sink)
      : from_(from), to_(to), sink_(sink),
        buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to > from ? to - from : 0))) {}
  // Whether everything wanted has been put.
  bool Done() const { return at_ >= to_; }
  // Whether the next `length` bytes lie wholly before `from`: the caller
  // may pass them with Skip, without making them.
  bool Before(std::uint64_t length) const { return at_ + length <= from_; }
  void Skip(std::uint64_t length) { at_ += length; }
  void Put(const std::uint8_t* bytes, std::uint64_t length) {
    const std::uint64_t begin = std::max(at_, from_);
    const std::uint64_t end = std::min(at_ + length, to_);
    for (std::uint64_t i = begin; i < end;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end - i, buffer_.size() - fill_));
      std::memcpy(buffer_.data() + fill_, bytes + (i - at_), take);
      fill_ += take;
      i += take;
      if (fill_ == buffer_.size()) Flush();
    }
    at_ += length;
  }
  void Flush() {
    if (fill_ != 0) sink_(buffer_.data(), fill_);
    fill_ = 0;
  }

 private:
  std::uint64_t at_ = 0;
  std::uint64_t from_;
  std::uint64_t to_;
  const DirectoryWriter::RegionSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
};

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

bool DirectoryWriter::LaysOutAsRead(std::uint32_t header_size) const {
  std::uint64_t first_block = 0;
  std::uint64_t name_offset = 0;
  for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
    const ArchiveEntry& e = directory_.Entry(i);
    if (e.first_block != first_block || e.first_block_copy != first_block || e.name_offset != name_offset) return false;
    first_block += WideBlockCount(e.size);
    name_offset += directory_.NameOf(i).size() + 1;
  }
  if (first_block != directory_.Codes().size() || name_offset != directory_.Names().size()) return false;
  const std::optional<std::uint32_t> planned = HeaderSizeFor(directory_.EntryCount(), name_offset, first_block);
  return planned && *planned == header_size;
}

std::uint64_t DirectoryWriter::CodesAt() const { return CodesOffset(directory_.EntryCount(), PackedNameBytes()); }

// The one layout of the region: the header, both digest tables, the entry
// records with first_block (and its copy) and name_offset as running sums
// in entry order, the name table (its size counting its own 4 bytes, the
// names packed with their terminators) and the block codes packed in entry
// order.
void DirectoryWriter::EncodeRegion(std::uint64_t from, std::uint64_t to, const RegionSink& sink) const {
  RegionBytes out(from, to, sink);
  const std::size_t n = directory_.EntryCount();
  if (out.Before(kHeaderBytes)) {
    out.Skip(kHeaderBytes);
  } else {
    const std::vector<std::uint8_t> header = EncodeHeader(Header());
    out.Put(header.data(), header.size());
  }
  for (const std::vector<NameDigest>* table : {&directory_.DigestTable1(), &directory_.DigestTable2()}) {
    if (out.Done()) return out.Flush();
    out.Put(table->empty() ? nullptr : table->front().data(), sizeof(NameDigest) * table->size());
  }
  std::uint64_t first_block = 0;
  std::uint64_t name_offset = 0;
  // Whether every name lies in the names block where packing puts it.
  bool names_packed = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (out.Done()) return out.Flush();
    const ArchiveEntry& e = directory_.Entry(i);
    names_packed = names_packed && e.name_offset == name_offset;
    if (out.Before(kEntryBytes)) {
      out.Skip(kEntryBytes);
    } else {
      std::uint8_t record[kEntryBytes];
      // A sum past 32 bits is refused by HeaderSize before anything is written.
      StoreU32(record, static_cast<std::uint32_t>(first_block));
      StoreU32(record + 4, static_cast<std::uint32_t>(first_block));
      StoreU64(record + 8, e.size);
      StoreU64(record + 16, e.offset);
      StoreU64(record + 24, name_offset);
      out.Put(record, sizeof(record));
    }
    first_block += WideBlockCount(e.size);
    name_offset += directory_.NameOf(i).size() + 1;
  }
  if (out.Done()) return out.Flush();
  std::uint8_t table_size[4];
  StoreU32(table_size, static_cast<std::uint32_t>(name_offset + 4));
  out.Put(table_size, sizeof(table_size));
  // Names as read and not added to are the packed block itself, each
  // followed by its terminator.
  const std::string& names = directory_.Names();
  if (names_packed && name_offset == names.size()) {
    out.Put(reinterpret_cast<const std::uint8_t*>(names.data()), names.size());
  }
  for (std::size_t i = 0; i < n && !(names_packed && name_offset == names.size()); ++i) {
    if (out.Done()) return out.Flush();
    const std::string_view name = directory_.NameOf(i);
    static constexpr std::uint8_t kTerminator = 0;
    out.Put(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    out.Put(&kTerminator, 1);
  }
  std::uint8_t codes[512];
  for (std::size_t i = 0; i < n; ++i) {
    if (out.Done()) return out.Flush();
    const std::span<const std::uint16_t> entry_codes = directory_.CodesOf(i);
    if (out.Before(2 * std::uint64_t{entry_codes.size()})) {
      out.Skip(2 * std::uint64_t{entry_codes.size()});
      continue;
    }
    for (std::size_t k = 0; k < entry_codes.size();) {
      std::size_t count = 0;
      for (; count < sizeof(codes) / 2 && k < entry_codes.size(); ++count, ++k) StoreU16(codes + 2 * count, entry_codes[k]);
      out.Put(codes, 2 * count);
    }
  }
  out.Flush();
}

std::vector<std::uint8_t> DirectoryWriter::EncodeRegion(std::uint64_t from, std::uint64_t to) const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(to > from ? to - from : 0));
  EncodeRegion(from, to, [&](const std::uint8_t* bytes, std::size_t length) { out.insert(out.end(), bytes, bytes + length); });
  return out;
}

std::vector<std::uint8_t> DirectoryWriter::EncodeThroughNames() const { return EncodeRegion(0, CodesAt()); }

std::vector<std::uint8_t> DirectoryWriter::EncodeEntries() const {
  const std::uint64_t at = EntriesOffset(directory_.EntryCount());
  return EncodeRegion(at, at + kEntryBytes * directory_.EntryCount());
}

std::vector<std::uint8_t> DirectoryWriter::EncodeCodes() const {
  const std::uint64_t at = CodesAt();
  return EncodeRegion(at, at + 2 * directory_.BlockTotal());
}

std::vector<std::uint8_t> DirectoryWriter::EncodeDirectory() const {
  return EncodeRegion(kHeaderBytes, CodesAt() + 2 * directory_.BlockTotal());
}

}  // namespace zra

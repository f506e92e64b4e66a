#include "support/archive_check.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <optional>
#include <stdexcept>

#include "archive/block_code.hpp"
#include "archive/byte_order.hpp"
#include "archive/md5.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Collects problems as readable lines.
class Problems {
 public:
  template <typename... Parts>
  void Add(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    lines_.push_back(line.str());
  }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

ArchiveContents ReadArchiveFile(const std::filesystem::path& file) {
  platform::File archive(file.string(), platform::OpenMode::Read);
  if (!archive.IsOpen()) throw std::runtime_error("cannot open archive " + file.string());
  return ReadArchiveDirectory(archive, "not a readable archive: " + file.string());
}

std::vector<std::uint64_t> PayloadLengths(const ArchiveContents& contents) {
  std::vector<std::uint64_t> lengths;
  for (const ArchiveEntry& entry : contents.directory.entries) {
    std::uint64_t length = 0;
    for (std::uint32_t k = 0; k < BlockCount(entry.size); ++k) {
      length += StoredLength(contents.directory.block_sizes.at(entry.first_block + k));
    }
    lengths.push_back(length);
  }
  return lengths;
}

std::vector<std::string> ArchiveProblems(const std::filesystem::path& file, Layout layout) {
  Problems problems;
  ArchiveContents contents;
  try {
    contents = ReadArchiveFile(file);
  } catch (const std::exception& e) {
    problems.Add("the reader refuses the archive: ", e.what());
    return problems.Take();
  }
  const std::string bytes = ReadFileBytes(file);
  const ArchiveHeader& header = contents.header;
  const ArchiveDirectory& dir = contents.directory;
  const std::uint64_t n = header.file_count;

  if (header.magic != kArchiveMagic) problems.Add("magic is 0x", std::hex, header.magic);

  // Running sums of blocks and name bytes, entry by entry.
  std::uint64_t blocks = 0;
  std::uint64_t name_bytes = 0;
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < n; ++i) {
    const ArchiveEntry& e = dir.entries[i];
    const std::string name(dir.NameOf(i));
    if (e.first_block != blocks) problems.Add("entry ", i, " (", name, "): first_block ", e.first_block, ", expected ", blocks);
    if (e.first_block_copy != e.first_block) {
      problems.Add("entry ", i, " (", name, "): first_block_copy ", e.first_block_copy, " differs from first_block ",
                   e.first_block);
    }
    if (e.name_offset != name_bytes) {
      problems.Add("entry ", i, " (", name, "): name_offset ", e.name_offset, ", expected ", name_bytes);
    }
    if (name.empty()) problems.Add("entry ", i, ": empty name");
    if (!seen.insert(name).second) problems.Add("entry ", i, ": name ", name, " appears twice");
    const NameDigest expected = DigestOfName(name);
    if (dir.digest_table_1[i] != expected) {
      problems.Add("entry ", i, " (", name, "): digest table 1 holds ", Hex(dir.digest_table_1[i].data(), 16),
                   ", MD5 of the name is ", Hex(expected.data(), 16));
    }
    if (dir.digest_table_2[i] != expected) {
      problems.Add("entry ", i, " (", name, "): digest table 2 holds ", Hex(dir.digest_table_2[i].data(), 16),
                   ", MD5 of the name is ", Hex(expected.data(), 16));
    }
    blocks += BlockCount(e.size);
    name_bytes += name.size() + 1;
  }
  if (dir.names.size() != name_bytes) {
    problems.Add("names block holds ", dir.names.size(), " bytes, the names take ", name_bytes);
  }
  const std::uint64_t expected_header_size = 20 + 64 * n + dir.names.size() + 2 * blocks;
  if (header.header_size != expected_header_size) {
    problems.Add("header_size ", header.header_size, ", expected 20 + 64n + N + 2B = ", expected_header_size);
  }

  // The trailing digest covers [0, header_size).
  if (bytes.size() < std::uint64_t{header.header_size} + 16) {
    problems.Add("file is ", bytes.size(), " bytes, too short for header_size ", header.header_size,
                 " and the trailing digest");
    return problems.Take();
  }
  Md5Digest md5;
  md5.update(bytes.data(), header.header_size);
  std::uint8_t digest[16];
  md5.finalize().digest(digest);
  const auto* last16 = reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - 16);
  if (!std::equal(digest, digest + 16, last16)) {
    problems.Add("last 16 bytes are ", Hex(last16, 16), ", MD5 of [0, header_size) is ", Hex(digest, 16));
  }

  if (layout == Layout::AsCreated) {
    const std::vector<std::uint64_t> lengths = PayloadLengths(contents);
    std::uint64_t at = header.header_size;
    for (std::uint64_t i = 0; i < n; ++i) {
      const ArchiveEntry& e = dir.entries[i];
      if (e.offset != at) {
        problems.Add("entry ", i, " (", dir.NameOf(i), "): offset ", e.offset, ", expected ", at,
                     e.offset == NotPresentOffset ? " (not present)" : "");
      }
      at += lengths[i];
    }
    if (bytes.size() != at + 16) {
      problems.Add("file is ", bytes.size(), " bytes, expected header_size + payloads + 16 = ", at + 16);
    }
  }
  return problems.Take();
}

::testing::AssertionResult HoldsArchiveInvariants(const std::filesystem::path& file, Layout layout) {
  const std::vector<std::string> problems = ArchiveProblems(file, layout);
  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << file.string() << ":\n";
  for (const std::string& line : problems) failure << "    " << line << "\n";
  return failure;
}

std::map<std::string, std::string> DecodeArchive(const std::filesystem::path& file, CodecKind codec) {
  const ArchiveContents contents = ReadArchiveFile(file);
  const std::string bytes = ReadFileBytes(file);
  const ArchiveDirectory& dir = contents.directory;
  std::vector<std::uint8_t> out(kDecodeCapacity);
  BlockDecoder decoder(codec);
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const ArchiveEntry& e = dir.entries[i];
    if (e.offset == NotPresentOffset) continue;
    const std::string name(dir.NameOf(i));
    const std::uint32_t count = BlockCount(e.size);
    std::string data;
    std::uint64_t at = e.offset;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint16_t code = dir.block_sizes.at(e.first_block + k);
      const std::uint32_t stored = StoredLength(code);
      const std::uint64_t expected = std::min<std::uint64_t>(kBlockSize, e.size - std::uint64_t{k} * kBlockSize);
      if (at + stored > bytes.size()) throw std::runtime_error(name + ": block " + std::to_string(k) + " passes the end");
      const auto* input = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
      if (IsRawBlock(k, count, code, e.size)) {
        if (stored != expected) {
          throw std::runtime_error(name + ": raw block " + std::to_string(k) + " stores " + std::to_string(stored) +
                                   " bytes, expected " + std::to_string(expected));
        }
        data.append(reinterpret_cast<const char*>(input), stored);
      } else {
        const std::optional<std::size_t> decoded_length = decoder.Decode(input, stored, out.data());
        if (!decoded_length) throw std::runtime_error(name + ": block " + std::to_string(k) + " does not decode");
        const std::size_t decoded = *decoded_length;
        if (decoded != expected) {
          throw std::runtime_error(name + ": block " + std::to_string(k) + " decodes to " + std::to_string(decoded) +
                                   " bytes, expected " + std::to_string(expected));
        }
        data.append(reinterpret_cast<const char*>(out.data()), decoded);
      }
      at += stored;
    }
    files.emplace(name, std::move(data));
  }
  return files;
}

}  // namespace zra::test

/*
 * Checks an archive on disk against the format's rules and decodes its entries for comparison.
 * ArchiveProblems parses the file, then compares stored fields with values computed anew from the
 * entries, collecting mismatches as lines rather than stopping at the first.
 * HoldsArchiveInvariants turns that list into a gtest result. DecodeArchive uses the same reader
 * separately and lets its exceptions reach the caller.
 */
#include "support/archive_check.hpp"

#include <algorithm>
#include <set>
#include <sstream>

#include "support/md5.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// Two lowercase digits per byte, high half first, so 0x4b gives "4b". Streaming a uint8_t directly
// would print a character.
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

std::vector<std::string> ArchiveProblems(const std::filesystem::path& file, Layout layout) {
  Problems problems;
  StoredArchive contents;
  // Once the parse succeeds, both digest tables and the entries hold n items and each entry's
  // codes are in range, so the indexing below needs no checks.
  try {
    contents = ReadArchiveFile(file);
  } catch (const std::exception& e) {
    problems.Add("the reader refuses the archive: ", e.what());
    return problems.Take();
  }
  const std::string bytes = ReadFileBytes(file);
  const StoredHeader& header = contents.header;
  const StoredDirectory& dir = contents.directory;
  const std::uint64_t n = header.file_count;
  const std::vector<std::uint64_t> lengths = PayloadLengths(contents);

  // Running sums of blocks and name bytes, entry by entry.
  std::uint64_t blocks = 0;
  std::uint64_t name_bytes = 0;
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < n; ++i) {
    const StoredEntry& e = dir.entries[i];
    const std::string name(dir.NameOf(i));
    // For files of 5000 and 70000 bytes named a/one.txt and two.bin, blocks goes 0, 1, 3 and
    // name_bytes goes 0, 10, 18, counting one NUL per name.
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
    const Digest16 expected = Md5Of(name);
    if (dir.digest_table_1[i] != expected) {
      problems.Add("entry ", i, " (", name, "): digest table 1 holds ", Hex(dir.digest_table_1[i].data(), 16),
                   ", MD5 of the name is ", Hex(expected.data(), 16));
    }
    if (dir.digest_table_2[i] != expected) {
      problems.Add("entry ", i, " (", name, "): digest table 2 holds ", Hex(dir.digest_table_2[i].data(), 16),
                   ", MD5 of the name is ", Hex(expected.data(), 16));
    }
    // The length is compared with what is left after offset, since offset + length could wrap past
    // 2^64 and look small. The test before it keeps that subtraction from wrapping.
    if (e.offset != kNotPresent && (e.offset > bytes.size() || lengths[i] > bytes.size() - e.offset)) {
      problems.Add("entry ", i, " (", name, "): payload [", e.offset, ", +", lengths[i], ") passes the end of the ",
                   bytes.size(), "-byte file");
    }
    blocks += BlocksOf(e.size);
    name_bytes += name.size() + 1;
  }
  if (dir.names.size() != name_bytes) {
    problems.Add("names block holds ", dir.names.size(), " bytes, the names take ", name_bytes);
  }
  // Takes the actual size of the names block, so surplus bytes there are not reported a second
  // time here. With n = 2, N = 18 and B = 3 this is 20 + 128 + 18 + 6 = 172.
  const std::uint64_t expected_header_size = CodesAt(n, dir.names.size()) + 2 * blocks;
  if (header.header_size != expected_header_size) {
    problems.Add("header_size ", header.header_size, ", expected 20 + 64n + N + 2B = ", expected_header_size);
  }

  // The trailing digest covers [0, header_size).
  if (bytes.size() < std::uint64_t{header.header_size} + 16) {
    problems.Add("file is ", bytes.size(), " bytes, too short for header_size ", header.header_size,
                 " and the trailing digest");
    // The digest and layout checks below need the hashed range and the last 16 bytes to lie inside
    // the file without overlapping, so they are skipped here.
    return problems.Take();
  }
  const Digest16 digest = Md5Of(std::string_view(bytes).substr(0, header.header_size));
  const auto* last16 = reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - 16);
  if (!std::equal(digest.begin(), digest.end(), last16)) {
    problems.Add("last 16 bytes are ", Hex(last16, 16), ", MD5 of [0, header_size) is ", Hex(digest.data(), 16));
  }

  if (layout == Layout::AsCreated) {
    // Expected start of the next payload. It advances by the length the codes give, not from the
    // stored offset, so one misplaced entry does not make the ones after it look wrong.
    std::uint64_t at = header.header_size;
    for (std::uint64_t i = 0; i < n; ++i) {
      const StoredEntry& e = dir.entries[i];
      if (e.offset != at) {
        problems.Add("entry ", i, " (", dir.NameOf(i), "): offset ", e.offset, ", expected ", at,
                     e.offset == kNotPresent ? " (not present)" : "");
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
  const StoredArchive archive = ReadArchiveFile(file);
  const std::string bytes = ReadFileBytes(file);
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
    // Entries without data are left out of the map, so a caller sees a missing key rather than an
    // empty string.
    if (archive.directory.entries[i].offset == kNotPresent) continue;
    files.emplace(std::string(archive.directory.NameOf(i)), DecodeStoredEntry(archive, bytes, i, codec));
  }
  return files;
}

}  // namespace zra::test

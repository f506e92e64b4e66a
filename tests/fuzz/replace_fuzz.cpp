// libFuzzer target: replace on a small random archive that already carries
// a capacity table, with a small random patch tree, perhaps with one write,
// sync, truncation or rename of the run failing. The run must either refuse
// (the archive byte for byte as it was, put back through the journal when
// the failure came after the first write) or leave every entry it did not
// patch decoding to its old bytes and every patched entry decoding to its
// new ones. Tables claim random rooms, overlapping other entries, the
// table, the last bytes or nothing at all, and are sometimes flawed (magic,
// version, pair count, size); the archive's payloads may be shared or
// overlap. Anything else (wrong bytes reported as success, a journal left
// behind, a crash, a sanitizer report, another exception type) is a
// finding.
//
// Each input costs little: the files are small (at most one passes a few
// KiB), and the table's 1.5 MiB are not built in memory: the table's entry
// lies last in the data area, its pairs are written and the zeros behind
// them are left a hole in the file. Archives are decoded through a mapping
// (the pages of the table's zeros are never read), and a refused run's
// archive is compared where it holds data, its holes skipped.

#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/codec.hpp"
#include "ops/operations.hpp"
#include "ops/settings.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"
#include "support/md5.hpp"

namespace {

namespace fs = std::filesystem;
using zra::test::EntryRecipe;

constexpr std::uint64_t kTableBytes = 1572864;
constexpr std::uint64_t kTablePairs = 98302;  // the most pairs a table holds
const std::string kTableName = "zra_extra.bin";

fs::path Scratch() {
  // A memory file system where there is one: every run syncs its journal.
  static const fs::path path = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path p = base / ("zra_replace_fuzz." + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return path;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

void WriteAll(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Random bytes made once, out of which every content is cut: incompressible
// contents are a slice of it, compressible ones a short slice repeated.
const std::string& Pool() {
  static const std::string pool = zra::test::RandomBytes(150000, 7);
  return pool;
}

// A file's content. Small ones mostly, and at most one per input of one to
// three blocks, so that compressing costs little; sizes near the block
// boundary come up. Incompressible contents are stored raw (`raw`).
std::string Content(FuzzedDataProvider& input, bool& large_left, bool& raw) {
  std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 3000);
  if (large_left && input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    large_left = false;
    static const std::size_t kLarge[] = {65535, 65536, 65537, 131072, 140000};
    size = kLarge[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLarge) - 1)] + size % 3;
  }
  const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, Pool().size() - size);
  raw = input.ConsumeBool();
  if (raw) return Pool().substr(at, size);
  // A period of 37 bytes or more compresses fast with both codecs.
  const std::size_t period = input.ConsumeIntegralInRange<std::size_t>(37, 2000);
  std::string content;
  content.reserve(size + period);
  while (content.size() < size) content.append(Pool(), at % (Pool().size() - period), period);
  content.resize(size);
  return content;
}

// The first bytes of a table image, up to its last pair; the rest of the
// table is zeros.
std::string TableHead(FuzzedDataProvider& input, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                      std::uint64_t data_start) {
  std::string head(32 + 16 * pairs.size(), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(head.data());
  std::memcpy(bytes, "ZRAE", 4);
  std::uint64_t count = pairs.size();
  std::uint32_t version = 1;
  // Now and then a flawed table, which replace must refuse whole.
  switch (input.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: bytes[3] = 'F'; break;
    case 1: version = 2; break;
    case 2: count = kTablePairs + 1; break;
    case 3: count += input.ConsumeIntegralInRange<std::uint64_t>(1, 3); break;  // zero pairs past the written ones
    default: break;
  }
  zra::test::PutLE(bytes + 4, version, 4);
  zra::test::PutLE(bytes + 8, count, 8);
  zra::test::PutLE(bytes + 16, data_start, 8);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    zra::test::PutLE(bytes + 32 + 16 * i, pairs[i].first, 8);
    zra::test::PutLE(bytes + 40 + 16 * i, pairs[i].second, 8);
  }
  return head;
}

// A file's bytes mapped into memory: only the pages read are copied in, so
// the table's zeros cost nothing.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Finding("cannot open " + file.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) Finding("cannot stat " + file.string());
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ != 0) data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data_ == MAP_FAILED) Finding("cannot map " + file.string());
  }
  ~MappedFile() {
    if (size_ != 0) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Every present entry's decoded bytes but the table's, by name; a name whose
// entry does not decode maps to a marker no content equals. Read with the
// tests' own reader and decoder (support/archive_reader.hpp), apart from the
// tool's code.
std::map<std::string, std::string> Decode(const fs::path& file, zra::CodecKind codec) {
  const MappedFile mapped(file);
  const std::string_view bytes = mapped.Bytes();
  const zra::test::StoredArchive contents = zra::test::ParseArchive(bytes);
  const zra::test::StoredDirectory& dir = contents.directory;
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const std::string name(dir.NameOf(i));
    if (dir.entries[i].offset == zra::test::kNotPresent || name == kTableName || files.count(name) != 0) continue;
    try {
      files[name] = zra::test::DecodeStoredEntry(contents, bytes, i, codec);
    } catch (const std::runtime_error&) {
      files[name] = std::string("\x01undecodable");
    }
  }
  return files;
}

// The archive as it was written: its bytes up to the end of the table's
// pairs, then zeros up to `size` - 16, then its last 16 bytes.
struct ArchiveImage {
  std::string head;
  std::uint64_t size = 0;
  std::string tail;

  // Whether `file` still holds exactly this image. Only the file's data is
  // read: what lies in holes reads as zeros and needs no look (a refused
  // run leaves most of the table's zeros a hole).
  bool MatchesFile(const fs::path& file) const {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Finding("cannot open " + file.string());
    const bool same = Same(fd);
    ::close(fd);
    return same;
  }

 private:
  bool Same(int fd) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) Finding("cannot stat the archive");
    if (static_cast<std::uint64_t>(st.st_size) != size) return false;
    static std::string bytes;
    if (!ReadAt(fd, 0, head.size(), bytes) || bytes != head) return false;
    if (!ReadAt(fd, size - tail.size(), tail.size(), bytes) || bytes != tail) return false;
    // Compared by memcmp, a block at a time: a loop over the bytes here
    // would be traced by the fuzzer comparison by comparison.
    static const std::string zeros(65536, '\0');
    const std::uint64_t end = size - tail.size();
    for (std::uint64_t at = head.size(); at < end;) {
      const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 || static_cast<std::uint64_t>(data) >= end) break;  // holes up to the tail
      at = static_cast<std::uint64_t>(data);
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at));
      if (!ReadAt(fd, at, length, bytes) || std::memcmp(bytes.data(), zeros.data(), length) != 0) return false;
      at += length;
    }
    return true;
  }

  // Reads `length` bytes at `offset` into `bytes`, whose memory is reused.
  static bool ReadAt(int fd, std::uint64_t offset, std::size_t length, std::string& bytes) {
    bytes.resize(length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
};

void WriteImage(const fs::path& file, const ArchiveImage& image) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(image.head.data(), static_cast<std::streamsize>(image.head.size()));
  // Past the end: the zeros between are a hole, not written bytes.
  out.seekp(static_cast<std::streamoff>(image.size - image.tail.size()));
  out.write(image.tail.data(), static_cast<std::streamsize>(image.tail.size()));
  if (!out.flush()) Finding("cannot write " + file.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const zra::CodecKind codec = input.ConsumeBool() ? zra::CodecKind::Lz4 : zra::CodecKind::Zlib;

  // Up to five files of distinct names, and the table's entry first or last
  // in the directory (a first replace appends it last). The table's entry
  // is laid down without data and given its offset below.
  static const char* const kNames[] = {"a", "b", "c/d", "e", "f"};
  std::vector<EntryRecipe> entries;
  bool large_left = true;
  const std::size_t files = input.ConsumeIntegralInRange<std::size_t>(1, 5);
  for (std::size_t i = 0; i < files; ++i) {
    bool raw = false;
    EntryRecipe entry = zra::test::StoredFile(kNames[i], Content(input, large_left, raw));
    // Random bytes would be stored raw anyway; the builder need not try.
    entry.raw = raw;
    if (input.ConsumeIntegralInRange<int>(0, 9) == 0) entry = zra::test::MissingFile(kNames[i], entry.content.size());
    entries.push_back(std::move(entry));
  }
  // A table one byte short or long is refused by its size.
  const int size_flaw = input.ConsumeIntegralInRange<int>(0, 31) == 0 ? (input.ConsumeBool() ? -1 : 1) : 0;
  const std::size_t table = input.ConsumeBool() ? 0 : entries.size();
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(table),
                 zra::test::MissingFile(kTableName, kTableBytes + size_flaw));
  zra::test::BuiltArchive built = zra::test::BuildArchive({.entries = entries, .codec = codec, .fastest = true});
  const std::size_t n = entries.size();

  // Where each entry's data lies: the files as built, the table at the end
  // of the data area, where the digest was; perhaps one file moved onto
  // another's data.
  std::vector<std::uint64_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) offsets[i] = built.entries[i].offset;
  const std::uint64_t data_end = built.bytes.size() - 16;
  offsets[table] = data_end;
  if (files > 1 && input.ConsumeBool()) {
    const std::size_t moved = input.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    const std::size_t onto = input.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    if (moved != table && onto != table && offsets[moved] != zra::test::kNotPresent &&
        offsets[onto] != zra::test::kNotPresent) {
      offsets[moved] = offsets[onto] + input.ConsumeIntegralInRange<std::uint64_t>(0, 70000);
    }
  }

  // Pairs at entries' offsets (the table's among them) or near them, with
  // rooms of any size.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  const std::size_t pair_count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < pair_count; ++i) {
    const std::uint64_t at = offsets[input.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
    const std::uint64_t offset = at + input.ConsumeIntegralInRange<std::int64_t>(-2, 2);
    const std::uint64_t room = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 400000)
                                                   : input.ConsumeIntegralInRange<std::uint64_t>(0, 2 * kTableBytes);
    pairs.emplace_back(offset, room);
  }
  const std::uint64_t data_start = built.directory_end;

  ArchiveImage image;
  image.head.assign(reinterpret_cast<const char*>(built.bytes.data()), data_end);
  for (std::size_t i = 0; i < n; ++i) {
    zra::test::PutLE(reinterpret_cast<std::uint8_t*>(image.head.data()) + 16 + 32 * n + 32 * i + 16, offsets[i], 8);
  }
  const zra::test::Digest16 digest = zra::test::Md5Of(image.head.substr(0, built.directory_end));
  image.head += TableHead(input, pairs, data_start);
  image.size = data_end + kTableBytes + 16;
  image.tail.assign(reinterpret_cast<const char*>(digest.data()), digest.size());

  const fs::path dir = Scratch();
  const fs::path archive = dir / "a.zra";
  WriteImage(archive, image);
  std::map<std::string, std::string> old_files;
  try {
    old_files = Decode(archive, codec);
  } catch (const std::runtime_error&) {
    return 0;  // a directory the reader refuses is the directory fuzzer's concern
  }

  // The patch tree: some of the names, with new contents. The tree the input
  // before left is brought to this one name by name, not made anew.
  std::map<std::string, std::string> patched;
  for (std::size_t i = 0; i < files; ++i) {
    if (!input.ConsumeBool()) continue;
    bool raw = false;
    patched[kNames[i]] = Content(input, large_left, raw);
  }
  const fs::path patch = dir / "patch";
  std::error_code ignored;
  for (const char* name : kNames) {
    const auto found = patched.find(name);
    if (found != patched.end()) {
      WriteAll(patch / name, found->second);
    } else {
      fs::remove(patch / name, ignored);
    }
  }
  if (patched.count("c/d") == 0) fs::remove(patch / "c", ignored);
  fs::create_directories(patch);

  // Perhaps one operation of the run fails; one thread or two.
  static const zra::platform::FaultPoint kPoints[] = {zra::platform::FaultPoint::Write, zra::platform::FaultPoint::Sync,
                                                      zra::platform::FaultPoint::Truncate,
                                                      zra::platform::FaultPoint::Rename};
  const bool faulty = input.ConsumeIntegralInRange<int>(0, 3) == 0;
  const auto point = kPoints[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPoints) - 1)];
  const auto nth = input.ConsumeIntegralInRange<std::uint64_t>(1, 40);
  zra::Settings settings;
  settings.threads = input.ConsumeBool() ? 1 : 2;

  bool refused = false;
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    if (faulty) zra::platform::ArmFault(point, nth, zra::platform::FaultAction::Fail);
    try {
      zra::ReplaceFiles((dir / "patch").string(), archive.string(), codec, settings);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    zra::platform::DisarmFault();
    std::cout.rdbuf(saved);
  }
  if (fs::exists(dir / "a.zra-journal")) Finding("a journal was left behind");
  if (refused) {
    if (!image.MatchesFile(archive)) Finding("a refused run changed the archive");
    return 0;
  }
  const std::map<std::string, std::string> new_files = Decode(archive, codec);
  for (const auto& [name, content] : old_files) {
    if (patched.count(name) != 0) continue;
    const auto found = new_files.find(name);
    if (found == new_files.end() || found->second != content) Finding("entry " + name + " lost its bytes");
  }
  for (const auto& [name, content] : patched) {
    const auto found = new_files.find(name);
    if (found == new_files.end() || found->second != content) Finding("patched entry " + name + " is wrong");
  }
  return 0;
}

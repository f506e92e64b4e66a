// libFuzzer target: replace on a small random archive that already carries
// a capacity table, with a small random patch tree, perhaps with one write,
// sync, truncation or rename of the run failing, on one thread or two, with
// the compress pipeline's own bounds or the least room they allow. The run
// must either refuse (the archive byte for byte as it was, put back through
// the journal when the failure came after the first write) or leave every
// entry it did not patch decoding to its old bytes and every patched entry
// decoding to its new ones. Tables claim random rooms, overlapping other
// entries, the table, the last bytes or nothing at all, and are sometimes
// flawed (magic, version, pair count, size); the archive's payloads may be
// shared or overlap. Anything else (wrong bytes reported as success, a journal left
// behind, a crash, a sanitizer report, another exception type) is a
// finding.
//
// Each input costs little: the files are small (at most one passes a few
// KiB), and the table's 1.5 MiB are not built in memory: the table's entry
// lies last in the data area, its pairs are written and the zeros behind
// them are left a hole in the file. Archives are read where they hold data
// (the table's zeros are never read), and a refused run's archive is
// compared there, its holes skipped. What the input before left on disk is
// kept where this input needs the same: the archive when a refused run left
// it as this input builds it, and every patch file of the same content.

#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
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

// Up to five files of distinct names.
constexpr std::size_t kMaxFiles = 5;
const char* const kNames[kMaxFiles] = {"a", "b", "c/d", "e", "f"};

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// The run's files, named once: the archive, its journal, and the patch tree
// with a path for each name.
struct Paths {
  std::string archive;
  std::string journal;
  std::string patch;
  std::string patch_c;  // the folder of "c/d"
  std::string sources[kMaxFiles];
};

const Paths& Files() {
  // A memory file system where there is one: every run syncs its journal.
  static const Paths paths = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("zra_replace_fuzz." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "patch");
    // Removed when the process ends (not when a finding aborts it).
    static const struct Remover {
      fs::path dir;
      ~Remover() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    } remover{dir};
    Paths p;
    p.archive = (dir / "a.zra").string();
    p.journal = p.archive + "-journal";
    p.patch = (dir / "patch").string();
    p.patch_c = (dir / "patch" / "c").string();
    for (std::size_t i = 0; i < kMaxFiles; ++i) p.sources[i] = (dir / "patch" / kNames[i]).string();
    return p;
  }();
  return paths;
}

// Writes `bytes` at `offset` of the open file `fd`.
void WriteAt(int fd, std::string_view bytes, std::uint64_t offset, const std::string& file) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put <= 0) Finding("cannot write " + file);
    done += static_cast<std::size_t>(put);
  }
}

// Makes `file` hold `bytes`, written over what it holds and cut to their
// length: the pages it has stay its own.
void WriteFile(const std::string& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Finding("cannot create " + file);
  WriteAt(fd, bytes, 0, file);
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) Finding("cannot size " + file);
  ::close(fd);
}

// Reads `length` bytes at `offset` into `bytes`; false when the file ends
// before.
bool ReadAt(int fd, std::uint64_t offset, std::size_t length, char* bytes) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Random bytes made once, out of which every content is cut: incompressible
// contents are a slice of it, compressible ones a short slice repeated.
const std::string& Pool() {
  static const std::string pool = zra::test::RandomBytes(150000, 7);
  return pool;
}

// What the input chose for a file's content. Small ones mostly, and at most
// one per input of one to three blocks, so that compressing costs little;
// sizes near the block boundary come up. Incompressible contents are stored
// raw (`raw`).
struct ContentChoice {
  std::size_t size = 0;
  std::size_t at = 0;
  bool raw = false;
  std::size_t period = 0;  // of a compressible content
};

ContentChoice ChooseContent(FuzzedDataProvider& input, bool& large_left) {
  ContentChoice choice;
  choice.size = input.ConsumeIntegralInRange<std::size_t>(0, 3000);
  if (large_left && input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    large_left = false;
    static const std::size_t kLarge[] = {65535, 65536, 65537, 131072, 140000};
    choice.size = kLarge[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLarge) - 1)] + choice.size % 3;
  }
  choice.at = input.ConsumeIntegralInRange<std::size_t>(0, Pool().size() - choice.size);
  choice.raw = input.ConsumeBool();
  // A period of 37 bytes or more compresses fast with both codecs.
  if (!choice.raw) choice.period = input.ConsumeIntegralInRange<std::size_t>(37, 2000);
  return choice;
}

// Makes the content in `content`, whose memory is reused.
void MakeContent(const ContentChoice& choice, std::string& content) {
  if (choice.raw) {
    content.assign(Pool(), choice.at, choice.size);
    return;
  }
  content.clear();
  while (content.size() < choice.size) {
    content.append(Pool(), choice.at % (Pool().size() - choice.period), choice.period);
  }
  content.resize(choice.size);
}

// Everything the input chose for its archive, taken before anything is
// built: the bytes these choices took decide the archive alone.
struct ArchiveChoices {
  zra::CodecKind codec = zra::CodecKind::Zlib;
  std::size_t files = 0;
  ContentChoice contents[kMaxFiles];
  bool missing[kMaxFiles] = {};
  int size_flaw = 0;    // the table's recorded size off by this
  std::size_t table = 0;  // the table's entry: first or last
  // One file's data moved onto another's, `shift` bytes further.
  bool move = false;
  std::size_t moved = 0;
  std::size_t onto = 0;
  std::uint64_t shift = 0;
  struct Pair {
    std::size_t entry = 0;  // the entry near whose data it lies
    std::int64_t delta = 0;
    std::uint64_t room = 0;
  };
  std::size_t pair_count = 0;
  Pair pairs[6];
  int table_flaw = 0;
  std::uint64_t extra_count = 0;  // of flaw 3
  // Whether a patched file may still be a large one.
  bool large_left = true;
};

ArchiveChoices ChooseArchive(FuzzedDataProvider& input) {
  ArchiveChoices c;
  c.codec = input.ConsumeBool() ? zra::CodecKind::Lz4 : zra::CodecKind::Zlib;
  c.files = input.ConsumeIntegralInRange<std::size_t>(1, kMaxFiles);
  for (std::size_t i = 0; i < c.files; ++i) {
    c.contents[i] = ChooseContent(input, c.large_left);
    c.missing[i] = input.ConsumeIntegralInRange<int>(0, 9) == 0;
  }
  // A table one byte short or long is refused by its size.
  c.size_flaw = input.ConsumeIntegralInRange<int>(0, 31) == 0 ? (input.ConsumeBool() ? -1 : 1) : 0;
  // The table's entry first or last in the directory (a first replace
  // appends it last).
  c.table = input.ConsumeBool() ? 0 : c.files;
  const std::size_t n = c.files + 1;
  // Whether entry i (the table's among them) has its data in the archive.
  const auto present = [&](std::size_t i) { return i == c.table || !c.missing[i - (i > c.table ? 1 : 0)]; };
  if (c.files > 1 && input.ConsumeBool()) {
    c.moved = input.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    c.onto = input.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    if (c.moved != c.table && c.onto != c.table && present(c.moved) && present(c.onto)) {
      c.move = true;
      c.shift = input.ConsumeIntegralInRange<std::uint64_t>(0, 70000);
    }
  }
  // Pairs at entries' offsets (the table's among them) or near them, with
  // rooms of any size.
  c.pair_count = input.ConsumeIntegralInRange<std::size_t>(0, std::size(c.pairs));
  for (std::size_t i = 0; i < c.pair_count; ++i) {
    ArchiveChoices::Pair& pair = c.pairs[i];
    pair.entry = input.ConsumeIntegralInRange<std::size_t>(0, n - 1);
    pair.delta = input.ConsumeIntegralInRange<std::int64_t>(-2, 2);
    pair.room = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 400000)
                                    : input.ConsumeIntegralInRange<std::uint64_t>(0, 2 * kTableBytes);
  }
  // Now and then a flawed table, which replace must refuse whole.
  c.table_flaw = input.ConsumeIntegralInRange<int>(0, 15);
  if (c.table_flaw == 3) c.extra_count = input.ConsumeIntegralInRange<std::uint64_t>(1, 3);
  return c;
}

// The first bytes of a table image, up to its last pair; the rest of the
// table is zeros.
std::string TableHead(const ArchiveChoices& c, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                      std::uint64_t data_start) {
  std::string head(32 + 16 * pairs.size(), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(head.data());
  std::memcpy(bytes, "ZRAE", 4);
  std::uint64_t count = pairs.size();
  std::uint32_t version = 1;
  switch (c.table_flaw) {
    case 0: bytes[3] = 'F'; break;
    case 1: version = 2; break;
    case 2: count = kTablePairs + 1; break;
    case 3: count += c.extra_count; break;  // zero pairs past the written ones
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

// A whole archive's bytes in a buffer kept from one input to the next,
// where every byte not filled is zero: an archive's holes (most of the
// table's zeros) cost neither a read nor a write.
class ArchiveBuffer {
 public:
  // Starts an archive of `size` bytes, all zeros.
  void Reset(std::uint64_t size) {
    for (const auto& [from, to] : filled_) {
      if (from < bytes_.size()) std::memset(bytes_.data() + from, 0, std::min<std::uint64_t>(to, bytes_.size()) - from);
    }
    filled_.clear();
    bytes_.resize(static_cast<std::size_t>(size));  // what it grows by is zeros
  }
  // [from, to) to be filled by the caller.
  char* Fill(std::uint64_t from, std::uint64_t to) {
    filled_.emplace_back(from, to);
    return bytes_.data() + from;
  }
  std::string_view Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> filled_;
};

// The bytes of `file`, read where it holds data.
std::string_view ReadArchiveBytes(const std::string& file) {
  static ArchiveBuffer buffer;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Finding("cannot open " + file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) Finding("cannot stat " + file);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  buffer.Reset(size);
  for (std::uint64_t at = 0; at < size;) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
    if (data < 0 || hole < 0) {
      // A file system that does not tell: all of it is data.
      data = static_cast<off_t>(at);
      hole = static_cast<off_t>(size);
    }
    const auto from = static_cast<std::uint64_t>(data);
    const std::uint64_t to = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    if (!ReadAt(fd, from, static_cast<std::size_t>(to - from), buffer.Fill(from, to))) Finding("cannot read " + file);
    at = to;
  }
  ::close(fd);
  return buffer.Bytes();
}

// Every present file entry's decoded bytes by the index of its name in
// kNames (the table's entry is left out); an entry that does not decode has
// a marker no content equals. Read with the tests' own reader and decoder
// (support/archive_reader.hpp), apart from the tool's code.
struct Decoded {
  bool present[kMaxFiles] = {};
  std::string contents[kMaxFiles];
};

// Throws std::runtime_error when the reader refuses the directory.
void Decode(std::string_view bytes, zra::CodecKind codec, Decoded& out) {
  const zra::test::StoredArchive contents = zra::test::ParseArchive(bytes);
  const zra::test::StoredDirectory& dir = contents.directory;
  for (bool& present : out.present) present = false;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    if (dir.entries[i].offset == zra::test::kNotPresent) continue;
    const std::string_view name = dir.NameOf(i);
    const auto* known = std::find(std::begin(kNames), std::end(kNames), name);
    if (known == std::end(kNames)) continue;  // the table's
    const auto k = static_cast<std::size_t>(known - std::begin(kNames));
    if (out.present[k]) continue;  // the first entry of a name counts
    out.present[k] = true;
    try {
      // Assigned, not moved: the string keeps its memory from one input to
      // the next.
      const std::string decoded = zra::test::DecodeStoredEntry(contents, bytes, i, codec);
      out.contents[k].assign(decoded);
    } catch (const std::runtime_error&) {
      out.contents[k].assign("\x01undecodable");
    }
  }
}

// The archive as it was written: its bytes up to the end of the table's
// pairs, then zeros up to `size` - 16, then its last 16 bytes.
struct ArchiveImage {
  std::string head;
  std::uint64_t size = 0;
  std::string tail;

  bool operator==(const ArchiveImage&) const = default;

  // Whether `file` still holds exactly this image. Only the file's data is
  // read: what lies in holes reads as zeros and needs no look (a refused
  // run leaves most of the table's zeros a hole).
  bool MatchesFile(const std::string& file) const {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Finding("cannot open " + file);
    const bool same = Same(fd);
    ::close(fd);
    return same;
  }

  // The image's bytes, taken from memory: what Write puts in the file.
  std::string_view Bytes() const {
    static ArchiveBuffer buffer;
    buffer.Reset(size);
    std::memcpy(buffer.Fill(0, head.size()), head.data(), head.size());
    std::memcpy(buffer.Fill(size - tail.size(), size), tail.data(), tail.size());
    return buffer.Bytes();
  }

  // Makes `file` hold the image, over what it holds: its length set, the
  // bytes between head and tail made a hole, head and tail written. The
  // pages the head had stay (cutting the file to nothing and writing it
  // again cost more than the bytes written).
  void Write(const std::string& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Finding("cannot create " + file);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) Finding("cannot size " + file);
    const std::uint64_t zeros_end = size - tail.size();
    if (zeros_end > head.size() &&
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(head.size()),
                    static_cast<off_t>(zeros_end - head.size())) != 0) {
      // A file system without holes: cut and written whole.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) Finding("cannot size " + file);
    }
    WriteAt(fd, head, 0, file);
    WriteAt(fd, tail, zeros_end, file);
    ::close(fd);
  }

 private:
  bool Same(int fd) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) Finding("cannot stat the archive");
    if (static_cast<std::uint64_t>(st.st_size) != size) return false;
    static std::string bytes;
    bytes.resize(std::max<std::size_t>(head.size(), 65536));
    if (!ReadAt(fd, 0, head.size(), bytes.data()) || std::memcmp(bytes.data(), head.data(), head.size()) != 0) return false;
    if (!ReadAt(fd, size - tail.size(), tail.size(), bytes.data()) ||
        std::memcmp(bytes.data(), tail.data(), tail.size()) != 0) {
      return false;
    }
    // Compared by memcmp, a block at a time: a loop over the bytes here
    // would be traced by the fuzzer comparison by comparison.
    static const std::string zeros(65536, '\0');
    const std::uint64_t end = size - tail.size();
    for (std::uint64_t at = head.size(); at < end;) {
      const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 || static_cast<std::uint64_t>(data) >= end) break;  // holes up to the tail
      at = static_cast<std::uint64_t>(data);
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at));
      if (!ReadAt(fd, at, length, bytes.data()) || std::memcmp(bytes.data(), zeros.data(), length) != 0) return false;
      at += length;
    }
    return true;
  }
};

// An input's archive: its image, and what its file entries decode to.
struct Fixture {
  ArchiveImage image;
  bool readable = false;  // false: the reader refuses its directory
  Decoded files;
};

// Builds the archive the choices describe, writes it to the archive's path
// and decodes it.
void Build(const ArchiveChoices& c, Fixture& fixture) {
  // The table's entry is laid down without data and given its offset below.
  std::vector<EntryRecipe> entries;
  for (std::size_t i = 0; i < c.files; ++i) {
    std::string content;
    if (!c.missing[i]) MakeContent(c.contents[i], content);
    EntryRecipe entry = c.missing[i] ? zra::test::MissingFile(kNames[i], c.contents[i].size)
                                     : zra::test::StoredFile(kNames[i], std::move(content));
    // Random bytes would be stored raw anyway; the builder need not try.
    entry.raw = !c.missing[i] && c.contents[i].raw;
    entries.push_back(std::move(entry));
  }
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(c.table),
                 zra::test::MissingFile(kTableName, kTableBytes + c.size_flaw));
  const std::size_t n = entries.size();
  zra::test::ArchiveRecipe recipe{.entries = std::move(entries), .codec = c.codec, .fastest = true};
  const zra::test::BuiltArchive built = zra::test::BuildArchive(recipe);

  // Where each entry's data lies: the files as built, the table at the end
  // of the data area, where the digest was; perhaps one file moved onto
  // another's data.
  std::vector<std::uint64_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) offsets[i] = built.entries[i].offset;
  const std::uint64_t data_end = built.bytes.size() - 16;
  offsets[c.table] = data_end;
  if (c.move) offsets[c.moved] = offsets[c.onto] + c.shift;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::size_t i = 0; i < c.pair_count; ++i) {
    const ArchiveChoices::Pair& pair = c.pairs[i];
    pairs.emplace_back(offsets[pair.entry] + static_cast<std::uint64_t>(pair.delta), pair.room);
  }
  const std::uint64_t data_start = built.directory_end;

  ArchiveImage& image = fixture.image;
  image.head.assign(reinterpret_cast<const char*>(built.bytes.data()), data_end);
  for (std::size_t i = 0; i < n; ++i) {
    zra::test::PutLE(reinterpret_cast<std::uint8_t*>(image.head.data()) + 16 + 32 * n + 32 * i + 16, offsets[i], 8);
  }
  const zra::test::Digest16 digest =
      zra::test::Md5Of(std::string_view(image.head).substr(0, static_cast<std::size_t>(built.directory_end)));
  image.head += TableHead(c, pairs, data_start);
  image.size = data_end + kTableBytes + 16;
  image.tail.assign(reinterpret_cast<const char*>(digest.data()), digest.size());

  image.Write(Files().archive);
  try {
    Decode(image.Bytes(), c.codec, fixture.files);
    fixture.readable = true;
  } catch (const std::runtime_error&) {
    fixture.readable = false;
  }
}

// The patch tree as the inputs before left it, brought to this input's
// name by name: a file of the same content stays as it is.
void PlacePatchTree(const bool (&wanted)[kMaxFiles], const std::string (&contents)[kMaxFiles]) {
  static bool placed[kMaxFiles] = {};
  static std::string placed_contents[kMaxFiles];
  static bool has_c = false;
  const Paths& paths = Files();
  for (std::size_t i = 0; i < kMaxFiles; ++i) {
    if (wanted[i]) {
      if (placed[i] && placed_contents[i] == contents[i]) continue;
      if (kNames[i][1] == '/' && !has_c) {
        if (::mkdir(paths.patch_c.c_str(), 0755) != 0 && errno != EEXIST) Finding("cannot create " + paths.patch_c);
        has_c = true;
      }
      WriteFile(paths.sources[i], contents[i]);
      placed[i] = true;
      placed_contents[i].assign(contents[i]);
    } else if (placed[i]) {
      if (::unlink(paths.sources[i].c_str()) != 0) Finding("cannot remove " + paths.sources[i]);
      placed[i] = false;
    }
  }
  if (has_c && !placed[2]) {
    if (::rmdir(paths.patch_c.c_str()) != 0) Finding("cannot remove " + paths.patch_c);
    has_c = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Paths& paths = Files();

  // The archive: built anew only when its choices differ from the input
  // before's, written anew only when the file no longer holds it. The
  // provider takes its bytes from the end of the input, so the choices'
  // bytes are the input's last ones.
  const ArchiveChoices choices = ChooseArchive(input);
  const std::string_view key(reinterpret_cast<const char*>(data) + input.remaining_bytes(),
                             size - input.remaining_bytes());
  static std::string last_key;
  static bool have_fixture = false;
  static Fixture fixture;
  // Whether the archive's file holds fixture.image.
  static bool on_disk = false;
  if (!have_fixture || key != last_key) {
    Build(choices, fixture);
    last_key.assign(key);
    have_fixture = true;
    on_disk = true;
  } else if (!on_disk) {
    fixture.image.Write(paths.archive);
    on_disk = true;
  }
  if (!fixture.readable) return 0;  // a directory the reader refuses is the directory fuzzer's concern

  // The patch tree: some of the names, with new contents.
  bool large_left = choices.large_left;
  bool wanted[kMaxFiles] = {};
  static std::string patched[kMaxFiles];
  for (std::size_t i = 0; i < choices.files; ++i) {
    if (!input.ConsumeBool()) continue;
    wanted[i] = true;
    MakeContent(ChooseContent(input, large_left), patched[i]);
  }
  PlacePatchTree(wanted, patched);

  // Perhaps one operation of the run fails; one thread or two.
  static const zra::platform::FaultPoint kPoints[] = {zra::platform::FaultPoint::Write, zra::platform::FaultPoint::Sync,
                                                      zra::platform::FaultPoint::Truncate,
                                                      zra::platform::FaultPoint::Rename};
  const bool faulty = input.ConsumeIntegralInRange<int>(0, 3) == 0;
  const auto point = kPoints[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPoints) - 1)];
  const auto nth = input.ConsumeIntegralInRange<std::uint64_t>(1, 40);
  zra::Settings settings;
  settings.threads = input.ConsumeBool() ? 1 : 2;
  // Half the runs with the least room the compress pipeline allows: one
  // block in flight and one to four items, so that the producer waits for
  // room and the consumer for items.
  if (input.ConsumeBool()) {
    settings.compress = {.items_per_worker = 0,
                         .max_items = input.ConsumeIntegralInRange<std::size_t>(1, 4),
                         .ring_blocks_per_worker = 0,
                         .max_ring_blocks = 1};
  }

  bool refused = false;
  {
    static std::ostringstream sink;
    sink.str(std::string());
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    if (faulty) zra::platform::ArmFault(point, nth, zra::platform::FaultAction::Fail);
    on_disk = false;
    try {
      zra::ReplaceFiles(paths.patch, paths.archive, choices.codec, settings);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    zra::platform::DisarmFault();
    std::cout.rdbuf(saved);
  }
  if (::access(paths.journal.c_str(), F_OK) == 0) Finding("a journal was left behind");
  if (refused) {
    if (!fixture.image.MatchesFile(paths.archive)) Finding("a refused run changed the archive");
    on_disk = true;
    return 0;
  }
  static Decoded after;
  Decode(ReadArchiveBytes(paths.archive), choices.codec, after);
  const Decoded& before = fixture.files;
  for (std::size_t i = 0; i < kMaxFiles; ++i) {
    if (wanted[i]) {
      if (!after.present[i] || after.contents[i] != patched[i]) Finding(std::string("patched entry ") + kNames[i] + " is wrong");
    } else if (before.present[i]) {
      if (!after.present[i] || after.contents[i] != before.contents[i]) {
        Finding(std::string("entry ") + kNames[i] + " lost its bytes");
      }
    }
  }
  return 0;
}

// libFuzzer target: arbitrary bytes as an archive. The directory reader must
// either accept them or refuse them with a std::runtime_error carrying the
// caller's bad-format message; an accepted directory is then extracted
// entry by entry with both codecs, where every failure must again be a
// std::runtime_error. Anything else (a crash, a sanitizer report, another
// exception type, a huge allocation) is a finding.
//
// The reader checks that every present payload lies within the file, so the
// work per input is bounded by the input's size; entries may share payload
// bytes, though, so the blocks extracted per input are capped as well.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "fs/output_tree.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/file.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch directory of this process, removed when the fuzzer exits.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    path_ = fs::temp_directory_path() / ("zra_directory_fuzz." + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

const ScratchDirectory& Scratch() {
  static const ScratchDirectory scratch;
  return scratch;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  zra::platform::File out(path, zra::platform::OpenMode::CreateWrite);
  if (!out.IsOpen()) throw std::logic_error("cannot create the fuzz input file " + path);
  if (size > 0) out.Write(data, size);
  out.Close();
}

// Blocks extracted per input and codec. Many entries can point at the same
// few bytes that decode to 72101 bytes per block; without a cap one 64 KiB
// input could make gigabytes of output. Archives whose entries do not share
// payloads stay well below it at the fuzzer's input sizes.
constexpr std::uint64_t kBlockBudget = 1024;

void ExtractAll(zra::platform::File& archive, const zra::ArchiveDirectory& directory,
                zra::CodecKind codec, const std::string& prefix) {
  std::uint64_t budget = kBlockBudget;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const zra::ArchiveEntry& entry = directory.Entry(i);
    if (entry.offset == zra::NotPresentOffset) continue;
    const std::uint64_t blocks = zra::BlockCount(entry.size);
    if (blocks > budget) continue;
    budget -= blocks;
    // Archive names are never used as paths here: one fixed name per index,
    // its file made in the scratch directory's level as unpack makes it.
    const std::string name = prefix + std::to_string(i);
    const std::string output = Scratch().File(name);
    try {
      const std::vector<std::string_view> names = {name};
      const zra::OutputTree tree(Scratch().Path(), names, [](const std::string&) {});
      // One decoding worker keeps each entry of each input cheap.
      zra::DecodePipeline pipeline(archive, {entry}, directory.Codes(), codec, 1);
      zra::ExtractInto(pipeline, 0, tree.CreateFile(0, output), output);
    } catch (const std::runtime_error&) {
      // A block that does not decode is an expected outcome for fuzzed data.
    }
    std::error_code ignored;
    fs::remove(output, ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input_path = Scratch().File("input.zra");
  WriteInput(input_path, data, size);
  {
    zra::platform::File archive(input_path, zra::platform::OpenMode::Read);
    if (!archive.IsOpen()) throw std::logic_error("cannot open the fuzz input file " + input_path);

    zra::ArchiveContents contents;
    bool accepted = true;
    try {
      contents = zra::ReadArchiveDirectory(archive, zra::Msg::InvalidInputFormat);
    } catch (const zra::Failure& error) {
      // A refused directory must be refused with the caller's message (and
      // what is wrong after it).
      if (error.Id() != zra::Msg::InvalidInputFormat) {
        std::fprintf(stderr, "directory refused with an unexpected message: %s\n", error.what());
        std::abort();
      }
      accepted = false;
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "directory refused without the caller's message: %s\n", error.what());
      std::abort();
    }
    if (accepted) {
      ExtractAll(archive, contents.directory, zra::CodecKind::Zlib, "zlib_");
      ExtractAll(archive, contents.directory, zra::CodecKind::Lz4, "lz4_");
    }
  }
  std::error_code ignored;
  fs::remove(input_path, ignored);
  return 0;
}

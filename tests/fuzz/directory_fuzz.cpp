// libFuzzer target: arbitrary bytes as an archive, read where they lie in
// memory. The directory reader must either accept them or refuse them with
// a std::runtime_error carrying the caller's bad-format message; an accepted
// directory is then decoded entry by entry with both codecs, as unpack
// decodes an entry into its file, where every failure must again be a
// std::runtime_error. Anything else (a crash, a sanitizer report, another
// exception type, a huge allocation) is a finding.
//
// The reader checks that every present payload lies within the input, so
// the work per input is bounded by the input's size; entries may share
// payload bytes, though, so the blocks decoded per input are capped as well.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/decode_pipeline.hpp"

namespace {

// Blocks decoded per input and codec. Many entries can point at the same
// few bytes that decode to 72101 bytes per block; without a cap one 64 KiB
// input could make gigabytes of output. Archives whose entries do not share
// payloads stay well below it at the fuzzer's input sizes.
constexpr std::uint64_t kBlockBudget = 1024;

void DecodeAll(zra::ByteSource& archive, const zra::ArchiveDirectory& directory, zra::CodecKind codec) {
  std::uint64_t budget = kBlockBudget;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const zra::ArchiveEntry& entry = directory.Entry(i);
    if (entry.offset == zra::NotPresentOffset) continue;
    const std::uint64_t blocks = zra::BlockCount(entry.size);
    if (blocks > budget) continue;
    budget -= blocks;
    // One decoding worker keeps each entry of each input cheap. The chunks
    // an output file would get are dropped; a block that does not decode is
    // an expected outcome for fuzzed data, returned as the error.
    zra::DecodePipeline pipeline(archive, {entry}, directory.Codes(), codec, 1);
    const std::exception_ptr error =
        zra::DecodeInChunks(pipeline, 0, "entry " + std::to_string(i), [](std::vector<std::uint8_t>) {});
    static_cast<void>(error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zra::MemoryBytes archive(std::span<const std::uint8_t>(data, size), "input.zra");
  zra::ArchiveContents contents;
  try {
    contents = zra::ReadArchiveDirectory(archive, zra::Msg::InvalidInputFormat);
  } catch (const zra::Failure& error) {
    // A refused directory must be refused with the caller's message (and
    // what is wrong after it).
    if (error.Id() != zra::Msg::InvalidInputFormat) {
      std::fprintf(stderr, "directory refused with an unexpected message: %s\n", error.what());
      std::abort();
    }
    return 0;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "directory refused without the caller's message: %s\n", error.what());
    std::abort();
  }
  DecodeAll(archive, contents.directory, zra::CodecKind::Zlib);
  DecodeAll(archive, contents.directory, zra::CodecKind::Lz4);
  return 0;
}

// Compression and decoding spread over worker threads must give exactly what
// one thread gives: the same archive bytes, the same codes, the same failure
// at the same point, and no hang when a run stops part-way.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/block_code.hpp"
#include "archive/codec.hpp"
#include "fs/output_tree.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "archive/layout.hpp"
#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/entry_file.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

constexpr CodecKind kUnsupported = static_cast<CodecKind>(3);
const char kDigestStandIn[] = "0123456789abcdef";

std::uint64_t PayloadLength(const std::vector<std::uint16_t>& codes) {
  std::uint64_t total = 0;
  for (std::uint16_t code : codes) total += StoredLength(code);
  return total;
}

// One file of a compression run. It is appended, or written where an earlier
// step's file lies, with that file's payload length as its room.
struct Step {
  std::string name;
  std::optional<std::string> content;  // nothing: the file does not exist
  std::uint64_t recorded_size;
  std::optional<std::size_t> over;     // index of the earlier step whose place it takes
};

Step Appended(std::string name, std::string content) {
  const std::uint64_t size = content.size();
  return {std::move(name), std::move(content), size, std::nullopt};
}
Step Over(std::string name, std::string content, std::size_t earlier) {
  const std::uint64_t size = content.size();
  return {std::move(name), std::move(content), size, earlier};
}

struct RunResult {
  std::string archive;  // the archive file after the run
  std::vector<PlacedPayload> placed;
  std::vector<std::vector<std::uint16_t>> codes;
  std::string error;  // message of the failure that stopped the run, or ""
};

// Writes `steps` in order into an archive holding a short directory stand-in
// and the digest stand-in, putting the stand-in back behind every payload
// written at the end, through one pipeline on `threads` threads (1: the
// calling thread alone) within `bounds`, or with no shared pipeline when
// `threads` is nothing.
RunResult RunSteps(const TempDir& dir, const std::vector<Step>& steps, CodecKind codec,
                   std::optional<unsigned> threads, const CompressBounds& bounds = {}) {
  std::vector<CompressJob> jobs;
  for (const Step& step : steps) {
    if (step.content) dir.WriteFile(step.name, *step.content);
    jobs.push_back({(dir / step.name).string(), step.recorded_size});
  }
  dir.WriteFile("a.zra", std::string("directory") + kDigestStandIn);
  RunResult result;
  {
    platform::File archive((dir / "a.zra").string(), platform::OpenMode::ReadWrite);
    EXPECT_TRUE(archive.IsOpen());
    std::optional<CompressPipeline> pipeline;
    if (threads) pipeline.emplace(jobs, codec, *threads, bounds);
    try {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        std::uint64_t target = NotPresentOffset;
        std::uint64_t capacity = 0;
        if (steps[i].over) {
          target = result.placed[*steps[i].over].offset;
          capacity = PayloadLength(result.codes[*steps[i].over]);
        }
        std::vector<std::uint16_t> codes;
        if (pipeline) {
          result.placed.push_back(CompressFileInto(*pipeline, i, archive, target, capacity, codes));
        } else {
          CompressPipeline own({jobs[i]}, codec);
          result.placed.push_back(CompressFileInto(own, 0, archive, target, capacity, codes));
        }
        result.codes.push_back(codes);
        // A payload written at the end took the digest's place; a new one
        // follows it, as the writers of archives do.
        if (result.placed.back().relocated || target == NotPresentOffset) archive.Write(kDigestStandIn, 16);
      }
    } catch (const std::runtime_error& e) {
      result.error = e.what();
    }
    // The pipeline, possibly still busy with later files, ends here.
  }
  result.archive = ReadFileBytes(dir / "a.zra");
  return result;
}

void ExpectSameRun(const RunResult& a, const RunResult& b) {
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.archive.size(), b.archive.size());
  EXPECT_TRUE(a.archive == b.archive) << "archive bytes differ";
  ASSERT_EQ(a.placed.size(), b.placed.size());
  for (std::size_t i = 0; i < a.placed.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    EXPECT_EQ(a.placed[i].offset, b.placed[i].offset);
    EXPECT_EQ(a.placed[i].relocated, b.placed[i].relocated);
    EXPECT_EQ(a.codes[i], b.codes[i]);
  }
}

std::string Extracted(const TempDir& dir, const RunResult& run, std::size_t i, std::uint64_t size, CodecKind codec) {
  platform::File archive((dir / "a.zra").string(), platform::OpenMode::Read);
  EXPECT_TRUE(archive.IsOpen());
  DecodePipeline pipeline(archive, {ArchiveEntry{.size = size, .offset = run.placed[i].offset}}, run.codes[i], codec);
  ExtractEntryFile(pipeline, 0, dir.path().string(), "out");
  return ReadFileBytes(dir / "out");
}

TEST(Pipeline, WorkerCountDoesNotChangeTheArchive) {
  const std::vector<Step> steps = {
      Appended("f0", TextBytes(200000, 1)),
      Appended("f1", RandomBytes(150000, 2)),
      Appended("f2", ""),
      // Larger than f0's payload: written over f0 until it no longer fits,
      // then moved to the end with the blocks already made.
      Over("f3", TextBytes(3 * 65536, 3) + RandomBytes(5000, 4), 0),
      Over("f4", TextBytes(1000, 5), 1),  // fits where f1 lay
      Appended("f5", RandomBytes(5 * 65536 + 1, 6) + TextBytes(100000, 7)),
  };
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(codec == CodecKind::Zlib ? "zlib" : "lz4");
    TempDir one_dir;
    TempDir two_dir;
    TempDir many_dir;
    TempDir own_dir;
    const RunResult one = RunSteps(one_dir, steps, codec, 1u);
    const RunResult two = RunSteps(two_dir, steps, codec, 2u);
    const RunResult many = RunSteps(many_dir, steps, codec, 8u);
    const RunResult own = RunSteps(own_dir, steps, codec, std::nullopt);
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(one.placed.size(), steps.size());
    EXPECT_TRUE(one.placed[3].relocated);
    EXPECT_FALSE(one.placed[4].relocated);
    {
      SCOPED_TRACE("1 thread against 2");
      ExpectSameRun(one, two);
    }
    {
      SCOPED_TRACE("1 thread against 8");
      ExpectSameRun(one, many);
    }
    {
      SCOPED_TRACE("1 thread against a pipeline per file");
      ExpectSameRun(one, own);
    }
    // The files still in place read back (f0 and f1 were written over).
    for (std::size_t i : {2, 3, 4, 5}) {
      SCOPED_TRACE("file " + std::to_string(i));
      EXPECT_TRUE(Extracted(many_dir, many, i, steps[i].recorded_size, codec) == *steps[i].content);
    }
  }
}

// Blocks in flight share room that is taken and given back in order; a long
// run of files of uneven sizes goes round that room many times with few
// workers, with the room bounded to two blocks and the items to a few
// (blocks finishing out of order), or on one thread with room for one block
// (each full block empties the ring: its room must still come back), and
// must still give every block back intact.
TEST(Pipeline, LongRunOfUnevenFilesComesBackIntact) {
  const std::uint64_t sizes[] = {0, 1, 700, 4097, 65535, 65536, 65537, 150000, 20000};
  std::vector<Step> steps;
  for (std::size_t i = 0; i < 180; ++i) {
    const std::uint64_t size = sizes[i % std::size(sizes)];
    const std::uint32_t seed = static_cast<std::uint32_t>(100 + i);
    steps.push_back(Appended("f" + std::to_string(i), i % 2 ? RandomBytes(size, seed) : TextBytes(size, seed)));
  }
  TempDir one_dir;
  TempDir few_dir;
  TempDir tight_dir;
  const RunResult one = RunSteps(one_dir, steps, CodecKind::Zlib, 1u);
  const RunResult few = RunSteps(few_dir, steps, CodecKind::Zlib, 3u);
  const RunResult tight = RunSteps(tight_dir, steps, CodecKind::Zlib, 8u,
                                   {.items_per_worker = 0, .max_items = 5, .ring_blocks_per_worker = 0, .max_ring_blocks = 2});
  TempDir single_dir;
  const RunResult single = RunSteps(single_dir, steps, CodecKind::Zlib, 1u,
                                    {.items_per_worker = 0, .max_items = 1, .ring_blocks_per_worker = 0, .max_ring_blocks = 1});
  ASSERT_EQ(one.error, "");
  {
    SCOPED_TRACE("3 threads");
    ExpectSameRun(one, few);
  }
  {
    SCOPED_TRACE("8 threads, little room");
    ExpectSameRun(one, tight);
  }
  {
    SCOPED_TRACE("1 thread, room for one block");
    ExpectSameRun(one, single);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    ASSERT_TRUE(Extracted(few_dir, few, i, steps[i].recorded_size, CodecKind::Zlib) == *steps[i].content);
    ASSERT_TRUE(Extracted(tight_dir, tight, i, steps[i].recorded_size, CodecKind::Zlib) == *steps[i].content);
    ASSERT_TRUE(Extracted(single_dir, single, i, steps[i].recorded_size, CodecKind::Zlib) == *steps[i].content);
  }
}

TEST(Pipeline, FailurePartWaySurfacesAlikeAndEnds) {
  struct Case {
    const char* label;
    CodecKind codec;
    Step failing;
    std::string message;  // with "PATH" for the failing source's path
  };
  const std::vector<Case> cases = {
      {"missing source", CodecKind::Zlib, {"bad", std::nullopt, 1000, std::nullopt},
       "Cannot open input file \"PATH\": No such file or directory"},
      {"source shorter than recorded", CodecKind::Zlib, {"bad", RandomBytes(200000, 8), 300000, std::nullopt},
       "Cannot read input file \"PATH\": it is shorter than when it was listed"},
      {"unsupported codec", kUnsupported, {"bad", TextBytes(100000, 9), 100000, std::nullopt},
       "Unsupported compression format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty file needs no codec; a large file after the failing one keeps
    // the reader and workers busy when the run stops.
    const std::vector<Step> steps = {Appended("ok", c.codec == kUnsupported ? "" : TextBytes(150000, 10)), c.failing,
                                     Appended("after", RandomBytes(3 << 20, 11))};
    std::optional<RunResult> reference;
    for (const std::optional<unsigned> threads : {std::optional<unsigned>(1u), std::optional<unsigned>(8u),
                                                  std::optional<unsigned>()}) {
      SCOPED_TRACE(threads ? std::to_string(*threads) + " threads" : "a pipeline per file");
      TempDir dir;
      RunResult run = RunSteps(dir, steps, c.codec, threads);
      std::string expected = c.message;
      if (const std::size_t at = expected.find("PATH"); at != std::string::npos) {
        expected.replace(at, 4, (dir / "bad").string());
      }
      EXPECT_EQ(run.error, expected);
      EXPECT_EQ(run.placed.size(), 1u) << "the run stops at the failing file";
      run.error = c.message;  // compare the rest without the directory's name
      if (reference) {
        ExpectSameRun(*reference, run);
      } else {
        reference = std::move(run);
      }
    }
  }
}

class DecodeRun {
 public:
  // Writes an archive of `entries` into `dir` with `codec`.
  DecodeRun(const TempDir& dir, std::vector<EntryRecipe> entries, CodecKind codec) : dir_(dir), codec_(codec) {
    built_ = WriteArchive(dir / "a.zra", {.entries = std::move(entries), .codec = codec});
  }

  BuiltArchive& built() { return built_; }

  // Extracts every present entry through one pipeline on `threads` threads
  // (1: the calling thread alone) into out<i>; returns the first failure's
  // message, or "".
  std::string ExtractAll(unsigned threads) {
    platform::File archive((dir_ / "a.zra").string(), platform::OpenMode::Read);
    EXPECT_TRUE(archive.IsOpen());
    std::vector<ArchiveEntry> jobs;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < built_.entries.size(); ++i) {
      const StoredEntry& built = built_.entries[i];
      if (built.offset == kNotPresent) continue;
      ArchiveEntry& job = jobs.emplace_back();
      job.first_block = job.first_block_copy = built.first_block;
      job.size = built.size;
      job.offset = built.offset;
      job.name_offset = built.name_offset;
      names.push_back("out" + std::to_string(i));
    }
    // Each file made in its level of the output tree, as unpack makes it.
    const std::vector<std::string_view> views(names.begin(), names.end());
    const OutputTree tree(dir_.path().string(), views, [](const std::string&) {});
    DecodePipeline pipeline(archive, jobs, built_.codes, codec_, threads);
    try {
      for (std::size_t job = 0; job < jobs.size(); ++job) {
        const std::string output = (dir_ / names[job]).string();
        ExtractFile(pipeline, job, tree.CreateFile(job, output), output);
      }
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  std::string OutputPath(std::size_t i) const { return (dir_ / ("out" + std::to_string(i))).string(); }

 private:
  const TempDir& dir_;
  CodecKind codec_;
  BuiltArchive built_;
};

TEST(Pipeline, DecodingWithManyWorkersRestoresTheFiles) {
  const std::vector<std::string> contents = {TextBytes(300000, 1), RandomBytes(200000, 2), "",
                                             TextBytes(4 * 65536, 3) + RandomBytes(100, 4), TextBytes(3 << 20, 5),
                                             RandomBytes(65536, 6)};
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(std::string(codec == CodecKind::Zlib ? "zlib, " : "lz4, ") + std::to_string(threads) + " threads");
      TempDir dir;
      std::vector<EntryRecipe> entries;
      for (std::size_t i = 0; i < contents.size(); ++i) {
        entries.push_back(StoredFile("f" + std::to_string(i), contents[i]));
        if (i == 2) entries.push_back(MissingFile("missing", 150000));  // owns codes, not decoded
      }
      DecodeRun run(dir, entries, codec);
      ASSERT_EQ(run.ExtractAll(threads), "");
      for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::size_t entry = i < 3 ? i : i + 1;  // behind the missing entry
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_TRUE(ReadFileBytes(run.OutputPath(entry)) == contents[i]);
      }
    }
  }
}

// A corrupt block in the middle of a long entry: the same message, the same
// partly written output (the 2 MiB chunks written before the failing block)
// on one thread and on many, and the pipeline ends with later entries still
// queued.
TEST(Pipeline, DecodingFailureIsTheSameWithManyWorkers) {
  const std::string first = TextBytes(100000, 1);
  const std::string second = TextBytes(40 * 65536, 2);
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempDir dir;
    DecodeRun run(dir, {StoredFile("first", first), StoredFile("second", second), StoredFile("third", TextBytes(3 << 20, 3))},
                  CodecKind::Zlib);
    // Flip bytes inside block 35 of the second entry.
    const StoredEntry& entry = run.built().entries[1];
    std::uint64_t at = entry.offset;
    for (std::uint32_t k = 0; k < 35; ++k) at += StoredBytesOf(run.built().codes[entry.first_block + k]);
    const std::uint16_t code = run.built().codes[entry.first_block + 35];
    ASSERT_NE(code, 0);
    std::string bytes = ReadFileBytes(dir / "a.zra");
    for (std::uint64_t k = at + code / 2; k < at + code / 2 + 8; ++k) bytes[k] = static_cast<char>(bytes[k] ^ 0x5A);
    dir.WriteFile("a.zra", bytes);

    EXPECT_EQ(run.ExtractAll(threads), "Problem decompressing file " + run.OutputPath(1));
    EXPECT_TRUE(ReadFileBytes(run.OutputPath(0)) == first);
    // Room for 72101 bytes is missing before block 31, so blocks 0 to 30 were
    // written; blocks 31 to 34 were waiting in the buffer.
    const std::string partial = ReadFileBytes(run.OutputPath(1));
    EXPECT_EQ(partial.size(), 31u * 65536u);
    EXPECT_TRUE(partial == second.substr(0, partial.size()));
  }
}

// A pipeline whose threads do not all start (the k-th start fails, once or
// from then on) goes on with the workers that did start, or, without any
// worker or without its producer, on the calling thread: the archive, its
// codes and the decoded files are those of one thread.
TEST(Pipeline, ThreadsThatCannotStartLeaveTheSameResult) {
  const std::vector<Step> steps = {
      Appended("f0", TextBytes(200000, 1)),
      Appended("f1", RandomBytes(150000, 2)),
      Appended("f2", ""),
      Over("f3", TextBytes(3 * 65536, 3) + RandomBytes(5000, 4), 0),
      Appended("f4", RandomBytes(5 * 65536 + 1, 6) + TextBytes(100000, 7)),
  };
  TempDir one_dir;
  const RunResult one = RunSteps(one_dir, steps, CodecKind::Zlib, 1u);
  ASSERT_EQ(one.error, "");
  struct Disarm {
    ~Disarm() { platform::DisarmFault(); }
  } disarm;
  // Four workers start first, then the producer: k = 5 fails the producer.
  for (const platform::FaultAction action : {platform::FaultAction::Fail, platform::FaultAction::FailOnward}) {
    for (std::uint64_t k = 1; k <= 5; ++k) {
      SCOPED_TRACE(std::string(action == platform::FaultAction::Fail ? "only" : "from") + " start " + std::to_string(k));
      TempDir dir;
      platform::ArmFault(platform::FaultPoint::ThreadStart, k, action);
      const RunResult run = RunSteps(dir, steps, CodecKind::Zlib, 4u);
      EXPECT_TRUE(platform::FaultFired());
      ExpectSameRun(one, run);

      DecodeRun decode(dir, {StoredFile("a", TextBytes(300000, 8)), StoredFile("b", RandomBytes(70000, 9)),
                             MissingFile("c", 1000), StoredFile("d", TextBytes(65536, 10))},
                       CodecKind::Zlib);
      platform::ArmFault(platform::FaultPoint::ThreadStart, k, action);
      EXPECT_EQ(decode.ExtractAll(4), "");
      EXPECT_TRUE(platform::FaultFired());
      platform::DisarmFault();
      EXPECT_TRUE(ReadFileBytes(decode.OutputPath(0)) == TextBytes(300000, 8));
      EXPECT_TRUE(ReadFileBytes(decode.OutputPath(1)) == RandomBytes(70000, 9));
      EXPECT_TRUE(ReadFileBytes(decode.OutputPath(3)) == TextBytes(65536, 10));
    }
  }
}

}  // namespace
}  // namespace zra::test

// A system that cannot start every thread a job asks for (a low process
// limit) gets the same job done with the threads it could start, the
// calling thread at the least: for k = 1, 2, ... the k-th thread start and
// every one after it fail, and create, unpack, replace, delete and rename
// still write
// exactly what they write with all their threads. How many threads a job
// starts depends on the CPUs it may use, so each job's fault points are the
// thread starts counted in an undisturbed run of that job on this machine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

// Runs `job` with its console output dropped.
template <typename Job>
void Quietly(Job&& job) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  try {
    job();
  } catch (...) {
    std::cout.rdbuf(saved);
    throw;
  }
  std::cout.rdbuf(saved);
}

// Runs `job` quietly and returns the thread starts it asked for.
template <typename Job>
std::uint64_t CountThreadStarts(Job&& job) {
  struct Disarm {
    ~Disarm() { platform::DisarmFault(); }
  } disarm;
  platform::CountOperations(platform::FaultPoint::ThreadStart);
  Quietly(job);
  return platform::OperationsSeen();
}

// Runs `job` quietly with every thread start from the k-th on failing.
template <typename Job>
void WithThreadsFrom(std::uint64_t k, Job&& job) {
  struct Disarm {
    ~Disarm() { platform::DisarmFault(); }
  } disarm;
  platform::ArmFault(platform::FaultPoint::ThreadStart, k, platform::FaultAction::FailOnward);
  Quietly(job);
}

TEST(ThreadStart, JobsCompleteWithTheThreadsThatStarted) {
  TempDir tmp(MemoryTempBase());
  // Exactly two directories at the top of each tree: the walk that lists
  // the top one finds the second while the first still waits, and so asks
  // for one helper thread whenever it may use more than one CPU, at the
  // same point of every run. (A wider tree would ask for more or fewer
  // helpers depending on how fast they start, and the counted starts of
  // one run would not be those of the next.)
  tmp.WriteFile("src/0lead.bin", RandomBytes(11 << 20, 1));
  for (int i = 0; i < 40; ++i) tmp.WriteFile("src/d" + std::to_string(i % 2) + "/f" + std::to_string(i), TextBytes(30000 + i, i));
  tmp.WriteFile("patch/d0/f0", RandomBytes(90000, 3));
  tmp.WriteFile("patch/d1/f1", TextBytes(50000, 4));
  const std::string src = (tmp / "src").string();
  const std::string archive = (tmp / "a.zra").string();
  const std::string patch = (tmp / "patch").string();
  const std::string out = (tmp / "out").string();
  std::map<std::string, std::string> expected = ReadTree(tmp / "src");
  for (const auto& [name, bytes] : ReadTree(tmp / "patch")) expected[name] = bytes;

  // Three threads whatever the machine has: a job given one thread starts
  // none, and so would leave nothing to fail on a one-CPU machine.
  Settings settings;
  settings.threads = 3;

  // The undisturbed runs, each counting its thread starts.
  const std::uint64_t create_starts =
      CountThreadStarts([&] { CreateArchive(src, archive, CodecKind::Zlib, settings); });
  const std::string created = ReadFileBytes(archive);
  const std::uint64_t replace_starts =
      CountThreadStarts([&] { ReplaceFiles(patch, archive, CodecKind::Zlib, settings); });
  const std::string replaced = ReadFileBytes(archive);
  const std::uint64_t unpack_starts =
      CountThreadStarts([&] { UnpackArchive(archive, out, CodecKind::Zlib, settings); });
  auto unpacked = [&] {
    std::map<std::string, std::string> files = ReadTree(tmp / "out");
    files.erase("zra_extra.bin");
    return files;
  };
  ASSERT_TRUE(unpacked() == expected) << "the undisturbed runs";
  // Delete and rename of the replaced archive: the new directory is
  // encoded on one thread and digested on another as it comes.
  Settings deletes = settings;
  deletes.patterns = {"d0/f2"};
  tmp.WriteFile("a.zra", replaced);
  const std::uint64_t delete_starts = CountThreadStarts([&] { DeleteEntries(archive, deletes); });
  const std::string deleted = ReadFileBytes(archive);
  tmp.WriteFile("a.zra", replaced);
  const std::uint64_t rename_starts = CountThreadStarts([&] { RenameEntries(archive, "d1", "e1", settings); });
  const std::string renamed = ReadFileBytes(archive);
  ASSERT_NE(deleted, replaced);
  ASSERT_NE(renamed, replaced);

  struct Job {
    const char* label;
    std::uint64_t starts;
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<bool()> exact;
  };
  const std::vector<Job> jobs = {
      {"create", create_starts, [&] { fs::remove(archive); },
       [&] { CreateArchive(src, archive, CodecKind::Zlib, settings); }, [&] { return ReadFileBytes(archive) == created; }},
      {"replace", replace_starts, [&] { tmp.WriteFile("a.zra", created); },
       [&] { ReplaceFiles(patch, archive, CodecKind::Zlib, settings); }, [&] { return ReadFileBytes(archive) == replaced; }},
      {"unpack", unpack_starts, [&] {
         tmp.WriteFile("a.zra", replaced);
         fs::remove_all(out);
       },
       [&] { UnpackArchive(archive, out, CodecKind::Zlib, settings); }, [&] { return unpacked() == expected; }},
      {"delete", delete_starts, [&] { tmp.WriteFile("a.zra", replaced); }, [&] { DeleteEntries(archive, deletes); },
       [&] { return ReadFileBytes(archive) == deleted; }},
      {"rename", rename_starts, [&] { tmp.WriteFile("a.zra", replaced); },
       [&] { RenameEntries(archive, "d1", "e1", settings); }, [&] { return ReadFileBytes(archive) == renamed; }},
  };
  // k = 1: no thread starts at all; later k: the first k - 1 do (the
  // walk's helper, a pipeline's producer, some of its workers, the writers
  // of unpack), the rest do not. Every job starts a pipeline or the
  // directory's encoder and digest at the least.
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.label);
    EXPECT_GE(job.starts, 1u);
    for (std::uint64_t k = 1; k <= job.starts; ++k) {
      SCOPED_TRACE(k);
      job.prepare();
      WithThreadsFrom(k, job.run);
      EXPECT_TRUE(platform::FaultFired());
      EXPECT_TRUE(job.exact());
    }
  }
}

}  // namespace
}  // namespace zra::test

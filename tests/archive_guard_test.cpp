// What settles an archive's leftovers and keeps its runs apart, run in this
// process with the file layer's test seam:
//   - a create over an archive whose replace was interrupted, ended (as by
//     a kill or a power cut) at every write, sync, truncation and rename:
//     the next run finds the old archive restored or the new one whole,
//     never the new one with the old one's journal applied;
//   - a create that renames its archive over the path between a run's open
//     and its lock: the run notices and takes the file the path names;
//   - the commit point of a replace: what fails at or after it is reported
//     as it is (a warning and the new content, or the doubt about a power
//     loss), and nothing before it is reported as done;
//   - a temporary file that a running create holds is never taken for one
//     that a stopped create left.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/codec.hpp"
#include "archive/journal.hpp"
#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultAction;
using platform::FaultPoint;

// Takes what the jobs print, for a look at it afterwards.
class CapturedConsole {
 public:
  CapturedConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~CapturedConsole() { std::cout.rdbuf(saved_); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::vector<std::string> Lines() const { return SplitLines(sink_.str()); }

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};


Files ReadTree(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  files.erase("zra_extra.bin");
  return files;
}

// Names beside the archive that begin with its name: a journal or a
// temporary file left behind shows here (the undo history is the archive's
// own, and is looked at where it matters).
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("data.zra", 0) == 0 && name != "data.zra" && name != "data.zra-undo") names.push_back(name);
  }
  return names;
}

const char* PointName(FaultPoint point) {
  switch (point) {
    case FaultPoint::Write: return "write";
    case FaultPoint::Sync: return "sync";
    case FaultPoint::Truncate: return "truncate";
    case FaultPoint::Rename: return "rename";
    default: return "?";
  }
}

// Leaves the archive at `archive` as a replace leaves it that was cut off
// after its journal was complete: the saved ranges overwritten, the file
// grown.
void InterruptReplace(const fs::path& archive) {
  std::string bytes = ReadFileBytes(archive);
  const std::vector<ByteRange> ranges = {{0, 300}, {1000, 5000}, {bytes.size() - 16, 16}};
  {
    platform::File in(archive.string(), platform::OpenMode::Read);
    platform::File journal(archive.string() + "-journal", platform::OpenMode::CreateNew);
    ASSERT_TRUE(in.IsOpen() && journal.IsOpen());
    WriteJournal(journal, in, bytes.size(), NormalizeRanges(ranges, bytes.size()));
    journal.Close();
  }
  for (const ByteRange& range : ranges) {
    for (std::uint64_t i = range.offset; i < range.offset + range.length; ++i) bytes[i] ^= 0x5A;
  }
  WriteBytes(archive, bytes + std::string(70000, 'B'));
}

TEST(CreateAllOrNothingOverAJournal, EndedAnywhereTheNextRunFindsTheOldArchiveRestoredOrTheNewOne) {
  TempDir tmp(MemoryTempBase());
  const Files old_tree = {{"a.txt", TextBytes(150000, 1)}, {"b.bin", RandomBytes(90000, 2)}};
  const Files new_tree = {{"n.txt", TextBytes(200000, 3)}, {"m/o.bin", RandomBytes(120000, 4)}};
  WriteTree(tmp / "old", old_tree);
  WriteTree(tmp / "new", new_tree);
  const fs::path archive = tmp / "data.zra";
  std::string old_bytes;
  std::string new_bytes;
  {
    CapturedConsole quiet;
    CreateArchive((tmp / "new").string(), archive.string(), CodecKind::Zlib);
    new_bytes = ReadFileBytes(archive);
    CreateArchive((tmp / "old").string(), archive.string(), CodecKind::Zlib);
    old_bytes = ReadFileBytes(archive);
  }
  InterruptReplace(archive);
  const std::string interrupted = ReadFileBytes(archive);
  const std::string journal = ReadFileBytes(tmp / "data.zra-journal");

  std::uint64_t restored = 0;
  std::uint64_t created = 0;
  for (const FaultPoint point : {FaultPoint::Write, FaultPoint::Sync, FaultPoint::Truncate, FaultPoint::Rename}) {
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(PointName(point)) + " " + std::to_string(k));
      for (const std::string& name : Leftovers(tmp.path())) fs::remove(tmp / name);
      WriteBytes(archive, interrupted);
      WriteBytes(tmp / "data.zra-journal", journal);
      std::cout.flush();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::cout.rdbuf(nullptr);
        platform::ArmFault(point, k, FaultAction::Exit);
        try {
          CreateArchive((tmp / "new").string(), archive.string(), CodecKind::Zlib);
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) {
        // Got through: the new archive alone.
        ASSERT_TRUE(ReadFileBytes(archive) == new_bytes);
        ASSERT_TRUE(Leftovers(tmp.path()).empty());
        break;
      }
      ASSERT_EQ(WEXITSTATUS(status), platform::kFaultExitStatus);
      fs::remove_all(tmp / "out");
      const ToolRun next = RunTool({"-u", "data.zra", "out"}, tmp.path());
      ASSERT_EQ(next.exit_status, 0) << next.out;
      ASSERT_TRUE(Leftovers(tmp.path()).empty());
      const std::string bytes = ReadFileBytes(archive);
      if (bytes == new_bytes) {
        ASSERT_TRUE(ReadTree(tmp / "out") == new_tree);
        ++created;
      } else {
        ASSERT_TRUE(bytes == old_bytes) << "neither the old archive nor the new one";
        ASSERT_TRUE(ReadTree(tmp / "out") == old_tree);
        ++restored;
      }
    }
  }
  EXPECT_GT(restored, 0u);
  EXPECT_GT(created, 0u);
}

// An archive with a capacity table (a first replace has run), its sources
// and a patch, so that a replace on it is short.
struct ReplaceFixture {
  TempDir tmp{MemoryTempBase()};
  Files tree = {{"0lead.bin", RandomBytes(11 << 20, 1)}, {"a.txt", TextBytes(100000, 2)}, {"b.txt", TextBytes(5000, 3)}};
  Files patch = {{"a.txt", TextBytes(200000, 4)}};
  std::string old_bytes;  // before the replace under test
  std::string new_bytes;  // after it

  fs::path Archive() const { return tmp / "data.zra"; }
  std::string Patch() const { return (tmp / "patch").string(); }

  ReplaceFixture() {
    WriteTree(tmp / "src", tree);
    WriteTree(tmp / "first", {{"b.txt", TextBytes(6000, 5)}});
    WriteTree(tmp / "patch", patch);
    CapturedConsole quiet;
    CreateArchive((tmp / "src").string(), Archive().string(), CodecKind::Zlib);
    ReplaceFiles((tmp / "first").string(), Archive().string(), CodecKind::Zlib);
    old_bytes = ReadFileBytes(Archive());
    ReplaceFiles(Patch(), Archive().string(), CodecKind::Zlib);
    new_bytes = ReadFileBytes(Archive());
    WriteBytes(Archive(), old_bytes);
  }
};

TEST(LockRace, ACreateBetweenARunsOpenAndItsLockIsNoticed) {
  ReplaceFixture r;
  const std::string replaced_old = r.new_bytes;
  // The archive another create puts in its place, and what the replace
  // makes of that one.
  WriteTree(r.tmp / "src2", {{"0lead.bin", RandomBytes(11 << 20, 6)}, {"a.txt", TextBytes(90000, 7)}});
  std::string renamed;
  std::string renamed_replaced;
  {
    CapturedConsole quiet;
    CreateArchive((r.tmp / "src2").string(), (r.tmp / "other.zra").string(), CodecKind::Zlib);
    renamed = ReadFileBytes(r.tmp / "other.zra");
    ReplaceFiles(r.Patch(), (r.tmp / "other.zra").string(), CodecKind::Zlib);
    renamed_replaced = ReadFileBytes(r.tmp / "other.zra");
  }
  ASSERT_NE(renamed_replaced, replaced_old);

  struct Case {
    const char* label;
    void (*run)(const ReplaceFixture& r);
    bool writes;
  };
  for (const Case& c :
       {Case{"replace", [](const ReplaceFixture& r) { ReplaceFiles(r.Patch(), r.Archive().string(), CodecKind::Zlib); },
             true},
        Case{"unpack",
             [](const ReplaceFixture& r) {
               UnpackArchive(r.Archive().string(), (r.tmp / "out").string(), CodecKind::Zlib);
             },
             false}}) {
    SCOPED_TRACE(c.label);
    WriteBytes(r.Archive(), r.old_bytes);
    WriteBytes(r.tmp / "other.zra", renamed);
    fs::remove_all(r.tmp / "out");
    // The file that the run opens first stays reachable by a second name.
    fs::remove(r.tmp / "first-file");
    fs::create_hard_link(r.Archive(), r.tmp / "first-file");
    int calls = 0;
    platform::SetLockedHook([&](const std::string& path) {
      if (path != r.Archive().string() || calls++ != 0) return;
      ASSERT_EQ(std::rename((r.tmp / "other.zra").c_str(), r.Archive().c_str()), 0);
    });
    {
      CapturedConsole quiet;
      c.run(r);
    }
    platform::SetLockedHook(nullptr);
    // Opened and locked once more: the lock is on the file the run used.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(ReadFileBytes(r.tmp / "first-file") == r.old_bytes) << "the file no longer at the path was written";
    if (c.writes) {
      EXPECT_TRUE(ReadFileBytes(r.Archive()) == renamed_replaced);
    } else {
      EXPECT_EQ(ReadTree(r.tmp / "out").count("0lead.bin"), 1u);
      EXPECT_TRUE(ReadTree(r.tmp / "out").at("0lead.bin") == RandomBytes(11 << 20, 6));
    }
  }
}

// Runs the replace with the seam armed; returns its error, if any.
std::optional<std::string> RunArmed(const ReplaceFixture& r, FaultPoint point, std::uint64_t k, FaultAction action,
                                    std::vector<std::string>& lines) {
  CapturedConsole console;
  platform::ArmFault(point, k, action);
  std::optional<std::string> error;
  try {
    ReplaceFiles(r.Patch(), r.Archive().string(), CodecKind::Zlib);
  } catch (const std::runtime_error& failure) {
    error = failure.what();
  }
  platform::DisarmFault();
  lines = console.Lines();
  return error;
}

TEST(CommitPoint, WhatFailsAtOrAfterItIsReportedAsItIs) {
  ReplaceFixture r;
  const fs::path history = r.tmp / "data.zra-undo";
  // The syncs of a replace, counted from its last: the void journal, the
  // directory of the new undo history, the history, the archive. The void
  // mark is the run's last write.
  std::uint64_t syncs = 0;
  for (std::uint64_t k = 1;; ++k) {
    std::vector<std::string> lines;
    WriteBytes(r.Archive(), r.old_bytes);
    fs::remove(history);
    RunArmed(r, FaultPoint::Sync, k, FaultAction::Fail, lines);
    if (!platform::FaultFired()) break;
    syncs = k;
  }
  ASSERT_GE(syncs, 4u);
  std::uint64_t writes = 0;
  {
    CapturedConsole quiet;
    WriteBytes(r.Archive(), r.old_bytes);
    fs::remove(history);
    platform::CountOperations(FaultPoint::Write);
    ReplaceFiles(r.Patch(), r.Archive().string(), CodecKind::Zlib);
    writes = platform::OperationsSeen();
    platform::DisarmFault();
  }
  ASSERT_GE(writes, 1u);
  const std::string journal = (r.tmp / "data.zra-journal").string();
  struct Case {
    const char* label;
    FaultPoint point;
    std::uint64_t k;
    FaultAction action;
    std::optional<std::string> error;  // nothing: the run completes
    std::optional<std::string> warning;
    bool new_content;
  };
  for (const Case& c : std::vector<Case>{
           {"the archive's sync fails", FaultPoint::Sync, syncs - 3, FaultAction::Fail,
            "Cannot sync file \"" + r.Archive().string() + "\": Input/output error; the archive is unchanged",
            std::nullopt, false},
           // The edit's step is not durable: the edit is rolled back.
           {"the undo history's sync fails", FaultPoint::Sync, syncs - 2, FaultAction::Fail,
            "Cannot sync file \"" + history.string() + "\": Input/output error; the archive is unchanged",
            std::nullopt, false},
           {"the sync of the new history's directory fails", FaultPoint::Sync, syncs - 1, FaultAction::Fail,
            "Cannot sync the directory of \"" + history.string() + "\"; the archive is unchanged", std::nullopt,
            false},
           {"marking the journal void fails", FaultPoint::Write, writes, FaultAction::Fail,
            "Cannot write to file \"" + journal + "\": Input/output error; the archive is unchanged", std::nullopt,
            false},
           // Removing it and syncing the directory makes it void as durably.
           {"the void journal's sync fails", FaultPoint::Sync, syncs, FaultAction::Fail, std::nullopt,
            std::nullopt, true},
           {"that sync and the directory's after its removal fail", FaultPoint::Sync, syncs,
            FaultAction::FailOnward,
            "Cannot sync file \"" + journal +
                "\": Input/output error, nor its directory after removing it; the archive holds the new content, but "
                "after a power loss the next run may restore the old one",
            std::nullopt, true},
       }) {
    SCOPED_TRACE(c.label);
    WriteBytes(r.Archive(), r.old_bytes);
    fs::remove(history);
    std::vector<std::string> lines;
    const std::optional<std::string> error = RunArmed(r, c.point, c.k, c.action, lines);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(ReadFileBytes(r.Archive()) == (c.new_content ? r.new_bytes : r.old_bytes));
    EXPECT_TRUE(Leftovers(r.tmp.path()).empty());
    // A step is recorded exactly when the edit holds.
    EXPECT_EQ(fs::exists(history), c.new_content);
    ASSERT_FALSE(lines.empty());
    if (!error) {
      EXPECT_EQ(lines.back(), "Done!");
      // A warning stands before the summary.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2].rfind("Replaced ", 0), 0u) << lines[lines.size() - 2];
      const bool warned = lines.size() >= 3 && lines[lines.size() - 3].rfind("Warning: ", 0) == 0;
      EXPECT_EQ(warned ? std::optional<std::string>(lines[lines.size() - 3]) : std::nullopt, c.warning);
    }
  }
}

TEST(StaleTemporary, OneThatARunningCreateHoldsIsLeftAlone) {
  TempDir tmp;
  WriteTree(tmp / "src", {{"a.txt", TextBytes(3000, 1)}});
  const fs::path archive = tmp / "data.zra";
  {
    CapturedConsole quiet;
    CreateArchive((tmp / "src").string(), archive.string(), CodecKind::Zlib);
  }
  // A create at work: its temporary file, locked since it was made.
  std::string running_path;
  platform::File running = platform::File::CreateTemporaryBeside(archive.string(), running_path);
  ASSERT_TRUE(running.IsOpen());
  WriteBytes(tmp / "data.zra.tmp0stale00", "left by a create that was stopped");
  std::vector<std::string> lines;
  {
    CapturedConsole console;
    UnpackArchive(archive.string(), (tmp / "out").string(), CodecKind::Zlib);
    lines = console.Lines();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Removed \"" + (tmp / "data.zra.tmp0stale00").string() +
                          "\": the unfinished archive of an interrupted create");
  EXPECT_FALSE(fs::exists(tmp / "data.zra.tmp0stale00"));
  EXPECT_TRUE(fs::exists(running_path));
}

}  // namespace
}  // namespace zra::test

// Replace, add, delete, rename, undo, compact and create leave the old
// archive or the new one, whatever stops them, and the undo history agrees
// with the archive left: an edit's step is there exactly when the edit
// holds, the steps an undo takes back are gone exactly when the archive is
// taken back. Each loop runs the job in this process with the file layer's test
// seam armed at the k-th write, sync, truncation or rename, for k = 1, 2, ...
// until the job gets through without meeting the fault:
//   - an I/O error there: the job fails, and the archive is byte for byte
//     what it was (length included), with no journal or temporary file;
//   - an interrupt there: the same, with "Interrupted";
//   - the process ending there (a child that exits on the spot, like a
//     kill or a power cut): a fresh run of the built tool puts the archive
//     back, saying so first, and it is byte for byte what it was.
// A run that gets through leaves exactly the archive an undisturbed run
// writes.
//
// The plain build visits every fault point. The sanitizer builds, many
// times slower, look there for faults of memory and threads that the error
// paths show, not for a point that the plain build would miss: they visit
// the first eight of each kind (a replace syncs only a few times) and every
// fourth one after them, and still run until a run meets no fault.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/quiet_console.hpp"

#include "archive/byte_source.hpp"
#include "archive/codec.hpp"
#include "archive/undo_history.hpp"
#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultAction;
using platform::FaultPoint;


#ifdef ZRA_SANITIZED_TESTS
constexpr std::uint64_t kFaultPointStep = 4;
#else
constexpr std::uint64_t kFaultPointStep = 1;
#endif

// The fault point that a loop visits after the k-th.
std::uint64_t NextFaultPoint(std::uint64_t k) { return k < 8 ? k + 1 : k + kFaultPointStep; }

const char* PointName(FaultPoint point) {
  switch (point) {
    case FaultPoint::Write: return "write";
    case FaultPoint::Sync: return "sync";
    case FaultPoint::Truncate: return "truncate";
    case FaultPoint::Rename: return "rename";
    case FaultPoint::List: return "list";
    case FaultPoint::ThreadStart: return "thread start";
  }
  return "?";
}



// Every regular file below `root`, by relative name.
Files ReadTree(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

// What is in the archive's directory besides the archive itself and its
// undo history: any journal or temporary file left behind shows here.
std::vector<std::string> Leftovers(const fs::path& dir, const std::string& archive_name) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(archive_name, 0) == 0 && name != archive_name && name != archive_name + "-undo") {
      names.push_back(name);
    }
  }
  return names;
}

// The tree of the fixture archive: three leading files of 3.5 MiB of
// stored data each (a first replace moves them to make room), then files
// of both kinds of blocks.
Files OldTree() {
  return {{"0lead1.bin", RandomBytes(3670016, 1)},
          {"0lead2.bin", RandomBytes(3670016, 2)},
          {"0lead3.bin", RandomBytes(3670016, 3)},
          {"a.txt", TextBytes(200000, 4)},
          {"b.bin", RandomBytes(100000, 5)},
          {"c/d.txt", TextBytes(70000, 6)},
          {"e.txt", TextBytes(3000, 7)},
          {"f.bin", RandomBytes(140000, 8)}};
}

// Patches of a first replace (bootstrap): one that grows and moves, one
// that shrinks and one of the same size in place, and a moved leading file.
Files FirstPatch() {
  return {{"a.txt", RandomBytes(300000, 14)},
          {"b.bin", RandomBytes(60000, 15)},
          {"c/d.txt", TextBytes(70000, 16)},
          {"0lead2.bin", RandomBytes(1000000, 17)}};
}

// Patches of a later replace: the file moved before fits its spare room,
// others move and add capacity pairs, one becomes empty, one shrinks.
Files LaterPatch() {
  return {{"a.txt", RandomBytes(360000, 24)},
          {"b.bin", RandomBytes(90000, 25)},
          {"e.txt", RandomBytes(80000, 27)},
          {"f.bin", ""},
          {"c/d.txt", TextBytes(1000, 26)}};
}

// New files that an add puts among the old ones: before, among and behind
// them, one of them empty.
Files NewFiles() {
  return {{"0new.txt", TextBytes(40000, 31)}, {"c/new.bin", RandomBytes(70000, 32)}, {"zz.txt", ""}};
}

Files Updated(Files tree, const Files& patch) {
  for (const auto& [name, bytes] : patch) tree[name] = bytes;
  return tree;
}

// The job a scenario runs: each loop runs every job the same way. Undo
// takes back the scenario's edit, made and recorded before; UndoAll every
// edit since the archive was created.
enum class Job { Replace, Add, Compact, Delete, Rename, Undo, UndoAll };

// What delete takes out, and the folder rename gives a name long enough to
// grow the directory past the first stored data of a created archive.
const std::vector<std::string> kDeletePatterns = {"b.bin", "c"};
const std::string kRenamedFolder = std::string(120, 'r') + "/" + std::string(120, 's');

// The tree once delete or rename has run on `tree`.
Files Edited(Job job, Files tree) {
  if (job == Job::Delete) {
    tree.erase("b.bin");
    tree.erase("c/d.txt");
  }
  if (job == Job::Rename) {
    tree[kRenamedFolder + "/d.txt"] = tree.at("c/d.txt");
    tree.erase("c/d.txt");
  }
  return tree;
}

struct Scenario {
  const char* label;
  CodecKind codec;
  bool later;  // a later run: the fixture has been replaced once (always for a compact)
  Job job = Job::Replace;
  // The archive holds a capacity table and its data begins right behind
  // its directory: an add must move the lowest data to the end first.
  bool no_room = false;
  // A later run whose one file keeps its block count and is written in
  // place: the directory changes only in that entry's record and codes.
  bool same_blocks = false;
};
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.label; }

std::vector<std::string> CodecArgs(CodecKind codec) {
  return codec == CodecKind::Lz4 ? std::vector<std::string>{"-l"} : std::vector<std::string>{};
}

class ReplaceAllOrNothing : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& scenario = GetParam();
    WriteTree(tmp_ / "old", OldTree());
    if (scenario.no_room) {
      ArchiveRecipe recipe{.codec = scenario.codec};
      for (const auto& [name, bytes] : OldTree()) recipe.entries.push_back(StoredFile(name, bytes));
      EntryRecipe table = StoredFile("zra_extra.bin", TableImage({.zero_filler = true}));
      table.raw = true;
      recipe.entries.push_back(table);
      WriteArchive(Archive(), recipe);
    }
    {
      QuietConsole quiet;
      if (!scenario.no_room) CreateArchive((tmp_ / "old").string(), Archive().string(), scenario.codec);
      created_bytes_ = ReadFileBytes(Archive());
      old_tree_ = OldTree();
      if (scenario.later) {
        WriteTree(tmp_ / "first", FirstPatch());
        ReplaceFiles((tmp_ / "first").string(), Archive().string(), scenario.codec);
        old_tree_ = Updated(old_tree_, FirstPatch());
      }
    }
    Files patch = scenario.same_blocks ? Files{{"a.txt", RandomBytes(300000, 34)}}
                  : scenario.later     ? LaterPatch()
                                       : FirstPatch();
    if (scenario.job == Job::Add) patch = Updated(patch, NewFiles());
    const bool edits = scenario.job == Job::Delete || scenario.job == Job::Rename;
    if (scenario.job == Job::Compact || edits) patch.clear();
    WriteTree(tmp_ / "patch", patch);
    new_tree_ = edits ? Edited(scenario.job, old_tree_) : Updated(old_tree_, patch);
    std::string taken_back_to;
    if (TakesBack()) {
      taken_back_to = GetParam().job == Job::UndoAll ? created_bytes_ : ReadFileBytes(Archive());
      QuietConsole quiet;
      ReplaceFiles(Patch(), Archive().string(), scenario.codec);
      new_tree_ = GetParam().job == Job::UndoAll ? OldTree() : old_tree_;
      old_tree_ = Updated(old_tree_, patch);
    }
    old_bytes_ = ReadFileBytes(Archive());
    if (fs::exists(History())) old_history_ = ReadFileBytes(History());
    ASSERT_TRUE(StepsNow());
    old_steps_ = *StepsNow();
    {
      QuietConsole quiet;
      RunJob();
    }
    new_bytes_ = ReadFileBytes(Archive());
    ASSERT_NE(old_bytes_, new_bytes_);
    if (TakesBack()) {
      ASSERT_TRUE(new_bytes_ == taken_back_to) << "taken back byte for byte";
    }
    ASSERT_TRUE(StepsNow());
    new_steps_ = *StepsNow();
    switch (GetParam().job) {
      case Job::Replace:
      case Job::Add:
      case Job::Delete:
      case Job::Rename: ASSERT_EQ(new_steps_, old_steps_ + 1); break;
      case Job::Undo: ASSERT_EQ(new_steps_ + 1, old_steps_); break;
      case Job::UndoAll:
      case Job::Compact: ASSERT_FALSE(fs::exists(History())); break;
    }
    if (scenario.no_room) {
      const StoredArchive grown = ParseArchive(new_bytes_);
      ASSERT_EQ(grown.directory.NameOf(0), "0lead1.bin");
      ASSERT_GE(grown.directory.entries[0].offset, old_bytes_.size() - 16) << "the lowest data moved to the end";
    }
    ASSERT_TRUE(Unpacked() == new_tree_) << "the undisturbed run";
    ASSERT_TRUE(Leftovers(tmp_.path(), "data.zra").empty());
  }

  void RunJob() {
    switch (GetParam().job) {
      case Job::Replace: ReplaceFiles(Patch(), Archive().string(), GetParam().codec); break;
      case Job::Add: AddFiles(Patch(), Archive().string(), GetParam().codec); break;
      case Job::Compact: CompactArchive(Archive().string(), "", GetParam().codec); break;
      case Job::Undo: TakeBackEdits(Archive().string(), 1); break;
      case Job::UndoAll: TakeBackEdits(Archive().string(), 0); break;
      case Job::Delete: {
        Settings settings;
        settings.patterns = kDeletePatterns;
        DeleteEntries(Archive().string(), settings);
        break;
      }
      case Job::Rename: RenameEntries(Archive().string(), "c", kRenamedFolder); break;
    }
  }
  bool TakesBack() const { return GetParam().job == Job::Undo || GetParam().job == Job::UndoAll; }

  // How many steps of the undo history apply to the archive as it is, as
  // the next run finds them; nothing when the history is damaged or does
  // not apply.
  std::optional<std::size_t> StepsNow() const {
    if (!fs::exists(History())) return 0;
    platform::File history(History().string(), platform::OpenMode::Read);
    platform::File archive(Archive().string(), platform::OpenMode::Read);
    const UndoHistory read = ReadUndoHistory(history);
    if (read.damaged != 0) return std::nullopt;
    FileBytes bytes(archive);
    const std::optional<UndoHistory> applies = StepsThatApply(history, read, bytes);
    if (!applies) return std::nullopt;
    return applies->steps.size();
  }

  // The history agrees with the archive: the old steps with the old
  // archive, the new ones with the new. A compact stopped after its rename
  // may leave the old history, which no longer applies and is removed by
  // the next edit.
  void ExpectHistoryAgrees(bool is_new) const {
    const std::optional<std::size_t> steps = StepsNow();
    if (is_new && GetParam().job == Job::Compact && !steps) return;
    ASSERT_TRUE(steps) << "the history does not apply to the archive";
    EXPECT_EQ(*steps, is_new ? new_steps_ : old_steps_);
  }
  // Compact writes a new archive and renames it over the old one: no
  // journal; a temporary file that a stopped run left is removed by the
  // next, and a failure after the rename says the new archive is in place.
  bool Renames() const { return GetParam().job == Job::Compact; }

  fs::path Archive() const { return tmp_ / "data.zra"; }
  std::string Patch() const { return (tmp_ / "patch").string(); }
  fs::path Journal() const { return tmp_ / "data.zra-journal"; }
  fs::path History() const { return tmp_ / "data.zra-undo"; }
  void Restore() const {
    WriteBytes(Archive(), old_bytes_);
    if (old_history_) {
      WriteBytes(History(), *old_history_);
    } else {
      fs::remove(History());
    }
  }

  // The archive's files as the built tool unpacks them; the zra_extra.bin
  // the tool keeps inside is left out.
  Files Unpacked() {
    fs::remove_all(tmp_ / "out");
    std::vector<std::string> args = CodecArgs(GetParam().codec);
    args.insert(args.end(), {"-u", "data.zra", "out"});
    last_unpack_ = RunTool(args, tmp_.path());
    EXPECT_EQ(last_unpack_.exit_status, 0) << last_unpack_.out;
    Files files = ReadTree(tmp_ / "out");
    files.erase("zra_extra.bin");
    return files;
  }

  // Runs the replace once with the seam armed; returns the error it failed
  // with, or nothing when it completed.
  std::optional<std::string> RunArmed(FaultPoint point, std::uint64_t k, FaultAction action) {
    QuietConsole quiet;
    platform::ArmFault(point, k, action);
    std::optional<std::string> error;
    try {
      RunJob();
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    platform::DisarmFault();
    return error;
  }

  // Runs the I/O-error or interrupt loop at every operation of `point`.
  void FailEveryOperation(FaultPoint point, FaultAction action) {
    std::uint64_t failed_runs = 0;
    for (std::uint64_t k = 1;; k = NextFaultPoint(k)) {
      SCOPED_TRACE(std::string(PointName(point)) + " " + std::to_string(k));
      Restore();
      const std::optional<std::string> error = RunArmed(point, k, action);
      ASSERT_TRUE(Leftovers(tmp_.path(), "data.zra").empty());
      if (!platform::FaultFired()) {
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(ReadFileBytes(Archive()) == new_bytes_) << "a run that met no fault";
        ExpectHistoryAgrees(true);
        break;
      }
      if (!error) {
        // Only a fault after the run's commit point lets it complete.
        ASSERT_TRUE(ReadFileBytes(Archive()) == new_bytes_) << "a run that reported success";
        ExpectHistoryAgrees(true);
        continue;
      }
      ++failed_runs;
      if (action == FaultAction::Interrupt) {
        ASSERT_EQ(*error, Renames() ? "Interrupted" : "Interrupted; the archive is unchanged");
      } else {
        ASSERT_EQ(error->find("could not be put back"), std::string::npos) << *error;
      }
      // Only a failure after the rename leaves the new archive, and says so.
      const bool in_place = Renames() && error->find("the new archive is in place") != std::string::npos;
      ASSERT_TRUE(ReadFileBytes(Archive()) == (in_place ? new_bytes_ : old_bytes_)) << "after: " << *error;
      ExpectHistoryAgrees(in_place);
      // A run put back leaves the history as it found it, byte for byte.
      if (!in_place && old_history_) {
        EXPECT_TRUE(ReadFileBytes(History()) == *old_history_);
      }
    }
    // A run truncates nothing unless it puts the archive back: a replace
    // marks its journal void in place.
    if (point != FaultPoint::Rename && point != FaultPoint::Truncate) {
      EXPECT_GT(failed_runs, 0u);
    }
  }

  TempDir tmp_{MemoryTempBase()};
  Files old_tree_;
  Files new_tree_;
  std::string created_bytes_;
  std::string old_bytes_;
  std::string new_bytes_;
  std::optional<std::string> old_history_;
  std::size_t old_steps_ = 0;
  std::size_t new_steps_ = 0;
  ToolRun last_unpack_;
};

TEST_P(ReplaceAllOrNothing, AnIoErrorAtAnyWriteSyncTruncateOrRenameLeavesTheOldArchive) {
  for (const FaultPoint point : {FaultPoint::Write, FaultPoint::Sync, FaultPoint::Truncate, FaultPoint::Rename}) {
    FailEveryOperation(point, FaultAction::Fail);
  }
}

TEST_P(ReplaceAllOrNothing, AnInterruptAtAnyWriteLeavesTheOldArchive) {
  FailEveryOperation(FaultPoint::Write, FaultAction::Interrupt);
}

TEST_P(ReplaceAllOrNothing, AProcessEndedAtAnyWriteOrSyncIsRestoredByTheNextRun) {
  // What the next run says first when there was something to settle.
  const std::string restored = Renames() ? "Removed \"" : "Restored \"data.zra\" from an interrupted replace.";
  const auto settles = [&](const std::string& line) { return line.rfind(restored, 0) == 0; };
  for (const FaultPoint point : {FaultPoint::Write, FaultPoint::Sync, FaultPoint::Truncate}) {
    std::uint64_t restores = 0;
    std::uint64_t ended = 0;
    for (std::uint64_t k = 1;; k = NextFaultPoint(k)) {
      SCOPED_TRACE(std::string(PointName(point)) + " " + std::to_string(k));
      Restore();
      std::cout.flush();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::cout.rdbuf(nullptr);
        platform::ArmFault(point, k, FaultAction::Exit);
        try {
          RunJob();
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) {
        ASSERT_TRUE(ReadFileBytes(Archive()) == new_bytes_);
        ASSERT_TRUE(Leftovers(tmp_.path(), "data.zra").empty());
        break;
      }
      ASSERT_EQ(WEXITSTATUS(status), platform::kFaultExitStatus);
      ++ended;
      const bool journal_left = Renames() ? !Leftovers(tmp_.path(), "data.zra").empty() : fs::exists(Journal());
      const Files unpacked = Unpacked();
      const std::vector<std::string> lines = SplitLines(last_unpack_.out);
      ASSERT_FALSE(lines.empty());
      // The line comes only when there was something to put back, and before
      // anything else.
      if (settles(lines[0])) ++restores;
      if (!journal_left) {
        ASSERT_FALSE(settles(lines[0])) << lines[0];
      }
      ASSERT_TRUE(Leftovers(tmp_.path(), "data.zra").empty());
      const std::string bytes = ReadFileBytes(Archive());
      if (bytes == new_bytes_ && point != FaultPoint::Write) {
        // Ended after the run's commit point: every write was done.
        ASSERT_TRUE(unpacked == new_tree_);
        ExpectHistoryAgrees(true);
        continue;
      }
      ASSERT_TRUE(bytes == old_bytes_) << "ended before the commit point";
      ASSERT_TRUE(unpacked == old_tree_);
      ExpectHistoryAgrees(false);
    }
    // Nor does a run end at a truncate of its own.
    if (ended > 0 && point != FaultPoint::Truncate) {
      EXPECT_GT(restores, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ReplaceAllOrNothing,
                         ::testing::Values(Scenario{"FirstZlib", CodecKind::Zlib, false},
                                           Scenario{"FirstLz4", CodecKind::Lz4, false},
                                           Scenario{"LaterZlib", CodecKind::Zlib, true},
                                           Scenario{"LaterLz4", CodecKind::Lz4, true},
                                           Scenario{"LaterInPlaceZlib", CodecKind::Zlib, true, Job::Replace, false, true},
                                           Scenario{"AddFirstZlib", CodecKind::Zlib, false, Job::Add},
                                           Scenario{"AddFirstLz4", CodecKind::Lz4, false, Job::Add},
                                           Scenario{"AddLaterZlib", CodecKind::Zlib, true, Job::Add},
                                           Scenario{"AddLaterLz4", CodecKind::Lz4, true, Job::Add},
                                           Scenario{"AddGrowingZlib", CodecKind::Zlib, false, Job::Add, true},
                                           Scenario{"UndoZlib", CodecKind::Zlib, true, Job::Undo},
                                           Scenario{"UndoLz4", CodecKind::Lz4, true, Job::Undo},
                                           Scenario{"UndoFirstZlib", CodecKind::Zlib, false, Job::Undo},
                                           Scenario{"UndoAllLz4", CodecKind::Lz4, true, Job::UndoAll},
                                           Scenario{"DeleteFirstZlib", CodecKind::Zlib, false, Job::Delete},
                                           Scenario{"DeleteLaterLz4", CodecKind::Lz4, true, Job::Delete},
                                           Scenario{"RenameFirstLz4", CodecKind::Lz4, false, Job::Rename},
                                           Scenario{"RenameLaterZlib", CodecKind::Zlib, true, Job::Rename},
                                           Scenario{"RenameGrowingZlib", CodecKind::Zlib, false, Job::Rename, true},
                                           Scenario{"CompactZlib", CodecKind::Zlib, true, Job::Compact},
                                           Scenario{"CompactLz4", CodecKind::Lz4, true, Job::Compact}),
                         [](const auto& info) { return std::string(info.param.label); });

// Create over an existing archive: a failure or an interrupt at any point
// leaves the old archive, its permission bits and no temporary file.
class CreateAllOrNothing : public ::testing::TestWithParam<Scenario> {};

TEST_P(CreateAllOrNothing, AFailureOrInterruptAnywhereLeavesTheOldArchive) {
  TempDir tmp(MemoryTempBase());
  WriteTree(tmp / "src", {{"a.txt", TextBytes(300000, 1)}, {"b.bin", RandomBytes(200000, 2)}, {"c/e.txt", ""}});
  const std::string old_bytes = "an older archive";
  const fs::path archive = tmp / "data.zra";
  std::string new_bytes;
  {
    QuietConsole quiet;
    CreateArchive((tmp / "src").string(), archive.string(), GetParam().codec);
    new_bytes = ReadFileBytes(archive);
  }
  struct Case {
    FaultPoint point;
    FaultAction action;
  };
  for (const Case c : {Case{FaultPoint::Write, FaultAction::Fail}, Case{FaultPoint::Sync, FaultAction::Fail},
                       Case{FaultPoint::Rename, FaultAction::Fail}, Case{FaultPoint::Write, FaultAction::Interrupt}}) {
    std::uint64_t failed_runs = 0;
    for (std::uint64_t k = 1;; k = NextFaultPoint(k)) {
      SCOPED_TRACE(std::string(PointName(c.point)) + " " + std::to_string(k) +
                   (c.action == FaultAction::Interrupt ? " interrupt" : ""));
      WriteBytes(archive, old_bytes);
      fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
      std::optional<std::string> error;
      {
        QuietConsole quiet;
        platform::ArmFault(c.point, k, c.action);
        try {
          CreateArchive((tmp / "src").string(), archive.string(), GetParam().codec);
        } catch (const std::runtime_error& failure) {
          error = failure.what();
        }
        platform::DisarmFault();
      }
      ASSERT_TRUE(Leftovers(tmp.path(), "data.zra").empty());
      EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      if (error) {
        ++failed_runs;
        if (c.action == FaultAction::Interrupt) {
          EXPECT_EQ(*error, "Interrupted");
        }
        // Only a failure after the rename leaves the new archive, and says so.
        const bool in_place = error->find("the new archive is in place") != std::string::npos;
        ASSERT_EQ(ReadFileBytes(archive), in_place ? new_bytes : old_bytes) << *error;
        continue;
      }
      ASSERT_EQ(ReadFileBytes(archive), new_bytes);
      if (!platform::FaultFired()) break;
    }
    EXPECT_GT(failed_runs, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CreateAllOrNothing,
                         ::testing::Values(Scenario{"Zlib", CodecKind::Zlib, false},
                                           Scenario{"Lz4", CodecKind::Lz4, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test

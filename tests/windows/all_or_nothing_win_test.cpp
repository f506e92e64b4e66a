// The Windows build's replace, add, delete, rename, undo, compact and create
// leave the old archive or the new one (and the undo history as the run
// found it, or with the run's step): in this process, with the file layer's seam making the k-th write,
// sync or truncation fail or arrive with an interrupt, for k = 1, 2, ...
// until the run gets through. A failed run leaves the archive byte for byte
// as it was, with no journal or temporary file; one that gets through
// leaves exactly what an undisturbed run writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/quiet_console.hpp"
#include "win_temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultAction;
using platform::FaultPoint;
using Files = std::map<std::string, std::string>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void WriteTree(const std::string& root, const Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories(fs::path(root + "\\" + name).parent_path());
    WriteAll(root + "\\" + name, bytes);
  }
}

// Anything beside the archive and its undo history whose name begins with
// the archive's.
bool OnlyTheArchive(const std::string& dir) {
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("data.zra", 0) == 0 && name != "data.zra" && name != "data.zra-undo") return false;
  }
  return true;
}

struct Codec {
  const char* label;
  CodecKind kind;
};

class WinAllOrNothing : public ::testing::TestWithParam<Codec> {};

// A first replace (11 MiB of leading data moved, the table added) and a
// later one, with patches that move, shrink and stay in place; then an add
// of new files, a delete, a rename of a folder, the undo of that rename,
// and a compact, which renames a new archive over the old.
TEST_P(WinAllOrNothing, ReplaceAddAndCompactLeaveTheOldArchiveOrTheNewOne) {
  const CodecKind codec = GetParam().kind;
  zra::testing::WinTempDir tmp;
  const std::string dir = tmp.Path();
  const std::string archive = dir + "\\data.zra";
  const std::string history = archive + "-undo";
  WriteTree(dir + "\\src", {{"0lead1.bin", RandomBytes(6 << 20, 1)},
                            {"0lead2.bin", RandomBytes(5 << 20, 2)},
                            {"a.txt", TextBytes(200000, 3)},
                            {"b.bin", RandomBytes(100000, 4)},
                            {"c\\d.txt", TextBytes(3000, 5)}});
  WriteTree(dir + "\\first", {{"a.txt", RandomBytes(300000, 6)}, {"b.bin", RandomBytes(50000, 7)}});
  WriteTree(dir + "\\later", {{"a.txt", RandomBytes(350000, 8)}, {"c\\d.txt", RandomBytes(90000, 9)}});
  WriteTree(dir + "\\add", {{"0new.txt", TextBytes(40000, 10)}, {"c\\new.bin", RandomBytes(70000, 11)}});
  enum class Job { Replace, Add, Delete, Rename, Undo, Compact };
  Settings deletes;
  deletes.patterns = {"b.bin", "c\\new.bin"};
  struct Step {
    const char* source;
    Job job;
  };
  {
    QuietConsole quiet;
    CreateArchive(dir + "\\src", archive, codec);
  }
  for (const Step step : {Step{"first", Job::Replace}, Step{"later", Job::Replace}, Step{"add", Job::Add},
                          Step{"", Job::Delete}, Step{"", Job::Rename}, Step{"", Job::Undo}, Step{"", Job::Compact}}) {
    SCOPED_TRACE(std::string(step.source) + " " + std::to_string(static_cast<int>(step.job)));
    const std::string source = dir + "\\" + step.source;
    const auto run = [&] {
      switch (step.job) {
        case Job::Replace: ReplaceFiles(source, archive, codec); break;
        case Job::Add: AddFiles(source, archive, codec); break;
        case Job::Undo: TakeBackEdits(archive, 1); break;
        case Job::Delete: DeleteEntries(archive, deletes); break;
        case Job::Rename: RenameEntries(archive, "c", "renamed\\" + std::string(200, 'n')); break;
        case Job::Compact: CompactArchive(archive, "", codec); break;
      }
    };
    const std::optional<std::string> old_history =
        fs::exists(history) ? std::optional<std::string>(ReadAll(history)) : std::nullopt;
    const auto restore = [&](const std::string& bytes, const std::optional<std::string>& steps) {
      WriteAll(archive, bytes);
      if (steps) {
        WriteAll(history, *steps);
      } else {
        fs::remove(history);
      }
    };
    // A compact truncates nothing, and renames its new archive into place.
    const bool renames = step.job == Job::Compact;
    const std::string old_bytes = ReadAll(archive);
    {
      QuietConsole quiet;
      run();
    }
    const std::string new_bytes = ReadAll(archive);
    ASSERT_NE(old_bytes, new_bytes);
    const std::optional<std::string> new_history =
        fs::exists(history) ? std::optional<std::string>(ReadAll(history)) : std::nullopt;
    ASSERT_EQ(new_history.has_value(), step.job != Job::Compact) << "an edit records its step";
    for (const auto& [point, action] : {std::pair{FaultPoint::Write, FaultAction::Fail},
                                        std::pair{FaultPoint::Sync, FaultAction::Fail},
                                        std::pair{renames ? FaultPoint::Rename : FaultPoint::Truncate, FaultAction::Fail},
                                        std::pair{FaultPoint::Write, FaultAction::Interrupt}}) {
      std::uint64_t failed = 0;
      for (std::uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        restore(old_bytes, old_history);
        std::optional<std::string> error;
        {
          QuietConsole quiet;
          platform::ArmFault(point, k, action);
          try {
            run();
          } catch (const std::runtime_error& e) {
            error = e.what();
          }
          platform::DisarmFault();
        }
        ASSERT_TRUE(OnlyTheArchive(dir));
        if (error) {
          ++failed;
          if (action == FaultAction::Interrupt) {
            ASSERT_EQ(*error, renames ? "Interrupted" : "Interrupted; the archive is unchanged");
          }
          // Only a failure after the rename leaves the new archive, and says so.
          const bool in_place = renames && error->find("the new archive is in place") != std::string::npos;
          ASSERT_TRUE(ReadAll(archive) == (in_place ? new_bytes : old_bytes)) << *error;
          // A run put back leaves the history as it found it.
          if (!in_place) {
            ASSERT_EQ(fs::exists(history), old_history.has_value()) << *error;
            if (old_history) ASSERT_TRUE(ReadAll(history) == *old_history) << *error;
          }
          continue;
        }
        ASSERT_TRUE(ReadAll(archive) == new_bytes);
        ASSERT_EQ(fs::exists(history), new_history.has_value());
        if (!platform::FaultFired()) break;
      }
      // A replace or an add truncates only when it puts the archive back;
      // an undo cuts the archive as it takes the edit back.
      if (point == FaultPoint::Truncate && step.job != Job::Undo) {
        EXPECT_EQ(failed, 0u);
      } else {
        EXPECT_GT(failed, 0u);
      }
    }
    restore(new_bytes, new_history);
  }
}

TEST_P(WinAllOrNothing, CreateLeavesTheOldArchiveOrTheNewOne) {
  const CodecKind codec = GetParam().kind;
  zra::testing::WinTempDir tmp;
  const std::string dir = tmp.Path();
  const std::string archive = dir + "\\data.zra";
  WriteTree(dir + "\\src", {{"a.txt", TextBytes(300000, 1)}, {"b.bin", RandomBytes(200000, 2)}});
  {
    QuietConsole quiet;
    CreateArchive(dir + "\\src", archive, codec);
  }
  const std::string new_bytes = ReadAll(archive);
  for (const auto& [point, action] : {std::pair{FaultPoint::Write, FaultAction::Fail},
                                      std::pair{FaultPoint::Sync, FaultAction::Fail},
                                      std::pair{FaultPoint::Rename, FaultAction::Fail},
                                      std::pair{FaultPoint::Write, FaultAction::Interrupt}}) {
    std::uint64_t failed = 0;
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE(k);
      WriteAll(archive, "the old archive");
      std::optional<std::string> error;
      {
        QuietConsole quiet;
        platform::ArmFault(point, k, action);
        try {
          CreateArchive(dir + "\\src", archive, codec);
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        platform::DisarmFault();
      }
      ASSERT_TRUE(OnlyTheArchive(dir));
      if (error) {
        ++failed;
        // Only a failure after the rename leaves the new archive, and says so.
        const bool in_place = error->find("the new archive is in place") != std::string::npos;
        ASSERT_TRUE(ReadAll(archive) == (in_place ? new_bytes : std::string("the old archive"))) << *error;
        continue;
      }
      ASSERT_TRUE(ReadAll(archive) == new_bytes);
      if (!platform::FaultFired()) break;
    }
    EXPECT_GT(failed, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, WinAllOrNothing,
                         ::testing::Values(Codec{"Zlib", CodecKind::Zlib}, Codec{"Lz4", CodecKind::Lz4}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test

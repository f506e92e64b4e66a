// The writer threads of unpack: each file is created new or not at all, and
// every task comes back exactly once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fs/file_writers.hpp"
#include "fs/output_tree.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

using Outcome = std::optional<platform::NewFileResult>;
using platform::NewFileResult;

std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Collects the results of `submitted` tasks; each id once.
std::map<std::size_t, Outcome> CollectAll(FileWriters& writers, std::size_t submitted) {
  std::map<std::size_t, Outcome> outcomes;
  for (std::size_t collected = 0; collected < submitted;) {
    for (const FileWriteResult& result : writers.Collect(true)) {
      EXPECT_TRUE(outcomes.emplace(result.id, result.outcome).second) << "id " << result.id << " came back twice";
      ++collected;
    }
  }
  return outcomes;
}

// An output tree made in `directory` for `stored`, which it keeps the views
// of: the levels the writers' files are made in.
class Tree {
 public:
  Tree(const std::filesystem::path& directory, std::vector<std::string> stored)
      : directory_(directory.string()), stored_(std::move(stored)), views_(stored_.begin(), stored_.end()),
        tree_(directory_, views_, [](const std::string&) {}) {}

  // The task `id` that writes `bytes` to the file of the name `index`.
  FileWrite Task(std::size_t id, std::size_t index, const std::vector<std::uint8_t>& bytes) const {
    return {id, directory_ + "/" + stored_[index], bytes, &tree_, index};
  }

 private:
  std::string directory_;
  std::vector<std::string> stored_;
  std::vector<std::string_view> views_;
  OutputTree tree_;
};

TEST(FileWriters, CreatesOnlyNewFilesAndLeavesWhatIsThere) {
  TempDir dir;
  dir.WriteFile("old.txt", "there before");
  const Tree tree(dir.path(), {"new.txt", "old.txt", "missing/x.txt", "empty.bin"});
  // A level gone after the tree made it: nothing can be created there.
  std::filesystem::remove(dir / "missing");
  const std::vector<std::uint8_t> fresh = BytesOf("fresh"), empty, other = BytesOf("other");
  FileWriters writers(3);
  writers.Submit(tree.Task(0, 0, fresh));
  writers.Submit(tree.Task(1, 1, other));
  writers.Submit(tree.Task(2, 2, other));
  writers.Submit(tree.Task(3, 3, empty));
  writers.Submit(tree.Task(4, 0, other));  // the name a task before it made

  const std::map<std::size_t, Outcome> outcomes = CollectAll(writers, 5);
  EXPECT_EQ(outcomes.at(1), NewFileResult::AlreadyExists);
  EXPECT_EQ(outcomes.at(2), NewFileResult::CreateFailed);
  EXPECT_EQ(outcomes.at(3), NewFileResult::Written);
  // Tasks 0 and 4 race for one name: exactly one creates it, with its bytes.
  ASSERT_NE(outcomes.at(0), outcomes.at(4));
  const bool first_won = outcomes.at(0) == NewFileResult::Written;
  EXPECT_EQ(outcomes.at(first_won ? 4 : 0), NewFileResult::AlreadyExists);
  EXPECT_EQ(ReadFileBytes(dir / "new.txt"), first_won ? "fresh" : "other");
  EXPECT_EQ(ReadFileBytes(dir / "old.txt"), "there before");
  EXPECT_EQ(ReadFileBytes(dir / "empty.bin"), "");
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"empty.bin", "new.txt", "old.txt"}));
}

// The files of one directory are written one after another in the order
// queued, on one thread at a time: of two tasks for one name the first
// always makes the file. Files of other directories meanwhile go to the
// other threads and are all written.
TEST(FileWriters, TasksOfOneDirectoryRunInTheOrderQueued) {
  TempDir dir;
  constexpr int kDirectories = 6;
  constexpr int kNames = 60;
  std::vector<std::string> stored;
  for (int n = 0; n < kNames; ++n) {
    for (int d = 0; d < kDirectories; ++d) stored.push_back("d" + std::to_string(d) + "/f" + std::to_string(n));
  }
  const Tree tree(dir.path(), stored);
  const std::vector<std::uint8_t> first = BytesOf("first"), second = BytesOf("second");
  FileWriters writers(4);
  std::vector<FileWrite> tasks;
  std::size_t id = 0;
  for (int n = 0; n < kNames; ++n) {
    for (int d = 0; d < kDirectories; ++d) {
      const std::size_t index = static_cast<std::size_t>(n * kDirectories + d);
      tasks.push_back(tree.Task(id++, index, first));
      tasks.push_back(tree.Task(id++, index, second));
    }
    // In batches, as unpack hands them over, and one at a time.
    if (n % 2 == 0) {
      writers.Submit(std::exchange(tasks, {}));
    } else {
      for (FileWrite& task : std::exchange(tasks, {})) writers.Submit(std::move(task));
    }
  }
  const std::map<std::size_t, Outcome> outcomes = CollectAll(writers, id);
  for (std::size_t i = 0; i < id; i += 2) {
    ASSERT_EQ(outcomes.at(i), NewFileResult::Written) << "task " << i;
    ASSERT_EQ(outcomes.at(i + 1), NewFileResult::AlreadyExists) << "task " << i + 1;
  }
  for (int d = 0; d < kDirectories; ++d) {
    for (int n = 0; n < kNames; ++n) {
      ASSERT_EQ(ReadFileBytes(dir / ("d" + std::to_string(d)) / ("f" + std::to_string(n))), "first");
    }
  }
}

// Stopping while tasks are queued: each comes back once, as written (and
// then on disk in full) or not started (and then not on disk at all).
TEST(FileWriters, StopReturnsEveryTaskOnceAndStartsNoMore) {
  TempDir dir;
  constexpr std::size_t kTasks = 2000;
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < kTasks; ++i) stored.push_back("f" + std::to_string(i));
  const Tree tree(dir.path(), stored);
  const std::vector<std::uint8_t> bytes(20000, 'b');
  FileWriters writers(4);
  for (std::size_t i = 0; i < kTasks; ++i) writers.Submit(tree.Task(i, i, bytes));
  std::map<std::size_t, Outcome> outcomes;
  for (const FileWriteResult& result : writers.Collect(true)) outcomes.emplace(result.id, result.outcome);
  for (const FileWriteResult& result : writers.Stop()) {
    EXPECT_TRUE(outcomes.emplace(result.id, result.outcome).second) << "id " << result.id << " came back twice";
  }
  ASSERT_EQ(outcomes.size(), kTasks);

  std::set<std::string> written;
  for (const auto& [id, outcome] : outcomes) {
    ASSERT_TRUE(outcome == NewFileResult::Written || outcome == std::nullopt) << "id " << id;
    if (outcome == NewFileResult::Written) written.insert("f" + std::to_string(id));
  }
  EXPECT_EQ(dir.Listing(), written);
  for (const std::string& name : written) ASSERT_EQ(ReadFileBytes(dir / name).size(), bytes.size()) << name;
}

// A task that writes its own file is handed the file made new in its level
// and its writing runs on the writer: the file holds what it wrote. One
// that meets a file there is not run; one whose writing throws leaves no
// file behind.
TEST(FileWriters, WritingTasksGetTheirFileNewAndLeaveNothingWhenTheyFail) {
  TempDir dir;
  dir.WriteFile("out/d/old.bin", "there before");
  const std::vector<std::string> stored = {"d/a.bin", "d/b.bin", "d/old.bin", "d/c.bin"};
  const std::vector<std::string_view> names(stored.begin(), stored.end());
  const std::string out = (dir / "out").string();
  const OutputTree tree(out, names, [](const std::string&) {});
  const auto task = [&](std::size_t index, std::function<void(platform::File)> write) {
    return FileWrite{index, out + "/" + stored[index], {}, &tree, index, std::move(write), 3};
  };
  std::atomic<int> ran = 0;
  const auto writes = [&](std::string text) {
    return [&ran, text](platform::File output) {
      ++ran;
      for (const char c : text) output.Write(&c, 1);
      output.Close();
    };
  };
  FileWriters writers(3);
  writers.Submit({task(0, writes("abc")), task(1, writes("de")), task(2, writes("new")),
                  task(3, [&](platform::File output) {
                    output.Write("xy", 2);
                    throw std::runtime_error("cut short");
                  })});
  const std::map<std::size_t, Outcome> outcomes = CollectAll(writers, 4);
  EXPECT_EQ(outcomes.at(0), NewFileResult::Written);
  EXPECT_EQ(outcomes.at(1), NewFileResult::Written);
  EXPECT_EQ(outcomes.at(2), NewFileResult::AlreadyExists);
  EXPECT_EQ(outcomes.at(3), NewFileResult::WriteFailed);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(ReadFileBytes(dir / "out/d/a.bin"), "abc");
  EXPECT_EQ(ReadFileBytes(dir / "out/d/b.bin"), "de");
  EXPECT_EQ(ReadFileBytes(dir / "out/d/old.bin"), "there before");
  std::set<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(dir / "out/d")) left.insert(item.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"a.bin", "b.bin", "old.bin"}));
}

// Writing tasks of one directory are not queued behind each other: each of
// two waits (up to a few seconds) for the other to have started.
TEST(FileWriters, WritingTasksOfOneDirectoryRunSideBySide) {
  TempDir dir;
  const std::vector<std::string> stored = {"d/a.bin", "d/b.bin"};
  const std::vector<std::string_view> names(stored.begin(), stored.end());
  const std::string out = (dir / "out").string();
  const OutputTree tree(out, names, [](const std::string&) {});
  std::atomic<int> started = 0;
  std::atomic<int> saw_other = 0;
  const auto write = [&](platform::File output) {
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (started.load() == 2) ++saw_other;
    output.Close();
  };
  FileWriters writers(2);
  writers.Submit({FileWrite{0, out + "/d/a.bin", {}, &tree, 0, write, 1 << 20},
                  FileWrite{1, out + "/d/b.bin", {}, &tree, 1, write, 1 << 20}});
  const std::map<std::size_t, Outcome> outcomes = CollectAll(writers, 2);
  EXPECT_EQ(outcomes.at(0), NewFileResult::Written);
  EXPECT_EQ(outcomes.at(1), NewFileResult::Written);
  EXPECT_EQ(saw_other.load(), 2);
}

// A file handed over in pieces: the writer writes each as it comes, up to
// the end; one given up part-way fails and leaves no file. The handing side
// waits for room in Collect, which the writer's taking of a piece wakes.
TEST(FileWriters, PiecesHandedOverAreWrittenAndAFileGivenUpIsRemoved) {
  TempDir dir;
  const std::vector<std::string> stored = {"whole.bin", "given-up.bin"};
  const std::vector<std::string_view> names(stored.begin(), stored.end());
  const std::string out = (dir / "out").string();
  const OutputTree tree(out, names, [](const std::string&) {});
  FileWriters writers(2);
  const auto task = [&](std::size_t index, const std::shared_ptr<PieceQueue>& pieces) {
    return FileWrite{index, out + "/" + stored[index], {}, &tree, index,
                     [pieces](platform::File output) {
                       pieces->WriteTo(output);
                       output.Close();
                     },
                     1000};
  };
  const auto whole = std::make_shared<PieceQueue>(writers, 10);
  const auto given_up = std::make_shared<PieceQueue>(writers, 10);
  writers.Submit({task(0, whole), task(1, given_up)});
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string piece = std::to_string(i) + "-" + std::string(i % 7, 'x') + ";";
    expected += piece;
    whole->Put(BytesOf(piece));
    // At most the window waits: the writer's taking makes room.
    while (!whole->HasRoom()) writers.Collect(true);
  }
  whole->End();
  given_up->Put(BytesOf("part"));
  given_up->Abandon();
  const std::map<std::size_t, Outcome> outcomes = CollectAll(writers, 2);
  EXPECT_EQ(outcomes.at(0), NewFileResult::Written);
  EXPECT_EQ(outcomes.at(1), NewFileResult::WriteFailed);
  EXPECT_EQ(ReadFileBytes(dir / "out/whole.bin"), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/given-up.bin"));
}

}  // namespace
}  // namespace zra::test

// A few threads that write whole output files at once, each created new.
//
// Creating many small files one after another is bound by the file system's
// per-file cost, not by the bytes; several threads creating files in
// different directories overlap that cost. Every file is created
// exclusively, so a writer never touches a file that existed before or that
// another task made: such a task comes back as AlreadyExists and the caller
// decides what the one-writer order would have done. No level after a
// task's base is followed when it is a link (see platform/no_follow.hpp).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"

namespace zra {

class OutputTree;

// One file to write. The caller keeps the bytes alive until the task's
// result is returned.
struct FileWrite {
  std::size_t id = 0;  // the caller's name for the task
  std::string path;
  std::span<const std::uint8_t> bytes;
  // Characters of `path` that name a directory the file may be reached
  // through even when it is a link; no level after them may be one.
  // 0: the file's own directory, so that only the file's level is refused.
  std::size_t base_length = 0;
  // When given, the file is made in the level `tree` keeps for its name
  // `index` (OutputTree::WriteNewFile) and `path` only names it.
  const OutputTree* tree = nullptr;
  std::size_t index = 0;
};

struct FileWriteResult {
  std::size_t id = 0;
  // What writing the file did (Link: a level between the base and the file
  // is a link, nothing made); nothing when the task was not started.
  std::optional<platform::NewFileResult> outcome;
};

class FileWriters {
 public:
  explicit FileWriters(unsigned threads);
  // Stops the threads; tasks not started are dropped.
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // Threads that started; none when the system could start none.
  std::size_t ThreadCount() const { return threads_.size(); }
  // Queues a task. Tasks start in the order queued, on whichever thread is free.
  void Submit(FileWrite task);
  // Queues several at once, waking each thread at most once for them.
  void Submit(std::vector<FileWrite> tasks);
  // Results of the tasks finished since the last call, in the order they
  // finished. With `wait`, blocks until there is at least one (there must
  // be a task outstanding).
  std::vector<FileWriteResult> Collect(bool wait);
  // Lets the running tasks finish, starts no others, and returns every
  // outstanding result: finished ones, then NotStarted for the rest. No task may be queued afterwards.
  std::vector<FileWriteResult> Stop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::deque<FileWrite> queue_;
  std::vector<FileWriteResult> finished_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zra

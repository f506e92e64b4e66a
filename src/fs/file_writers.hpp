// A few threads that write whole output files at once, each created new.
// A task gives the file's bytes, or a function that writes the file piece
// by piece once it is made (a large file, decoded by the writer itself or
// handed over in pieces through a PieceQueue).
//
// Creating many small files one after another is bound by the file system's
// per-file cost, not by the bytes; several threads creating files in
// different directories overlap that cost, while threads creating files in
// one directory take turns at its lock (and spin on it, taking CPU from
// the others). So the files of one directory go to one thread at a time:
// a directory's tasks go to the thread that has tasks of it still to do,
// and a directory no thread has goes to the one with the least to do. A
// file written piece by piece is mostly writing, not creating: it goes to
// the thread with the least to do whatever its directory, so that large
// files of one directory are written side by side. What a thread has to
// do is weighed in bytes, each file counting for the cost of its creation
// besides.
//
// Every file is created exclusively, so a writer never touches a file that
// existed before or that another task made: such a task comes back as
// AlreadyExists and the caller decides what the one-writer order would
// have done. Every file is made in the level the output tree keeps for its
// name, so no link below the output directory is followed (OutputTree).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.hpp"
#include "platform/threads.hpp"

namespace zra {

class OutputTree;

// One file to write: the name `index` of `tree`, made in the level the
// tree keeps for it (OutputTree::WriteNewFile). The caller keeps the bytes
// and the tree alive until the task's result is returned.
struct FileWrite {
  std::size_t id = 0;  // the caller's name for the task
  std::string path;    // the file as messages show it
  std::span<const std::uint8_t> bytes;
  const OutputTree* tree = nullptr;
  std::size_t index = 0;
  // When given, the file is made new in its level
  // (OutputTree::CreateNewFile) and handed, open, to `write`, which writes
  // and closes it on the writer's thread: a file too large to be held
  // whole. `bytes` is then not used. Whatever `write` throws makes the task
  // WriteFailed, with the file it made removed again.
  std::function<void(platform::File output)> write = nullptr;
  // The size of the file `write` writes: how much work the task is.
  std::uint64_t write_size = 0;
};

struct FileWriteResult {
  std::size_t id = 0;
  // What writing the file did (Link: its level can no longer be reached
  // without following a link, nothing made); nothing when the task was not
  // started.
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
  std::size_t ThreadCount() const { return lanes_.size(); }
  // Queues a task. Tasks of one directory start in the order queued, one
  // after another on one thread.
  void Submit(FileWrite task);
  // Queues several at once, waking each thread at most once for them.
  void Submit(std::vector<FileWrite> tasks);
  // Results of the tasks finished since the last call, in the order they
  // finished. With `wait`, blocks until there is at least one (there must
  // be a task outstanding) or a writer has taken a piece of a PieceQueue.
  std::vector<FileWriteResult> Collect(bool wait);
  // Wakes a Collect that waits (a piece was taken: there is room again).
  void Nudge();
  // Lets the running tasks finish, starts no others, and returns every
  // outstanding result: finished ones, then NotStarted for the rest. No task may be queued afterwards.
  std::vector<FileWriteResult> Stop();

 private:
  struct Queued {
    FileWrite task;
    std::size_t key = 0;  // the tree's level of the name, or kNoDirectory
    std::uint64_t weight = 0;
  };
  // The key of a task that goes to a thread whatever its directory.
  static constexpr std::size_t kNoDirectory = ~std::size_t{0};
  // One thread's tasks; `load` weighs those queued and the one it runs.
  struct Lane {
    std::deque<Queued> queue;
    std::uint64_t load = 0;
    std::condition_variable work_ready;
  };
  // A directory some thread has tasks of still to do.
  struct Owner {
    std::size_t lane = 0;
    std::size_t tasks = 0;
  };

  // Queues `task` on its directory's thread; called with the mutex held.
  // The lane it went to.
  std::size_t Place(FileWrite task);
  // The lane with the least to do; called with the mutex held.
  std::size_t LeastLoaded() const;
  // The loop of the thread of lane `index`. A failure that escapes it ends
  // the process: the caller would otherwise wait for its results for ever.
  void Work(std::size_t index) noexcept;
  // Writes one task's file on the calling writer thread.
  static platform::NewFileResult Write(const FileWrite& task);

  std::mutex mutex_;
  std::condition_variable result_ready_;
  std::unordered_map<std::size_t, Owner> owners_;
  std::vector<FileWriteResult> finished_;
  bool nudged_ = false;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;  // one per thread started
  platform::TaskGroup threads_;
};

// The bytes of one file that one thread hands over in pieces while a
// writer's task writes them (WriteTo as the task's writing): a file too
// large to be held whole, decoded by the thread that hands it over. At most
// `window` bytes wait; the writer that takes a piece wakes the handing
// thread's Collect (FileWriters::Nudge), which waits there for room.
class PieceQueue {
 public:
  PieceQueue(FileWriters& writers, std::size_t window) : writers_(writers), window_(window) {}

  // The handing thread's side: a piece, then the end; or giving up, after
  // which WriteTo fails and nothing more is written.
  void Put(std::vector<std::uint8_t> piece);
  void End();
  void Abandon();
  // Whether fewer than `window` bytes wait.
  bool HasRoom() const;

  // The writer's side: writes every piece to `output` until the end, or
  // throws once the writing was given up.
  void WriteTo(platform::File& output);

 private:
  FileWriters& writers_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable piece_ready_;
  std::deque<std::vector<std::uint8_t>> pieces_;
  std::size_t waiting_bytes_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
};

}  // namespace zra

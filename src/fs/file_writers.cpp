#include "fs/file_writers.hpp"

#include <algorithm>
#include <utility>

#include "fs/output_tree.hpp"

namespace zra {

FileWriters::FileWriters(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<Lane>());
  // Threads the system cannot start are done without, and so are their
  // lanes (each thread takes its lane under the lock).
  const unsigned started = threads_.StartUpTo(threads, [this](unsigned lane) { Work(lane); });
  std::lock_guard lock(mutex_);
  lanes_.resize(started);
}

FileWriters::~FileWriters() { Stop(); }

namespace {

// What creating one file costs a writer, in bytes written: on a local file
// system a thread writes about this much in the time it takes to create a
// file.
constexpr std::uint64_t kCreationWeight = 65536;

}  // namespace

std::size_t FileWriters::LeastLoaded() const {
  std::size_t least = 0;
  for (std::size_t i = 1; i < lanes_.size(); ++i) {
    if (lanes_[i]->load < lanes_[least]->load) least = i;
  }
  return least;
}

std::size_t FileWriters::Place(FileWrite task) {
  const std::uint64_t weight = kCreationWeight + (task.write ? task.write_size : task.bytes.size());
  std::size_t key = kNoDirectory;
  std::size_t chosen = 0;
  if (task.write) {
    chosen = LeastLoaded();
  } else {
    key = task.tree->LevelOf(task.index);
    auto [owner, fresh] = owners_.try_emplace(key);
    if (fresh) owner->second.lane = LeastLoaded();
    ++owner->second.tasks;
    chosen = owner->second.lane;
  }
  Lane& lane = *lanes_[chosen];
  lane.load += weight;
  lane.queue.push_back({std::move(task), key, weight});
  return chosen;
}

void FileWriters::Submit(FileWrite task) {
  if (lanes_.empty()) return;
  std::size_t lane = 0;
  {
    std::lock_guard lock(mutex_);
    lane = Place(std::move(task));
  }
  lanes_[lane]->work_ready.notify_one();
}

void FileWriters::Submit(std::vector<FileWrite> tasks) {
  if (tasks.empty() || lanes_.empty()) return;
  std::vector<bool> woken(lanes_.size(), false);
  {
    std::lock_guard lock(mutex_);
    for (FileWrite& task : tasks) woken[Place(std::move(task))] = true;
  }
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    if (woken[i]) lanes_[i]->work_ready.notify_one();
  }
}

std::vector<FileWriteResult> FileWriters::Collect(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) result_ready_.wait(lock, [this] { return !finished_.empty() || nudged_; });
  nudged_ = false;
  std::vector<FileWriteResult> results = std::exchange(finished_, {});
  return results;
}

void FileWriters::Nudge() {
  {
    std::lock_guard lock(mutex_);
    nudged_ = true;
  }
  result_ready_.notify_one();
}

std::vector<FileWriteResult> FileWriters::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (const std::unique_ptr<Lane>& lane : lanes_) lane->work_ready.notify_all();
  threads_.Join();
  std::vector<FileWriteResult> results = std::exchange(finished_, {});
  for (const std::unique_ptr<Lane>& lane : lanes_) {
    for (const Queued& queued : lane->queue) results.push_back({queued.task.id, std::nullopt});
    lane->queue.clear();
    lane->load = 0;
  }
  owners_.clear();
  return results;
}

platform::NewFileResult FileWriters::Write(const FileWrite& task) {
  if (!task.write) return task.tree->WriteNewFile(task.index, task.bytes);
  platform::NewFileResult made = platform::NewFileResult::CreateFailed;
  platform::File output = task.tree->CreateNewFile(task.index, task.path, made);
  if (made != platform::NewFileResult::Written) return made;
  try {
    task.write(std::move(output));
    return platform::NewFileResult::Written;
  } catch (...) {
    // Nothing of a file cut short is left: the caller writes it again in
    // its turn, or the run ends without it.
    platform::RemoveFile(task.path);
    return platform::NewFileResult::WriteFailed;
  }
}

void FileWriters::Work(std::size_t index) noexcept {
  // A task's result is handed in under the same lock that takes the next
  // task, and the caller is told of it once the lock is let go.
  std::unique_lock lock(mutex_);
  Lane& lane = *lanes_[index];
  bool told = true;  // the last result handed in was told of
  for (;;) {
    if (!told && (stopping_ || lane.queue.empty())) {
      // About to wait: the result is told of first.
      lock.unlock();
      result_ready_.notify_one();
      lock.lock();
      told = true;
    }
    lane.work_ready.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
    if (stopping_) return;
    const Queued queued = std::move(lane.queue.front());
    lane.queue.pop_front();
    lock.unlock();
    if (!told) {
      result_ready_.notify_one();
      told = true;
    }
    const FileWriteResult result{queued.task.id, Write(queued.task)};
    lock.lock();
    finished_.push_back(result);
    told = false;
    lane.load -= queued.weight;
    if (queued.key != kNoDirectory) {
      const auto owner = owners_.find(queued.key);
      if (--owner->second.tasks == 0) owners_.erase(owner);
    }
  }
}

namespace {

// Thrown to the writer of a PieceQueue given up.
struct Abandoned {};

}  // namespace

void PieceQueue::Put(std::vector<std::uint8_t> piece) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    waiting_bytes_ += piece.size();
    pieces_.push_back(std::move(piece));
  }
  piece_ready_.notify_one();
}

void PieceQueue::End() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  piece_ready_.notify_one();
}

void PieceQueue::Abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    pieces_.clear();
    waiting_bytes_ = 0;
  }
  piece_ready_.notify_one();
}

bool PieceQueue::HasRoom() const {
  std::lock_guard lock(mutex_);
  return waiting_bytes_ < window_;
}

void PieceQueue::WriteTo(platform::File& output) {
  for (;;) {
    std::vector<std::uint8_t> piece;
    {
      std::unique_lock lock(mutex_);
      piece_ready_.wait(lock, [this] { return abandoned_ || ended_ || !pieces_.empty(); });
      // Whatever the task throws ends it as WriteFailed, its file removed.
      if (abandoned_) throw Abandoned{};
      if (pieces_.empty()) return;  // ended
      piece = std::move(pieces_.front());
      pieces_.pop_front();
      waiting_bytes_ -= piece.size();
    }
    writers_.Nudge();
    output.Write(piece.data(), piece.size());
  }
}

}  // namespace zra

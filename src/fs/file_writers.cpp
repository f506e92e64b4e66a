#include "fs/file_writers.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "fs/output_tree.hpp"
#include "platform/no_follow.hpp"
#include "platform/threads.hpp"

namespace zra {

std::size_t DirectoryKeyOf(const FileWrite& task) {
  if (task.tree != nullptr) return task.tree->LevelOf(task.index);
  const std::size_t last = task.path.find_last_of("\\/");
  return std::hash<std::string_view>()(std::string_view(task.path).substr(0, last == std::string::npos ? 0 : last));
}

FileWriters::FileWriters(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<Lane>());
  // Threads the system cannot start are done without, and so are their lanes.
  for (unsigned i = 0; i < threads; ++i) {
    try {
      Lane& lane = *lanes_[i];
      threads_.push_back(platform::StartThread([this, &lane] { Work(lane); }));
    } catch (const std::system_error&) {
      break;
    }
  }
  std::lock_guard lock(mutex_);
  lanes_.resize(threads_.size());
}

FileWriters::~FileWriters() { Stop(); }

std::size_t FileWriters::Place(FileWrite task) {
  const std::size_t key = DirectoryKeyOf(task);
  auto [owner, fresh] = owners_.try_emplace(key);
  if (fresh) {
    std::size_t least = 0;
    for (std::size_t i = 1; i < lanes_.size(); ++i) {
      if (lanes_[i]->load < lanes_[least]->load) least = i;
    }
    owner->second.lane = least;
  }
  ++owner->second.tasks;
  Lane& lane = *lanes_[owner->second.lane];
  ++lane.load;
  lane.queue.push_back({std::move(task), key});
  return owner->second.lane;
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
  if (wait) result_ready_.wait(lock, [this] { return !finished_.empty(); });
  std::vector<FileWriteResult> results = std::exchange(finished_, {});
  return results;
}

std::vector<FileWriteResult> FileWriters::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (const std::unique_ptr<Lane>& lane : lanes_) lane->work_ready.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::vector<FileWriteResult> results = std::exchange(finished_, {});
  for (const std::unique_ptr<Lane>& lane : lanes_) {
    for (const Queued& queued : lane->queue) results.push_back({queued.task.id, std::nullopt});
    lane->queue.clear();
    lane->load = 0;
  }
  owners_.clear();
  return results;
}

void FileWriters::Work(Lane& lane) {
  for (;;) {
    Queued queued;
    {
      std::unique_lock lock(mutex_);
      lane.work_ready.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
      if (stopping_) return;
      queued = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    const FileWrite& task = queued.task;
    // Without a base, only the file's own level is refused as a link.
    const std::size_t base =
        task.base_length != 0 ? task.base_length : task.path.find_last_of("\\/") + 1;
    const FileWriteResult result{
        task.id, task.tree != nullptr
                     ? task.tree->WriteNewFile(task.index, task.bytes)
                     : platform::WriteNewFileBelow(task.path, base, task.bytes.data(), task.bytes.size())};
    {
      std::lock_guard lock(mutex_);
      finished_.push_back(result);
      --lane.load;
      const auto owner = owners_.find(queued.key);
      if (--owner->second.tasks == 0) owners_.erase(owner);
    }
    result_ready_.notify_one();
  }
}

}  // namespace zra

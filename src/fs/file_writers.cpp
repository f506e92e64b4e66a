#include "fs/file_writers.hpp"

#include <system_error>
#include <utility>

#include "fs/output_tree.hpp"
#include "platform/no_follow.hpp"
#include "platform/threads.hpp"

namespace zra {

FileWriters::FileWriters(unsigned threads) {
  // Threads the system cannot start are done without.
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.push_back(platform::StartThread([this] { Work(); }));
    } catch (const std::system_error&) {
      break;
    }
  }
}

FileWriters::~FileWriters() { Stop(); }

void FileWriters::Submit(FileWrite task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

void FileWriters::Submit(std::vector<FileWrite> tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (FileWrite& task : tasks) queue_.push_back(std::move(task));
  }
  if (tasks.size() >= threads_.size()) {
    work_ready_.notify_all();
  } else {
    for (std::size_t i = 0; i < tasks.size(); ++i) work_ready_.notify_one();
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
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::vector<FileWriteResult> results = std::exchange(finished_, {});
  for (FileWrite& task : queue_) {
    results.push_back({task.id, std::nullopt});
  }
  queue_.clear();
  return results;
}

void FileWriters::Work() {
  for (;;) {
    FileWrite task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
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
    }
    result_ready_.notify_one();
  }
}

}  // namespace zra

#include "fs/output_tree.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <stdexcept>
#include <utility>

#include "failure/failure.hpp"
#include "fs/stored_path.hpp"
#include "platform/reason.hpp"
#include "platform/fs.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::DirectoryLevel;

// Levels kept open at once, besides the output directory and those a file
// being written holds: well below the descriptors a process may have.
constexpr std::size_t kOpenLevels = 256;

}  // namespace

std::size_t OutputTree::ChildKeyHash::operator()(const ChildKey& key) const noexcept {
  return std::hash<std::string_view>()(key.name) ^ (std::hash<std::uint32_t>()(key.parent) * 0x9E3779B97F4A7C15ull);
}

OutputTree::OutputTree(const std::string& output_dir, const std::vector<std::string_view>& names,
                       const std::function<void(const std::string& level)>& before_level, unsigned threads)
    : output_dir_(output_dir), names_(names) {
  if (platform::MakeDirectory(output_dir) == platform::MakeDirectoryResult::Failed) {
    throw Failure(Msg::CannotCreateDirectory, {.path = output_dir, .reason = platform::LastFailureReason()});
  }
  // The output directory itself is the user's choice and may be a link;
  // the levels below it are not followed. One that cannot be opened (a
  // file there) fails at the first level or file made in it, which is
  // named with the reason the output directory did not open.
  base_ = std::make_shared<const DirectoryLevel>(DirectoryLevel::OpenBase(output_dir));
  if (!base_->IsOpen()) base_reason_ = platform::LastFailureReason();
  levels_.push_back({0, 0, {}});

  // Each name's directory part, with its trailing separator: a/b/ for a/b/c.bin.
  std::set<std::string_view> key_set;
  for (const std::string_view name : names) {
    if (const std::size_t start = platform::AfterLastSeparator(name); start != 0) key_set.insert(name.substr(0, start));
  }
  // Every level is planned first, in the order one thread makes them: the
  // directory parts in sorted order, each level by level; first_new[k] is
  // the first level keys[k] adds.
  const std::vector<std::string_view> keys(key_set.begin(), key_set.end());
  std::vector<std::uint32_t> first_new;
  first_new.reserve(keys.size() + 1);
  std::unordered_map<std::string_view, std::uint32_t> level_of_key;
  level_of_key.reserve(keys.size());
  for (const std::string_view key : keys) {
    first_new.push_back(static_cast<std::uint32_t>(levels_.size()));
    level_of_key.emplace(key, PlanKey(key));
  }
  first_new.push_back(static_cast<std::uint32_t>(levels_.size()));

  const unsigned workers = platform::ThreadsToUse(threads);
  if (workers <= 1 || levels_.size() <= 2) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      before_level(std::string(keys[k]));
      for (std::uint32_t level = first_new[k]; level < first_new[k + 1]; ++level) {
        const Made made = MakeLevel(level);
        if (made.result != DirectoryLevel::Result::Opened) ThrowFor(level, keys[k], levels_[level].prefix.size(), made);
      }
    }
  } else {
    const std::vector<Made> made = MakeLevelsAtOnce(1, workers);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      before_level(std::string(keys[k]));
      for (std::uint32_t level = first_new[k]; level < first_new[k + 1]; ++level) {
        if (made[level].result == DirectoryLevel::Result::Opened) continue;
        // One thread would have stopped here: the levels made after this
        // one that were not there before go again, deepest first.
        for (std::uint32_t later = static_cast<std::uint32_t>(levels_.size()) - 1; later > level; --later) {
          if (!made[later].created) continue;
          std::shared_ptr<const DirectoryLevel> above;
          {
            std::lock_guard lock(mutex_);
            if (const auto found = open_.find(later); found != open_.end()) {
              recent_.erase(found->second);
              open_.erase(found);
            }
          }
          DirectoryLevel::Result result = DirectoryLevel::Result::Failed;
          above = Open(levels_[later].parent, result);
          if (above != nullptr) above->RemoveChild(std::string(NameOf(later)));
        }
        ThrowFor(level, keys[k], levels_[level].prefix.size(), made[level]);
      }
    }
  }

  level_of_.reserve(names.size());
  for (const std::string_view name : names) {
    const std::size_t start = platform::AfterLastSeparator(name);
    level_of_.push_back(start == 0 ? 0 : level_of_key.at(name.substr(0, start)));
  }
}

std::string OutputTree::PathOf(std::uint32_t level) const {
  return level == 0 ? output_dir_ : StoredNamePath(output_dir_, levels_[level].prefix);
}

std::uint32_t OutputTree::PlanKey(std::string_view key) {
  std::uint32_t parent = 0;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = start;
    while (end < key.size() && !platform::IsPathSeparator(key[end])) ++end;
    if (end > start) {  // an empty level (a//b) is no level
      const std::string_view name = key.substr(start, end - start);
      const auto found = children_.find({parent, name});
      if (found != children_.end()) {
        parent = found->second;
      } else {
        if (levels_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error(MessageText(Msg::OutputTreeTooLarge));
        const std::uint32_t level = static_cast<std::uint32_t>(levels_.size());
        levels_.push_back({parent, static_cast<std::uint32_t>(start), key.substr(0, end)});
        children_.emplace(ChildKey{parent, name}, level);
        parent = level;
      }
    }
    start = end + 1;
  }
  return parent;
}

OutputTree::Made OutputTree::MakeLevel(std::uint32_t level) {
  Made made;
  const std::shared_ptr<const DirectoryLevel> above = Open(levels_[level].parent, made.result);
  if (above == nullptr) {
    // Reached only when a level kept open could not be opened again.
    made.parent_lost = true;
    return made;
  }
  auto opened = std::make_shared<DirectoryLevel>();
  made.result = above->MakeChild(std::string(NameOf(level)), *opened, made.created);
  if (made.result == DirectoryLevel::Result::Failed || made.result == DirectoryLevel::Result::NotDirectory) {
    made.reason = platform::LastFailureReason();
  }
  if (made.result == DirectoryLevel::Result::Opened) {
    std::vector<std::shared_ptr<const DirectoryLevel>> let_go;
    std::lock_guard lock(mutex_);
    Keep(level, std::move(opened), let_go);
  }
  return made;
}

std::vector<OutputTree::Made> OutputTree::MakeLevelsAtOnce(std::uint32_t from, unsigned threads) {
  const std::size_t count = levels_.size();
  std::vector<Made> made(count);
  // The levels to make in each level, in order. One thread makes all the
  // levels of one directory, one after another: threads making levels in
  // one directory at once only take turns at its lock (and spin on it).
  // A directory's levels are ready once it is made (those of the levels
  // there already at once); the directory that comes first in the order
  // goes first, so the levels go about in the order one thread takes.
  std::vector<std::vector<std::uint32_t>> children(count);
  for (std::uint32_t level = from; level < count; ++level) children[levels_[level].parent].push_back(level);
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
  for (std::uint32_t level = 0; level < from; ++level) {
    if (!children[level].empty()) ready.push(level);
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t busy = 0;
  std::uint32_t first_failed = std::numeric_limits<std::uint32_t>::max();
  bool thrown = false;  // a level's making threw: no more are made
  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !ready.empty() || busy == 0; });
      if (ready.empty()) return;
      const std::uint32_t directory = ready.top();
      ready.pop();
      ++busy;
      std::exception_ptr failed;
      for (const std::uint32_t level : children[directory]) {
        // A level after a failed one would only be removed again.
        if (level > first_failed || thrown) break;
        lock.unlock();
        Made result;
        try {
          result = MakeLevel(level);
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
        if (failed != nullptr) {
          thrown = true;
          break;
        }
        const bool opened = result.result == DirectoryLevel::Result::Opened;
        made[level] = std::move(result);
        if (!opened) {
          first_failed = std::min(first_failed, level);
          break;
        }
        if (!children[level].empty()) {
          ready.push(level);
          changed.notify_one();
        }
      }
      --busy;
      if (busy == 0 && ready.empty()) changed.notify_all();
      // The threads that wait are told first; the group then rethrows the
      // first failure once every thread is back.
      if (failed != nullptr) std::rethrow_exception(failed);
    }
  };
  platform::RunOnThreads(threads, work);
  return made;
}

void OutputTree::ThrowFor(std::uint32_t level, std::string_view key, std::size_t end, const Made& made) const {
  if (made.parent_lost && levels_[level].parent == 0 && !base_->IsOpen()) {
    throw Failure(Msg::CannotCreateDirectory, {.path = PathOf(level), .reason = base_reason_});
  }
  if (made.parent_lost) {
    throw Failure(made.result == DirectoryLevel::Result::Link ? Msg::WriteThroughLink : Msg::CannotCreateDirectory,
                  {.path = PathOf(levels_[level].parent)});
  }
  switch (made.result) {
    case DirectoryLevel::Result::Opened:
      break;
    case DirectoryLevel::Result::Link:
      throw Failure(Msg::WriteThroughLink, {.path = PathOf(level)});
    case DirectoryLevel::Result::NotDirectory:
      // A file at the directory part's own last level is named as such;
      // one further up stops the level below it.
      if (end + 1 >= key.size()) throw Failure(Msg::FileNotDirectory, {.path = StoredNamePath(output_dir_, key)});
      {
        std::size_t next = end + 1;
        while (next < key.size() && !platform::IsPathSeparator(key[next])) ++next;
        throw Failure(Msg::CannotCreateDirectory,
                      {.path = StoredNamePath(output_dir_, key.substr(0, next)), .reason = made.reason});
      }
    case DirectoryLevel::Result::Failed:
      break;
  }
  throw Failure(Msg::CannotCreateDirectory, {.path = PathOf(level), .reason = made.reason});
}

void OutputTree::Keep(std::uint32_t level, std::shared_ptr<const DirectoryLevel> open,
                      std::vector<std::shared_ptr<const DirectoryLevel>>& let_go) const {
  if (const auto found = open_.find(level); found != open_.end()) {
    // Another thread opened it again meanwhile: that one stays.
    recent_.splice(recent_.begin(), recent_, found->second);
    let_go.push_back(std::move(open));
    return;
  }
  recent_.push_front({level, std::move(open)});
  open_[level] = recent_.begin();
  if (recent_.size() > kOpenLevels) {
    open_.erase(recent_.back().level);
    let_go.push_back(std::move(recent_.back().open));
    recent_.pop_back();
  }
}

std::shared_ptr<const DirectoryLevel> OutputTree::Open(std::uint32_t level, DirectoryLevel::Result& result) const {
  if (level == 0) {
    result = base_->IsOpen() ? DirectoryLevel::Result::Opened : DirectoryLevel::Result::Failed;
    return base_->IsOpen() ? base_ : nullptr;
  }
  // The levels up to the nearest one open.
  std::vector<std::uint32_t> chain;
  std::shared_ptr<const DirectoryLevel> above = base_;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = open_.find(level); found != open_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second);
      result = DirectoryLevel::Result::Opened;
      return found->second->open;
    }
    for (std::uint32_t at = level; at != 0; at = levels_[at].parent) {
      if (const auto found = open_.find(at); found != open_.end()) {
        above = found->second->open;
        break;
      }
      chain.push_back(at);
    }
  }
  // Then opened again downwards, without the lock: the other threads'
  // files do not wait for these system calls. The levels on the way are
  // kept too, behind the one asked for: the files of a run come level after
  // level, so the next level opened again is most often a sibling, reached
  // from the parent kept here in one step.
  std::vector<OpenLevel> reopened;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    auto opened = std::make_shared<DirectoryLevel>();
    result = above->OpenChild(std::string(NameOf(*at)), *opened);
    if (result != DirectoryLevel::Result::Opened) return nullptr;
    above = std::move(opened);
    reopened.push_back({*at, above});
  }
  // The levels let go are closed after the lock is.
  std::vector<std::shared_ptr<const DirectoryLevel>> let_go;
  {
    std::lock_guard lock(mutex_);
    for (OpenLevel& kept : reopened) Keep(kept.level, std::move(kept.open), let_go);
  }
  result = DirectoryLevel::Result::Opened;
  return above;
}

platform::File OutputTree::CreateFile(std::size_t index, const std::string& shown_path) const {
  const std::string_view name = names_[index];
  const std::string leaf(name.substr(platform::AfterLastSeparator(name)));
  DirectoryLevel::Result result = DirectoryLevel::Result::Failed;
  const std::shared_ptr<const DirectoryLevel> level = Open(level_of_[index], result);
  if (result == DirectoryLevel::Result::Link) throw Failure(Msg::WriteThroughLink, {.path = shown_path});
  bool through_link = false;
  platform::File output = level != nullptr ? level->CreateOutput(leaf, shown_path, through_link) : platform::File();
  if (through_link) throw Failure(Msg::WriteThroughLink, {.path = shown_path});
  if (!output.IsOpen()) {
    const bool in_base = level_of_[index] == 0 && !base_->IsOpen();
    throw Failure(Msg::CannotCreateOutput,
                  {.path = shown_path, .reason = in_base ? base_reason_ : platform::LastFailureReason()});
  }
  return output;
}

std::shared_ptr<const DirectoryLevel> OutputTree::LevelForNewFile(std::size_t index, std::string& leaf,
                                                                   platform::NewFileResult& refused) const {
  const std::string_view name = names_[index];
  leaf = std::string(name.substr(platform::AfterLastSeparator(name)));
  DirectoryLevel::Result result = DirectoryLevel::Result::Failed;
  std::shared_ptr<const DirectoryLevel> level = Open(level_of_[index], result);
  if (level == nullptr) {
    refused = result == DirectoryLevel::Result::Link ? platform::NewFileResult::Link
                                                     : platform::NewFileResult::CreateFailed;
  }
  return level;
}

platform::NewFileResult OutputTree::WriteNewFile(std::size_t index, std::span<const std::uint8_t> bytes) const {
  std::string leaf;
  platform::NewFileResult refused{};
  const std::shared_ptr<const DirectoryLevel> level = LevelForNewFile(index, leaf, refused);
  if (level == nullptr) return refused;
  return level->WriteNew(leaf, bytes.data(), bytes.size());
}

platform::File OutputTree::CreateNewFile(std::size_t index, const std::string& shown_path,
                                         platform::NewFileResult& result) const {
  std::string leaf;
  const std::shared_ptr<const DirectoryLevel> level = LevelForNewFile(index, leaf, result);
  if (level == nullptr) return platform::File();
  return level->CreateNew(leaf, shown_path, result);
}

}  // namespace zra

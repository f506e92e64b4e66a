#include "fs/source_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "failure/failure.hpp"
#include "platform/threads.hpp"

namespace zra {
namespace {

using platform::NativeString;

// Joins `right` onto `left` with the system's separator between them; on
// Windows the forward slashes of `right` become backslashes.
NativeString Join(const NativeString& left, NativeString right) {
  std::replace(right.begin(), right.end(), platform::kNativeSlash, platform::kNativeSeparator);
  NativeString joined = left;
  if (!right.empty() && !platform::JoinsWithoutSeparator(std::basic_string_view<platform::NativeChar>(left)) &&
      !platform::IsPathSeparator(right.front())) {
    joined += platform::kNativeSeparator;
  }
  joined += right;
  return joined;
}

// Archive name of a file: its path below the top-level directory, levels
// joined by forward slashes.
std::string ArchiveName(const std::string& narrow_full_path, std::size_t root_length) {
  std::string name = narrow_full_path.substr(std::min(root_length, narrow_full_path.size()));
  if (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.erase(0, 1);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The failure of a listing that could not be opened or went wrong, with the
// system's reason.
Failure CannotList(const std::string& path, const platform::DirectoryListing& listing) {
  return Failure(Msg::CannotListDirectory, {.path = path, .reason = listing.Reason()});
}

constexpr std::size_t kNoChild = static_cast<std::size_t>(-1);

// What listing one directory found, in listing order: a file with its
// name and size, or a subdirectory to be descended into (`child`).
struct Found {
  std::string name;
  std::uint64_t size = 0;
  std::size_t child = kNoChild;
};

struct Directory {
  std::string path;
  // Whether it must be listed: every directory found in the tree; the top
  // one only when it is a directory at all.
  bool must_list = true;
  // Identities of the directories open on this path, this one included.
  std::vector<platform::FileId> open;
  std::vector<Found> found;
  // Raised where the walk stopped in this directory, after `found`.
  std::exception_ptr failure;
};

// Lists a tree's directories on several threads. Every directory records
// what it found in its own listing order, and the results are then added to
// the map in the order of a depth-first walk, so the map, the first size kept
// for a name and the point at which a failure is raised are those of listing
// the tree on one thread.
class TreeWalk {
 public:
  TreeWalk(std::size_t root_length, unsigned threads) : root_length_(root_length), max_threads_(threads) {}

  void Run(std::string top, std::vector<platform::FileId> open, bool is_directory) {
    Add(std::move(top), std::move(open), is_directory);
    Work();
    // The helpers return once the walk is complete; each keeps its
    // failures with the directory it lists, so none is rethrown here.
    helpers_.Join();
  }

  // Adds what the walk found to `files`, rethrowing a failure where the
  // one-thread walk would have met it.
  void AddTo(SourceFileMap& files) { AddFrom(0, files); }

 private:
  std::size_t Add(std::string path, std::vector<platform::FileId> open, bool must_list = true) {
    const std::lock_guard lock(mutex_);
    directories_.push_back(Directory{std::move(path), must_list, std::move(open), {}, {}});
    ready_.push_back(directories_.size() - 1);
    ++unfinished_;
    // A helper starts only when directories wait that no idle thread will
    // take (the one listing now takes one when it is done), so a narrow
    // tree is listed on the calling thread alone.
    if (ready_.size() > waiting_ + 1 && helpers_started_ + 1 < max_threads_) {
      if (helpers_.Start([this] { Work(); })) {
        ++helpers_started_;
      } else {
        max_threads_ = 0;  // fewer threads only make the walk slower
      }
    }
    ready_changed_.notify_one();
    return directories_.size() - 1;
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      ready_changed_.wait(lock, [this] { return !ready_.empty() || unfinished_ == 0; });
      --waiting_;
      if (ready_.empty()) return;
      // Elements of a deque stay where they are while others are added.
      Directory& directory = directories_[ready_.back()];
      ready_.pop_back();
      lock.unlock();
      List(directory);
      lock.lock();
      if (--unfinished_ == 0) ready_changed_.notify_all();
    }
  }

  void List(Directory& directory) {
    try {
      const NativeString directory_path = Join(NativeString(), platform::NarrowToNative(directory.path));
      if (!directory.must_list) return;
      platform::DirectoryListing listing(directory_path);
      // A subtree that cannot be listed would be missing from the archive
      // (or its patches from a replace) without a word.
      if (!listing.IsOpen()) throw CannotList(directory.path, listing);

      for (NativeString name = listing.Next(); !name.empty(); name = listing.Next()) {
        const NativeString full_path = Join(directory_path, name);
        // One query gives the type and the size, so a file cannot change
        // between the two; an entry that is gone by now is skipped.
        // A backslash in a name (where the system allows one) could not be
        // told from a level separator, here or once stored.
        if (std::find(name.begin(), name.end(), platform::kNativeBackslash) != name.end()) {
          throw Failure(Msg::CannotStoreBackslash, {.path = platform::NativeToNarrow(full_path)});
        }
        const platform::EntryStatus status = platform::QueryEntryStatus(full_path);
        if (status.type == platform::EntryType::Inaccessible) {
          throw Failure(Msg::CannotStore, {.path = platform::NativeToNarrow(full_path), .reason = status.reason});
        }
        if (status.type == platform::EntryType::Regular) {
          directory.found.push_back({ArchiveName(platform::NativeToNarrow(full_path), root_length_), status.size});
        }
        if (status.type != platform::EntryType::Directory) continue;
        // A directory already open on the current path, reached again
        // through a link, would be listed forever.
        if (std::find(directory.open.begin(), directory.open.end(), status.id) != directory.open.end()) continue;
        std::vector<platform::FileId> open = directory.open;
        open.push_back(status.id);
        std::string path = platform::NativeToNarrow(full_path);
        directory.found.push_back({{}, 0, Add(std::move(path), std::move(open))});
      }
      if (listing.Failed()) throw CannotList(directory.path, listing);
    } catch (...) {
      directory.failure = std::current_exception();
    }
  }

  void AddFrom(std::size_t index, SourceFileMap& files) {
    Directory& directory = directories_[index];
    for (Found& found : directory.found) {
      if (found.child != kNoChild) {
        AddFrom(found.child, files);
      } else {
        files.emplace(std::move(found.name), found.size);
      }
    }
    if (directory.failure) std::rethrow_exception(directory.failure);
  }

  const std::size_t root_length_;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  std::deque<Directory> directories_;
  std::vector<std::size_t> ready_;
  std::size_t unfinished_ = 0;
  // Threads waiting for a directory, and the helpers started so far.
  std::size_t waiting_ = 0;
  unsigned max_threads_;
  unsigned helpers_started_ = 0;
  platform::TaskGroup helpers_;
};

}  // namespace

void ScanSourceTree(const std::string& directory, SourceFileMap& files, unsigned threads) {
  std::vector<platform::FileId> open;
  const platform::EntryStatus top = platform::QueryEntryStatus(Join(NativeString(), platform::NarrowToNative(directory)));
  if (top.type == platform::EntryType::Directory) open.push_back(top.id);
  // Names are the paths below the top level, after its separator.
  TreeWalk walk(directory.size(), platform::ThreadsToUse(threads));
  walk.Run(directory, std::move(open), top.type == platform::EntryType::Directory);
  walk.AddTo(files);
}

void RequireDirectory(const std::string& source_dir) {
  if (platform::QueryPathKind(source_dir) != platform::PathKind::Directory) {
    throw Failure(Msg::NoInputDirectory, {.path = source_dir});
  }
}

}  // namespace zra

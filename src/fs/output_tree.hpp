// Creates the output directory of an unpack run and every directory that
// the stored names need below it, and the entries' files in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.hpp"
#include "platform/no_follow.hpp"

namespace zra {

// The output directory and the levels below it, made level by level: each
// level is made and opened relative to its parent's open level without
// following a link (platform::DirectoryLevel), so a level swapped for a link
// while the run goes on never sends a directory or a file outside the tree.
// The made levels are kept as a tree, each level once, and every name
// remembers its level, so the cost grows with the names' own length, not
// with their depth times their number. A bounded number of levels is kept
// open; one that was let go is opened again from its nearest open ancestor
// (no link followed there either). The names must outlive the tree.
class OutputTree {
 public:
  // Creates `output_dir` (one level; its parent must exist; it may be a
  // link), then every directory level of `names` below it, going through
  // the names' directory parts in sorted order and calling `before_level`
  // with each (its trailing separator included) before it is made. A level
  // below `output_dir` that is there already as a link fails with "Cannot
  // write through a link"; one that is there as something other than a
  // directory fails with "PATH is a file, not a directory!" (the last level
  // of a directory part) or "Couldn't create directory" for the level below
  // it.
  //
  // With more than one thread (`threads`, 0: one per CPU this process may
  // use) levels in different directories are made at once, each once its
  // parent is made; `before_level` is then called for each directory part
  // afterwards, in the same order, and on a failure the levels made that
  // come after the failing one in that order are removed again, so the
  // lines, the failure and the levels left are those of one thread.
  OutputTree(const std::string& output_dir, const std::vector<std::string_view>& names,
             const std::function<void(const std::string& level)>& before_level, unsigned threads = 1);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Creates (or empties) the file of `names[index]` in its level, open for
  // writing and shown as `shown_path`: "Cannot write through a link" when
  // its level can no longer be reached without one or the file's own level
  // is one, else "Cannot create output file". Safe from several threads.
  platform::File CreateFile(std::size_t index, const std::string& shown_path) const;
  // Creates the file of `names[index]` new and writes `bytes` to it (Link:
  // its level cannot be reached without a link). Safe from several threads.
  platform::NewFileResult WriteNewFile(std::size_t index, std::span<const std::uint8_t> bytes) const;
  // Creates the file of `names[index]` new, open for writing and shown as
  // `shown_path`, for a writer that writes it piece by piece; `result` is
  // Written when it was made, else what WriteNewFile would have returned
  // with nothing made. Safe from several threads.
  platform::File CreateNewFile(std::size_t index, const std::string& shown_path,
                               platform::NewFileResult& result) const;
  // The level `names[index]` is made in: names of one directory share it.
  std::size_t LevelOf(std::size_t index) const { return level_of_[index]; }

 private:
  struct Level {
    std::uint32_t parent = 0;
    std::uint32_t name_start = 0;  // where the level's own name starts in `prefix`
    std::string_view prefix;       // the stored name up to the end of this level
  };
  // What making one level came to.
  struct Made {
    platform::DirectoryLevel::Result result = platform::DirectoryLevel::Result::Failed;
    bool parent_lost = false;  // the parent could not be opened again
    bool created = false;      // the level was not there before
    std::string reason;        // the system's reason for a failure
  };
  struct ChildKey {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    std::size_t operator()(const ChildKey& key) const noexcept;
  };
  struct OpenLevel {
    std::uint32_t level;
    std::shared_ptr<const platform::DirectoryLevel> open;
  };

  std::string_view NameOf(std::uint32_t level) const {
    return levels_[level].prefix.substr(levels_[level].name_start);
  }
  std::string PathOf(std::uint32_t level) const;
  // Adds the levels of the directory part `key` of a name that are not
  // known yet; its level.
  std::uint32_t PlanKey(std::string_view key);
  // Makes and opens the planned level, keeping it open.
  Made MakeLevel(std::uint32_t level);
  // Makes levels [from, levels_.size()) at once on `threads` threads (the
  // calling one among them).
  std::vector<Made> MakeLevelsAtOnce(std::uint32_t from, unsigned threads);
  // Throws the failure one thread meets making `level`, the first level of
  // `key` ending at `end` that failed as `made` says.
  [[noreturn]] void ThrowFor(std::uint32_t level, std::string_view key, std::size_t end, const Made& made) const;
  // The open level, opened again from its nearest open ancestor when it
  // was let go; nullptr when that meets something else than a directory,
  // `result` then saying what.
  std::shared_ptr<const platform::DirectoryLevel> Open(std::uint32_t level,
                                                       platform::DirectoryLevel::Result& result) const;
  // The open level a new file of `names[index]` is made in, and the file's
  // own name in it (`leaf`); nullptr when it cannot be reached, `refused`
  // then saying what a new file's writing comes to (Link or CreateFailed).
  std::shared_ptr<const platform::DirectoryLevel> LevelForNewFile(std::size_t index, std::string& leaf,
                                                                  platform::NewFileResult& refused) const;
  // Keeps `open` among the open levels (the one kept already when another
  // thread kept the level first), moving the least recently used beyond the
  // bound to `let_go`, so that they are closed after the mutex is let go.
  // Called with the mutex held.
  void Keep(std::uint32_t level, std::shared_ptr<const platform::DirectoryLevel> open,
            std::vector<std::shared_ptr<const platform::DirectoryLevel>>& let_go) const;

  std::string output_dir_;
  std::vector<std::string_view> names_;
  std::vector<Level> levels_;  // [0] is the output directory
  std::unordered_map<ChildKey, std::uint32_t, ChildKeyHash> children_;
  std::vector<std::uint32_t> level_of_;  // each name's level

  mutable std::mutex mutex_;
  std::shared_ptr<const platform::DirectoryLevel> base_;
  // Why the output directory could not be opened (a file there): the
  // reason of the first level or file that is then not made in it.
  std::string base_reason_;
  mutable std::list<OpenLevel> recent_;  // most recently used first
  mutable std::unordered_map<std::uint32_t, std::list<OpenLevel>::iterator> open_;
};

}  // namespace zra

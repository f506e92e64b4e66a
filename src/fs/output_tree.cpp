#include "fs/output_tree.hpp"

#include <set>
#include <stdexcept>
#include <unordered_set>

#include "platform/console.hpp"
#include "platform/fs.hpp"

namespace zra {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void CreateLevel(const std::string& path) {
  if (platform::MakeDirectory(path) == platform::MakeDirectoryResult::Failed) {
    throw std::runtime_error("Couldn't create directory '" + path + "'");
  }
}

// Creates every level from the shortest prefix to the whole path; the search
// for a split point starts at index 1, so a leading separator is never one.
// A trailing separator ends the last level rather than starting another
// (a/b/ is the level a/b). A level in `made` was created or found by this
// run already and is skipped: asking for it again would find it again, and
// a tree of thousands of directories would ask for its upper levels
// thousands of times.
void MakeLevels(const std::string& path, std::unordered_set<std::string>& made) {
  std::size_t split = 0;
  for (;;) {
    split = split + 1 < path.size() ? path.find_first_of("\\/", split + 1) : std::string::npos;
    const bool last = split == std::string::npos || split + 1 == path.size();
    std::string prefix = path.substr(0, split);
    // A drive name such as D: is never created.
    if ((prefix.empty() || prefix.back() != ':') && !made.contains(prefix)) {
      CreateLevel(prefix);
      made.insert(std::move(prefix));
    }
    if (last) return;
  }
}

}  // namespace

void CreateOutputTree(const std::string& output_dir, const ArchiveDirectory& directory, bool verbose) {
  CreateLevel(output_dir);

  // Each name's directory part, with its trailing separator: a/b/ for a/b/c.bin.
  std::set<std::string> keys;
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const std::string_view name = directory.NameOf(i);
    const std::size_t last = name.find_last_of("\\/");
    if (last != std::string_view::npos) keys.emplace(name.substr(0, last + 1));
  }

  std::unordered_set<std::string> made;
  for (const std::string& key : keys) {
    const std::string path = StoredNamePath(output_dir, key);
    if (verbose) platform::PrintLine("Creating: " + key);
    switch (platform::QueryPathKind(path)) {
      case platform::PathKind::Unavailable:
        MakeLevels(path, made);
        break;
      case platform::PathKind::Other:
        throw std::runtime_error(path + " is a file, not a directory!");
      case platform::PathKind::Directory:
        break;
    }
  }
}

void MakeDirectoryPath(const std::string& path) {
  std::unordered_set<std::string> made;
  MakeLevels(path, made);
}

bool IsUnsafeStoredName(std::string_view name) {
  if (name.empty()) return false;
  if (IsSeparator(name.front()) || name.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    if (end == name.size()) return false;
    start = end + 1;
  }
}

}  // namespace zra

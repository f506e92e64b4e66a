#include "fs/output_tree.hpp"

#include <set>
#include <stdexcept>
#include <unordered_set>

#include "fs/stored_path.hpp"
#include "failure/failure.hpp"
#include "platform/fs.hpp"
#include "platform/no_follow.hpp"

namespace zra {
namespace {

[[noreturn]] void ThrowLink(const std::string& path) {
  throw Failure(Msg::WriteThroughLink, {.path = path});
}

void CreateLevel(const std::string& path) {
  if (platform::MakeDirectory(path) == platform::MakeDirectoryResult::Failed) {
    throw Failure(Msg::CannotCreateDirectory, {.path = path});
  }
}

// Creates every level from the shortest prefix to the whole path; the search
// for a split point starts at index 1, so a leading separator is never one.
// A trailing separator ends the last level rather than starting another
// (a/b/ is the level a/b). A level in `made` was created or found by this
// run already and is skipped: asking for it again would find it again, and
// a tree of thousands of directories would ask for its upper levels
// thousands of times. A level longer than `base_length` characters that is
// there already must not be a link: a directory made through one would lie
// outside the tree.
void MakeLevels(const std::string& path, std::unordered_set<std::string>& made, std::size_t base_length = 0) {
  std::size_t split = 0;
  for (;;) {
    split = split + 1 < path.size() ? path.find_first_of("\\/", split + 1) : std::string::npos;
    const bool last = split == std::string::npos || split + 1 == path.size();
    std::string prefix = path.substr(0, split);
    // A drive name such as D: is never created (only Windows has them).
    const bool drive = platform::kColonNamesDrive && !prefix.empty() && prefix.back() == ':';
    if (!drive && !made.contains(prefix)) {
      const bool below = base_length != 0 && prefix.size() >= base_length;
      if (below && platform::IsLink(prefix)) ThrowLink(prefix);
      CreateLevel(prefix);
      made.insert(std::move(prefix));
    }
    if (last) return;
  }
}

}  // namespace

void CreateOutputTree(const std::string& output_dir, const std::vector<std::string_view>& names,
                      const std::function<void(const std::string& level)>& before_level) {
  CreateLevel(output_dir);

  // Each name's directory part, with its trailing separator: a/b/ for a/b/c.bin.
  std::set<std::string> keys;
  for (const std::string_view name : names) {
    const std::size_t last = name.find_last_of("\\/");
    if (last != std::string_view::npos) keys.emplace(name.substr(0, last + 1));
  }

  // The output directory itself is the user's choice and may be a link;
  // the levels below it are checked.
  std::unordered_set<std::string> made = {output_dir};
  const std::size_t base_length = output_dir.size() + 1;
  for (const std::string& key : keys) {
    const std::string path = StoredNamePath(output_dir, key);
    before_level(key);
    switch (platform::QueryPathKind(path)) {
      case platform::PathKind::Unavailable:
      case platform::PathKind::Directory:
        // Every level is created or found; a level reached through a link
        // is refused even when a directory lies behind it.
        MakeLevels(path, made, base_length);
        break;
      case platform::PathKind::Other:
        RefuseLinks(output_dir, path);
        throw Failure(Msg::FileNotDirectory, {.path = path});
    }
  }
}

void RefuseLinks(const std::string& output_dir, const std::string& path) {
  const std::size_t link = platform::FirstLinkBelow(path, output_dir.size() + 1, true);
  if (link != 0) ThrowLink(path.substr(0, link));
}

}  // namespace zra

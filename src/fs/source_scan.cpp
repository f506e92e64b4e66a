#include "fs/source_scan.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace zra {
namespace {

using platform::NativeString;

bool IsSeparator(platform::NativeChar c) { return c == platform::kNativeBackslash || c == platform::kNativeSlash; }

// Joins `right` onto `left` with one backslash between them; the forward
// slashes of `right` become backslashes.
NativeString Join(const NativeString& left, NativeString right) {
  std::replace(right.begin(), right.end(), platform::kNativeSlash, platform::kNativeBackslash);
  NativeString joined = left;
  if (!left.empty() && !right.empty() && left.back() != platform::kNativeColon && !IsSeparator(left.back()) &&
      !IsSeparator(right.front())) {
    joined += platform::kNativeBackslash;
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

using DirectoryIdentity = std::pair<std::uint64_t, std::uint64_t>;

void ScanDirectory(const std::string& directory, SourceFileMap& files, std::size_t root_length,
                   std::vector<DirectoryIdentity>& open_directories) {
  const NativeString directory_path = Join(NativeString(), platform::NarrowToNative(directory));
  platform::DirectoryListing listing(directory_path);
  if (!listing.IsOpen()) return;

  for (NativeString name = listing.Next(); !name.empty(); name = listing.Next()) {
    const NativeString full_path = Join(directory_path, name);
    // One query gives the type and the size, so a file cannot change
    // between the two; an entry that is gone by now is skipped.
    const platform::EntryStatus status = platform::QueryEntryStatus(full_path);
    if (status.type == platform::EntryType::Regular) {
      files.emplace(ArchiveName(platform::NativeToNarrow(full_path), root_length), status.size);
    }
    if (status.type != platform::EntryType::Directory) continue;
    // A directory already open on the current path, reached again through a
    // link, would be listed forever.
    const DirectoryIdentity identity{status.device, status.inode};
    if (std::find(open_directories.begin(), open_directories.end(), identity) != open_directories.end()) continue;
    open_directories.push_back(identity);
    ScanDirectory(platform::NativeToNarrow(full_path), files, root_length, open_directories);
    open_directories.pop_back();
  }
}

}  // namespace

void ScanSourceTree(const std::string& directory, SourceFileMap& files, std::size_t root_length) {
  std::vector<DirectoryIdentity> open_directories;
  const platform::EntryStatus top = platform::QueryEntryStatus(Join(NativeString(), platform::NarrowToNative(directory)));
  if (top.type == platform::EntryType::Directory) open_directories.emplace_back(top.device, top.inode);
  ScanDirectory(directory, files, root_length, open_directories);
}

}  // namespace zra

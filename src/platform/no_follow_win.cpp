#include "platform/no_follow.hpp"

#include "platform/win32.hpp"

#include <algorithm>

#include "platform/file.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// A symbolic link, a junction and every other reparse point carry the same
// attribute; GetFileAttributes reports the level itself, not its target.
bool IsLink(const std::string& path) {
  std::string os_path = ToOsPath(path);
  while (os_path.size() > 1 && IsSeparator(os_path.back())) os_path.pop_back();
  const DWORD attributes = ::GetFileAttributesA(os_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Windows has no relative open that refuses reparse points, so each level
// is checked before the file is opened.
File CreateFileBelow(const std::string& path, std::size_t base_length, bool& through_link) {
  through_link = FirstLinkBelow(path, base_length, true) != 0;
  if (through_link) return File();
  return File(path, OpenMode::CreateWrite);
}

NewFileResult WriteNewFileBelow(const std::string& path, std::size_t base_length, const void* data,
                                std::size_t size) {
  if (FirstLinkBelow(path, base_length, false) != 0) return NewFileResult::Link;
  return WriteNewFile(path, data, size);
}

}  // namespace zra::platform

// Services that refuse to pass through a symbolic link (or, on Windows, a
// junction or any other reparse point). Unpack uses them so that a link
// planted below its output directory cannot send a write elsewhere.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.hpp"

namespace zra::platform {

// Whether `path` itself is a link, not following it (trailing separators
// are ignored). False when nothing is there or it cannot be queried.
bool IsLink(const std::string& path);

// One open directory level of an output tree. Each level below the first
// is reached from its parent without following a link, and the files and
// levels below it are made relative to it: on POSIX through its open
// descriptor (mkdirat, openat with O_NOFOLLOW), so a level swapped for a
// link after it was opened changes nothing about where they go. Windows has
// no relative create: a level there is a handle opened on the reparse point
// itself (checked to be a directory and no reparse point) and kept without
// delete sharing, which Windows' sharing rule lets nobody rename while it is
// open, and what lies below it is created by its checked path. A level not open (default, moved from,
// or a failed open) does nothing. Safe to use from several threads at once.
class DirectoryLevel {
 public:
  enum class Result {
    Opened,        // the level is open (and was made when `created` says so)
    Link,          // a link (or reparse point) is there: nothing followed
    NotDirectory,  // something other than a directory is there
    Failed,        // could not be made or opened
  };

  DirectoryLevel() = default;
  DirectoryLevel(DirectoryLevel&& other) noexcept;
  DirectoryLevel& operator=(DirectoryLevel&& other) noexcept;
  DirectoryLevel(const DirectoryLevel&) = delete;
  DirectoryLevel& operator=(const DirectoryLevel&) = delete;
  ~DirectoryLevel();

  // Opens the directory `path`, following links: the user's own choice of
  // output directory may be one.
  static DirectoryLevel OpenBase(const std::string& path);

  bool IsOpen() const;
  // Makes the level `name` (one level, no separator) in this one when it is
  // missing, then opens it without following a link.
  Result MakeChild(const std::string& name, DirectoryLevel& child, bool& created) const;
  // Opens the existing level `name` in this one without following a link.
  Result OpenChild(const std::string& name, DirectoryLevel& child) const;
  // Removes the empty level `name` of this one; what a link there points
  // to is never touched (POSIX leaves the link, Windows removes the link
  // itself). False when nothing was removed.
  bool RemoveChild(const std::string& name) const;
  // Creates or empties the file `name` in this level for writing, as
  // OpenMode::CreateWrite does, shown in messages as `shown_path`; a link
  // at the file's own level is refused (`through_link`).
  File CreateOutput(const std::string& name, const std::string& shown_path, bool& through_link) const;
  // Creates the new file `name` in this level and writes `size` bytes, as
  // WriteNewFile does (a link at the file's level is AlreadyExists).
  NewFileResult WriteNew(const std::string& name, const void* data, std::size_t size) const;
  // Creates the new file `name` in this level, open for writing and shown
  // as `shown_path`, for a writer that writes it piece by piece. `result`
  // tells what happened as WriteNew's would before any byte: Written when
  // the file was made (and the returned File is open), else AlreadyExists
  // or CreateFailed with nothing made.
  File CreateNew(const std::string& name, const std::string& shown_path, NewFileResult& result) const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
  std::string path_;  // the checked path levels and files below are made by
#else
  int fd_ = -1;
#endif
};

}  // namespace zra::platform

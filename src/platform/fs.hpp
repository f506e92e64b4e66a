// src/platform: every call into the operating system, POSIX and Windows.
//
// Directory services: single-level directory creation, status queries, and
// directory listing for the source scan.
//
// Paths handed to these functions are the tool's own: levels may be separated
// by backslashes and forward slashes in any mix. The functions here turn them
// into what the operating system takes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {

// ---- Output directory creation ------------------------------------------

enum class MakeDirectoryResult { Created, AlreadyExists, Failed };

// Creates one directory level (its parent must exist).
MakeDirectoryResult MakeDirectory(const std::string& path);

enum class PathKind { Unavailable, Directory, Other };

// Status of a path, following links and ignoring trailing separators:
// cannot be queried, a directory, or anything else.
PathKind QueryPathKind(const std::string& path);

// ---- Source scan ---------------------------------------------------------

// The platform's own path form used while listing a tree. On Windows this is
// a wide string; elsewhere it is the narrow string unchanged.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

inline constexpr NativeChar kNativeBackslash = static_cast<NativeChar>('\\');
inline constexpr NativeChar kNativeSlash = static_cast<NativeChar>('/');
inline constexpr NativeChar kNativeColon = static_cast<NativeChar>(':');
// The separator the system's own paths use (see kPathSeparator).
inline constexpr NativeChar kNativeSeparator = static_cast<NativeChar>(kPathSeparator);

// Conversions between narrow and native paths, at any length: on Windows
// between UTF-8 (a level that is not UTF-8 taken in the ANSI code page) and
// UTF-16, elsewhere none. They throw
// std::invalid_argument("invalid char filename argument") and
// std::invalid_argument("invalid wchar_t filename argument") respectively
// when a path cannot be converted.
NativeString NarrowToNative(const std::string& path);
std::string NativeToNarrow(const NativeString& path);

// NotFound: nothing there (or a link that leads nowhere); Inaccessible:
// something may be there, but the system cannot say what (a path too long,
// no permission to look): `reason` says why.
enum class EntryType { NotFound, Regular, Directory, Other, Inaccessible };

struct EntryStatus {
  EntryType type = EntryType::NotFound;
  std::string reason;
  // Size in bytes of a regular file.
  std::uint64_t size = 0;
  // Identity of what the path names: a directory reached again through a
  // link, the archive found in the tree it is made of.
  FileId id;
};

// Status of a path, following links: its type, identity and, for a regular
// file, its size, all from one query.
EntryStatus QueryEntryStatus(const NativeString& path);

// One open listing of a directory. Never yields "." or "..". Next() returns
// an empty name when the listing is exhausted or fails; Failed() then tells
// which, and Reason() why a listing could not be opened or went on.
class DirectoryListing {
 public:
  explicit DirectoryListing(const NativeString& directory);
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  bool IsOpen() const { return handle_ != nullptr; }
  NativeString Next();
  bool Failed() const { return failed_; }
  const std::string& Reason() const { return reason_; }

 private:
  void* handle_ = nullptr;
  bool failed_ = false;
  std::string reason_;
};

// ---- Processors ----------------------------------------------------------

// Number of CPUs this process may run on (its affinity mask), at least 1.
unsigned AvailableCpuCount();

}  // namespace zra::platform

// src/fs: walks of the file system: the source scan, the output tree and
// the file writers.
//
// Lists a source directory tree: every regular file at any depth, under its
// archive name (relative path, levels joined by forward slashes), with its size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zra {

// Archive name to size. std::string compares its bytes as unsigned values,
// which is the order of entries in a created archive and of patching. The
// transparent comparator lets names be looked up without copying them.
using SourceFileMap = std::map<std::string, std::uint64_t, std::less<>>;

// Adds every regular file below `directory` to `files` (a name already
// present keeps its first size), named by its path below `directory`.
// A `directory` that is no directory (or is not there) adds nothing; a
// directory of the tree that cannot be listed, or whose listing fails part
// way, fails with "Cannot list directory "PATH": REASON", the system's
// reason. The failure is raised where a walk on one thread would meet it,
// after the files found before it have been added.
// Directories are listed on up to `threads` threads (0: one per CPU this
// process may run on; 1: the calling thread alone); the result does not
// depend on their number, nor on how many the system could start.
void ScanSourceTree(const std::string& directory, SourceFileMap& files, unsigned threads = 0);

// Fails with "Input directory \"PATH\" does not exist or is not a directory"
// unless `source_dir` is a directory: create and replace refuse a mistyped
// input before they write anything.
void RequireDirectory(const std::string& source_dir);

}  // namespace zra

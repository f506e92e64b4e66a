// src/ops: the jobs, one file each, and the files behind the entries they
// read and write.
//
// The tool's three jobs. Each returns normally on success and throws
// std::runtime_error with a ready message on failure.
#pragma once

#include <string>

#include "archive/codec.hpp"

namespace zra {

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec);
void CreateArchive(const std::string& source_dir, const std::string& archive_path, CodecKind codec);
void ReplaceFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec);

// Fails with "Input directory \"PATH\" does not exist or is not a directory"
// unless `source_dir` is a directory: create and replace refuse a mistyped
// input before they write anything.
void RequireDirectory(const std::string& source_dir);

}  // namespace zra

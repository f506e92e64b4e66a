// The tool's three jobs. Each returns normally on success and throws
// std::runtime_error with a ready message on failure.
#pragma once

#include <string>

#include "archive/codec.hpp"

namespace zra {

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec);
void CreateArchive(const std::string& source_dir, const std::string& archive_path, CodecKind codec);
void ReplaceFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec);

}  // namespace zra

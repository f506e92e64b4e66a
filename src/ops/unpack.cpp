#include <stdexcept>
#include <vector>

#include "archive/decode_pipeline.hpp"
#include "archive/layout.hpp"
#include "fs/output_tree.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"

namespace zra {

using platform::PrintLine;

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec) {
  PrintLine("Reading file structure...");
  platform::File archive(archive_path, platform::OpenMode::Read);
  if (!archive.IsOpen()) throw std::runtime_error("Cannot open input file \"" + archive_path + "\"");
  const ArchiveContents contents = ReadArchiveDirectory(archive, "Invalid input file format");
  const ArchiveDirectory& directory = contents.directory;

  // A name that could lead outside the output directory is refused before
  // anything is created.
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    if (IsUnsafeStoredName(directory.NameOf(i))) {
      throw std::runtime_error("Unsafe file name in archive: \"" + std::string(directory.NameOf(i)) + "\"");
    }
  }

  PrintLine("Creating directory structure. Please wait, it may take a while");
  CreateOutputTree(output_dir, directory, true);

  PrintLine("");
  PrintLine("Collecting size data...");
  std::uint64_t total = 0;
  for (const ArchiveEntry& entry : directory.entries) total += entry.size;

  PrintLine("");
  PrintLine("Extracting files...");
  std::vector<DecodeJob> jobs;
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    if (directory.entries[i].offset == NotPresentOffset) continue;
    jobs.push_back({directory.entries[i], StoredNamePath(output_dir, directory.NameOf(i))});
  }
  DecodePipeline pipeline(archive, jobs, directory.block_sizes, codec);

  std::uint64_t running = 0;
  std::size_t next_job = 0;
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ArchiveEntry& entry = directory.entries[i];
    running += entry.size;
    PrintLine(FormatProgress(running, total, directory.NameOf(i)));
    if (entry.offset == NotPresentOffset) {
      PrintLine("Warrning: File not present in the archive. Skipping.");
      continue;
    }
    ExtractFile(archive, jobs[next_job].output_path, entry, directory.block_sizes, codec, &pipeline);
    ++next_job;
  }
  PrintLine("Done!");
}

}  // namespace zra

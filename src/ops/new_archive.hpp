// A whole new archive written under a temporary name beside the file it is
// to replace, and renamed over that file only once it is complete and
// synced: create writes one from a source tree, compact from the stored
// blocks of an archive. A run that fails or is stopped before the rename
// leaves whatever was at the path untouched, and no temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "archive/directory_writer.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "platform/file.hpp"

namespace zra {

class NewArchive {
 public:
  // Creates the temporary file beside `target` (the file `archive_path`
  // finally names), locked from its creation on, stopping on interrupts;
  // failures name `archive_path`, as the user knows it.
  NewArchive(const std::string& archive_path, const std::string& target);
  NewArchive(const NewArchive&) = delete;
  NewArchive& operator=(const NewArchive&) = delete;
  // Closes and removes the temporary file unless it was renamed.
  ~NewArchive();

  platform::File& File() { return file_; }

  // Writes the directory through its names and leaves the file at
  // `header_size`, behind the room of the block codes, which are not known
  // yet: the first entry's data goes there.
  void WriteDirectoryStart(const DirectoryWriter& writer, std::uint32_t header_size);
  // Writes the entries (with their offsets now) and the codes into their
  // places, appends the header digest and syncs the file.
  void FinishDirectory(const DirectoryWriter& writer, std::uint64_t entry_count, std::uint32_t header_size);

  // Gives the new archive the access rights of the one it replaces and
  // renames it over it. `locked_old` is the old archive when this run holds
  // its exclusive lock already (what an interrupted replace left settled);
  // null: the lock is taken here and a journal beside it settled first.
  // Once renamed, the new file is the archive, locked until this run ends,
  // and the old one's undo history is removed with line `history_line`.
  void Commit(platform::File* locked_old, Msg history_line = Msg::RemovedHistoryNew);

 private:
  std::string archive_path_;
  std::string target_;
  std::string temporary_path_;
  platform::File file_;
  bool renamed_ = false;
};

}  // namespace zra

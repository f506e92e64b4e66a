// The journaled rewrite of an archive's directory, shared by the jobs that
// edit an archive in place: the side thread a digest runs on, the moves of
// stored data to the end (a first run's, and those that make room for a
// directory that grows), the writing of a whole new header region with its
// table's pairs, and, for the jobs that change only the directory (delete
// and rename), the whole run from the growth plan to the commit point.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/capacity_table.hpp"
#include "archive/data_layout.hpp"
#include "archive/edit_plan.hpp"
#include "archive/layout.hpp"
#include "archive/undo_history.hpp"
#include "ops/settings.hpp"
#include "platform/file.hpp"
#include "platform/threads.hpp"

namespace zra {

// Runs `work` on a thread of its own while the job's thread goes on, or,
// given one thread or when none starts, at once on this one. Joined on
// every way out, a failed write included; what `work` throws is thrown by
// Join.
class SideThread {
 public:
  SideThread(unsigned threads, std::function<void()> work) {
    if (platform::ThreadsToUse(threads) > 1) {
      thread_.StartOrRun(std::move(work));
    } else {
      thread_.RunHere(work);
    }
  }
  void Join() { thread_.Join(); }

 private:
  platform::TaskGroup thread_;
};

// Where the archive's stored data lies as the run finds it, to tell which
// rooms the run may write into.
DataLayout LayoutOf(const ArchiveDirectory& directory, const ArchiveHeader& header,
                    std::optional<std::size_t> table_entry, std::uint64_t archive_size);

// Moves the planned entries to the end; a first run then adds the table
// behind them (setting `table_entry` and `table`). A moved entry takes its
// capacity pairs along, and the pairs the directory grows over go
// (MovePairsWithPlan).
void RunMoves(ArchiveDirectory& directory, std::optional<std::size_t>& table_entry,
              std::optional<CapacityTable>& table, const MovePlan& plan, platform::File& archive,
              const Settings& settings);

// A whole header region in memory: its 16-byte header and the directory
// behind it, from offset 16 to header_size.
struct EncodedRegion {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> rest;
};
EncodedRegion EncodeWholeRegion(const ArchiveDirectory& directory);

// Writes `region` in its place and, when the archive has a table (`table`
// at its entry `table_entry` of `directory`), the table's pairs.
void WriteEncodedRegion(platform::File& archive, const EncodedRegion& region, const ArchiveDirectory& directory,
                        const CapacityTable* table, std::optional<std::size_t> table_entry);

// Encodes the whole header region of `directory` and writes it, the header
// and, when the archive has a table (`table` at its entry `table_entry`),
// the table's pairs; returns the header digest, which the caller writes
// last. `meanwhile` runs on the job's thread while the digest is computed.
NameDigest WriteWholeDirectory(const ArchiveDirectory& directory, const CapacityTable* table,
                               std::optional<std::size_t> table_entry, platform::File& archive, unsigned threads,
                               const std::function<void()>& meanwhile);

// Writes `directory`, an edit of the directory the run read (`old_header`
// its header) that keeps every entry's stored data where it lies, in place
// of that one, all-or-nothing through the journal: the directory grows as
// add makes it grow (the data it would reach moves to the end first,
// PlanDirectoryRoom), the capacity table's pairs follow the moved data, and the
// header digest is written last. `archive` is open for writing under the
// run's exclusive lock.
//
// The new header region is encoded into memory on a thread of its own from
// construction on, and digested on another as it comes, while the job does
// what else it has to (nothing may change `directory` meanwhile) and Run()
// checks the run and writes the journal; both are done again after the
// moves when any entry moves.
class DirectoryRewrite {
 public:
  // `step` is what the undo history records of the edit.
  DirectoryRewrite(platform::File& archive, const std::string& archive_path, const ArchiveHeader& old_header,
                   ArchiveDirectory& directory, const Settings& settings, StepFacts step);
  DirectoryRewrite(const DirectoryRewrite&) = delete;
  DirectoryRewrite& operator=(const DirectoryRewrite&) = delete;

  // Refuses before the first write when the directory cannot fit
  // (Msg::NotEnoughRoom); past the commit point, what fails is printed as
  // a warning.
  void Run();

 private:
  void StartEncoding();
  // Tells the digest how far the encoder has come.
  void Publish(std::uint64_t filled);

  platform::File& archive_;
  const std::string& archive_path_;
  const ArchiveHeader& old_header_;
  ArchiveDirectory& directory_;
  const Settings& settings_;
  StepFacts step_;
  EncodedRegion region_;
  NameDigest digest_{};
  // How many bytes of region_.rest the encoder has filled (kEncodingFailed
  // once it has failed), under encoded_mutex_: the digest takes them as
  // they come.
  std::mutex encoded_mutex_;
  std::condition_variable encoded_more_;
  std::uint64_t encoded_ = 0;
  // Last: their threads read the directory and fill the members above, and
  // are joined before those go; the digest first, since it waits for the
  // encoder and never the other way round.
  std::optional<SideThread> encoder_;
  std::optional<SideThread> hasher_;
};

}  // namespace zra

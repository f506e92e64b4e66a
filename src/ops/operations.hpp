// src/ops: the jobs, one file each, and the files behind the entries they
// read and write.
//
// The tool's jobs. Each returns normally on success and throws a Failure
// (failure/failure.hpp) on failure, with its hint when it has one. Each takes the
// settings it runs with last (ops/settings.hpp): the threads and bounds
// change how a job runs, never what it writes or the lines it prints; the
// quiet setting leaves out the lines that follow its course, and the
// patterns choose the entries it takes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "archive/codec.hpp"
#include "failure/failure.hpp"
#include "ops/settings.hpp"

namespace zra {

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec,
                   const Settings& settings = {});
void CreateArchive(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                   const Settings& settings = {});
void ReplaceFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                  const Settings& settings = {});

// Writes a new archive of every present entry of `archive_path` but the
// capacity table, in entry order, their stored blocks copied as they are
// behind a new directory, each compressed block first checked to decode
// with `codec` to its length; over the archive itself when `output_path` is
// empty. A damaged archive is refused with test's lines, nothing written.
void CompactArchive(const std::string& archive_path, const std::string& output_path, CodecKind codec,
                    const Settings& settings = {});
// Replace, adding every source that matches no entry as a new entry.
void AddFiles(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
              const Settings& settings = {});

// Removes the entries that the settings' patterns select (every pattern
// must select one) from the directory, in place and all-or-nothing; their
// stored data stays as room that a compact gives back. The capacity table
// is never removed: a pattern that selects it gets a line.
void DeleteEntries(const std::string& archive_path, const Settings& settings = {});
// Gives the entry named `old_name`, or every entry below the folder of that
// name, the name `new_name` (or that folder's), in place and all-or-nothing,
// keeping the entries in name order. Refused, before anything is written,
// when a new name is taken, clashes with a file or a folder, or breaks the
// stored-name rule.
void RenameEntries(const std::string& archive_path, const std::string& old_name, const std::string& new_name,
                   const Settings& settings = {});

// Checks the archive without writing anything: its header digest, its
// names, every present entry's blocks (inside the file, decoding with
// `codec` to the entry's size) and its capacity table. Prints one line per
// problem and a verdict; returns the number of problems found (0: sound).
// Throws only when the archive cannot be read at all.
std::uint64_t TestArchive(const std::string& archive_path, CodecKind codec, const Settings& settings = {});

// Prints the archive's directory: one line per entry, the totals, the
// codec of its blocks and, when it has one, what its capacity table holds.
// It reads the directory and a few blocks on the calling thread: it takes
// the settings as every job does, and no setting changes what it does.
void ListArchive(const std::string& archive_path, const Settings& settings = {});

// Takes back the last `count` edits recorded in the archive's undo history
// (0: every one): afterwards the archive is byte for byte what it was
// before them, and they are gone from the history. Refuses, writing
// nothing, an archive that is not what its last recorded edit left.
void TakeBackEdits(const std::string& archive_path, std::uint64_t count, const Settings& settings = {});
// Removes the archive's undo history, leaving the archive as it is.
void ForgetHistory(const std::string& archive_path, const Settings& settings = {});

}  // namespace zra

// The jobs on a volume that is full: each row fills a small volume to all
// but a few KiB, lets the job past its own space check (the seam hides the
// free space), and requires the failure the system gave (its disk-full
// reason), no file under an entry's name that is shorter than the entry,
// and, where the job edits or replaces an archive, the old archive byte
// for byte with nothing left beside it. Shared by the Linux suite (which
// mounts the volume itself) and the Windows one (given a volume by the
// script that runs it under wine).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/codec.hpp"
#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/quiet_console.hpp"

namespace zra::test::full_volume {

namespace fs = std::filesystem;

// Fills the volume at `volume` until the system refuses a write, then
// gives back `keep` bytes of the filler, so that little more than that fits.
inline void FillLeaving(const fs::path& volume, std::uint64_t keep) {
  platform::File filler((volume / "filler").string(), platform::OpenMode::CreateWrite);
  ASSERT_TRUE(filler.IsOpen());
  filler.Unbuffered();
  const std::string chunk(1 << 20, 'f');
  std::uint64_t written = 0;
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{64} << 10, std::size_t{4} << 10}) {
    for (;;) {
      try {
        filler.Write(chunk.data(), piece);
        written += piece;
      } catch (const Failure&) {
        break;
      }
    }
  }
  filler.Truncate(written > keep ? written - keep : 0);
  filler.Close();
}

inline void Empty(const fs::path& volume) {
  for (const auto& item : fs::directory_iterator(volume)) fs::remove_all(item.path());
}

// What the volume holds besides the filler, the archive and the output.
inline std::vector<std::string> Leftovers(const fs::path& volume) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(volume)) {
    const std::string name = item.path().filename().string();
    if (name != "filler" && name != "game.zra" && name != "out") names.push_back(name);
  }
  return names;
}

enum class Job { Unpack, Create, Replace, Add, Compact };

struct Row {
  const char* label;
  Job job;
  unsigned threads = 1;
  CodecKind codec = CodecKind::Zlib;
  bool large = false;  // unpack: one file of 3 MiB, else many small ones
};

inline const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"unpack of small files, one thread", Job::Unpack, 1},
      {"unpack of small files, many threads", Job::Unpack, 8},
      {"unpack of a large file, one thread", Job::Unpack, 1, CodecKind::Zlib, true},
      {"unpack of a large file, many threads", Job::Unpack, 8, CodecKind::Zlib, true},
      {"unpack of a large LZ4 file, many threads", Job::Unpack, 8, CodecKind::Lz4, true},
      {"create over an archive", Job::Create},
      {"replace", Job::Replace},
      {"add", Job::Add},
      {"compact", Job::Compact},
  };
  return rows;
}

// Runs every row with the volume at `volume` (empty, a few tens of MiB)
// and scratch room on another file system at `scratch`; `disk_full` is
// the system's reason for a write to a full volume.
inline void RunRows(const fs::path& volume, const fs::path& scratch, const std::string& disk_full) {
  // The sources and archives the rows start from, made once on the scratch
  // file system: small files and a large one to unpack, and an archive that
  // replace has already given its capacity table (its first run moves 10
  // MiB of leading data, which the full volume could never take).
  Files small;
  for (int i = 0; i < 60; ++i) {
    std::string name = "d";
    name += std::to_string(i % 3);
    name += "/f";
    name += std::to_string(i);
    small[name] = TextBytes(40000 + i, i) + RandomBytes(8000, i);
  }
  const Files large = {{"a.txt", "a"}, {"big/file.bin", TextBytes(2 << 20, 70) + RandomBytes(1 << 20, 71)}};
  WriteTree(scratch / "small", small);
  WriteTree(scratch / "large", large);
  WriteTree(scratch / "game", {{"0lead.bin", RandomBytes(11 << 20, 80)},
                               {"a.bin", RandomBytes(600 << 10, 81)},
                               {"c/d.txt", TextBytes(20000, 82)}});
  WriteTree(scratch / "patch", {{"a.bin", RandomBytes(600 << 10, 83)}});
  WriteTree(scratch / "new", {{"c/new.bin", RandomBytes(600 << 10, 84)}});
  WriteTree(scratch / "first", {{"c/d.txt", TextBytes(20000, 85)}});
  {
    QuietConsole quiet;
    for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
      const std::string tag = codec == CodecKind::Lz4 ? "-lz4" : "";
      CreateArchive((scratch / "small").string(), (scratch / ("small" + tag + ".zra")).string(), codec);
      CreateArchive((scratch / "large").string(), (scratch / ("large" + tag + ".zra")).string(), codec);
    }
    CreateArchive((scratch / "game").string(), (scratch / "game.zra").string(), CodecKind::Zlib);
    ReplaceFiles((scratch / "first").string(), (scratch / "game.zra").string(), CodecKind::Zlib);
  }
  const std::string game = ReadAll(scratch / "game.zra");

  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.label);
    Empty(volume);
    const fs::path archive = volume / "game.zra";
    const fs::path out = volume / "out";
    std::string old_archive;
    Files expected;  // unpack: what each entry's file holds when it is there
    if (row.job == Job::Unpack) {
      expected = row.large ? large : small;
    } else if (row.job == Job::Create) {
      old_archive = ReadAll(scratch / "small.zra");
      WriteBytes(archive, old_archive);
    } else {
      old_archive = game;
      WriteBytes(archive, old_archive);
    }
    FillLeaving(volume, 16 << 10);

    Settings settings;
    settings.threads = row.threads;
    std::optional<std::string> error;
    platform::HideFreeSpace(true);
    try {
      QuietConsole quiet;
      const std::string tag = row.codec == CodecKind::Lz4 ? "-lz4" : "";
      switch (row.job) {
        case Job::Unpack:
          UnpackArchive((scratch / ((row.large ? "large" : "small") + tag + ".zra")).string(), out.string(),
                        row.codec, settings);
          break;
        case Job::Create: CreateArchive((scratch / "large").string(), archive.string(), row.codec, settings); break;
        case Job::Replace: ReplaceFiles((scratch / "patch").string(), archive.string(), row.codec, settings); break;
        case Job::Add: AddFiles((scratch / "new").string(), archive.string(), row.codec, settings); break;
        case Job::Compact: CompactArchive(archive.string(), "", row.codec, settings); break;
      }
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    platform::HideFreeSpace(false);

    ASSERT_TRUE(error.has_value()) << "the job reported success on a full volume";
    EXPECT_NE(error->find(disk_full), std::string::npos) << *error;
    if (row.job == Job::Unpack) {
      // Every file there under an entry's name is that entry, whole.
      std::size_t whole = 0;
      for (const auto& [name, bytes] : expected) {
        const fs::path path = out / fs::path(name).make_preferred();
        if (!fs::exists(path)) continue;
        EXPECT_TRUE(ReadAll(path) == bytes) << name << " is left with " << fs::file_size(path) << " of "
                                            << bytes.size() << " bytes";
        ++whole;
      }
      EXPECT_LT(whole, expected.size());
    } else {
      EXPECT_TRUE(ReadAll(archive) == old_archive) << "the archive changed";
      EXPECT_EQ(Leftovers(volume), std::vector<std::string>{});
    }
  }
  Empty(volume);
}

}  // namespace zra::test::full_volume

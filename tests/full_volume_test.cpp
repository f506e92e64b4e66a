// Every job on a full volume fails with the system's disk-full reason and
// leaves no file cut short under an entry's name, and the archive it edits
// as it was (the rows: support/full_volume_rows.hpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/full_volume_rows.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

TEST(FullVolume, EveryJobFailsWithTheSystemsReasonAndLeavesNoFileCutShort) {
  TempDir scratch;
  TempDir mount_point;
  const SmallFileSystem volume(mount_point / "volume", "32m");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root)";
  full_volume::RunRows(mount_point / "volume", scratch.path(), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace zra::test

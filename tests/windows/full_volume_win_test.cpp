// The Windows build's jobs on a full volume fail with the system's
// disk-full reason and leave no file cut short under an entry's name, and
// the archive they edit as it was (the rows: support/full_volume_rows.hpp).
// The volume is one that scripts/test-windows.sh mounts and names in
// ZRA_FULL_VOLUME (a small tmpfs, seen through wine's drive Z:).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_os.hpp"
#include "platform/win32.hpp"
#include "support/full_volume_rows.hpp"
#include "win_temp_dir.hpp"

namespace zra::test {
namespace {

TEST(WinFullVolume, EveryJobFailsWithTheSystemsReasonAndLeavesNoFileCutShort) {
  const char* volume = std::getenv("ZRA_FULL_VOLUME");
  if (volume == nullptr || *volume == '\0') {
    GTEST_SKIP() << "no small volume given (ZRA_FULL_VOLUME; scripts/test-windows.sh mounts one as root)";
  }
  zra::testing::WinTempDir scratch;
  full_volume::RunRows(std::filesystem::path(volume), std::filesystem::path(scratch.Path()),
                       platform::os::ReasonOf(ERROR_DISK_FULL));
}

}  // namespace
}  // namespace zra::test

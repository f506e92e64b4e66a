// The file streams of an existing file read and written at places, against
// a copy of the bytes in memory.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.hpp"
#include "support/file_model.hpp"
#include "support/temp_dir.hpp"

namespace zra {
namespace {

TEST(PlatformFile, PlacedReadsAndWritesOfAnExistingFileMatchItsBytes) {
  test::TempDir dir;
  const std::string bytes = test::RandomBytes((1 << 20) + 100, 3);
  dir.WriteFile("file.bin", bytes);
  test::CheckPlacedAccessAgainstModel((dir / "file.bin").string(), bytes);
}

}  // namespace
}  // namespace zra

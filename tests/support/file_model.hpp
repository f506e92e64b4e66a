// Reads and writes at places through a File of an existing file, checked
// step by step against a copy of its bytes kept in memory: small reads and
// writes after seeks, runs across the stream buffer's edges, requests of a
// buffer or more, reads past the end and a write that extends the file.
// Used by the Linux and the Windows suites alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace zra::test {

// `path` must name a file of `initial` bytes.
inline void CheckPlacedAccessAgainstModel(const std::string& path, std::string initial) {
  struct Step {
    bool write;
    std::uint64_t offset;
    std::size_t length;
  };
  // Offsets near 64 KiB and 1 MiB, lengths below, at and above them; a step
  // that starts where the one before ended reads after a write or writes
  // after a read without a seek between.
  static const Step kSteps[] = {
      {false, 0, 16},          {false, 16, 65536 - 16}, {false, 65530, 20},      {true, 65530, 12},
      {false, 65542, 10},      {false, 65520, 40},      {true, 65560, 5},        {true, 100, 3},
      {false, 90, 200000},     {true, 200090, 70000},   {false, 270090, 30},     {false, 199990, 30},
      {false, 131072, 65536},  {true, 5, 1},            {false, 0, 1 << 20},     {true, 1048576, 10},
      {false, 1048560, 100},   {false, 1048570, 200000}, {true, 300, 65536 * 3 + 7}, {false, 250, 65536 * 3},
      {false, 1048580, 1},
  };
  platform::File file(path, platform::OpenMode::ReadWrite);
  ASSERT_TRUE(file.IsOpen());
  std::string& model = initial;
  std::uint32_t fill = 1;
  for (const Step& step : kSteps) {
    SCOPED_TRACE("at " + std::to_string(step.offset) + ", " + std::to_string(step.length) +
                 (step.write ? " written" : " read"));
    file.Seek(step.offset);
    if (step.write) {
      std::string bytes(step.length, '\0');
      for (char& c : bytes) c = static_cast<char>((fill = fill * 1103515245u + 12345u) >> 24);
      file.Write(bytes.data(), bytes.size());
      if (model.size() < step.offset + step.length) model.resize(step.offset + step.length, '\0');
      model.replace(step.offset, step.length, bytes);
    } else {
      std::string got(step.length, '\0');
      got.resize(file.Read(got.data(), got.size()));
      const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(step.offset, model.size()));
      ASSERT_EQ(got, model.substr(from, step.length));
    }
    const std::uint64_t moved = step.write ? step.length : std::min<std::uint64_t>(step.length, model.size() - step.offset);
    ASSERT_EQ(file.Tell(), step.offset + moved);
  }
  ASSERT_EQ(file.Size(), model.size());
  file.Close();
  platform::File again(path, platform::OpenMode::Read);
  std::string whole(model.size() + 1, '\0');
  whole.resize(again.Read(whole.data(), whole.size()));
  EXPECT_TRUE(whole == model);
}

}  // namespace zra::test

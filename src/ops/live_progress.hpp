// The live byte count inside one large file: on a terminal, a file larger
// than a threshold (by default 64 MiB, see ops/settings.hpp) shows how much
// of it is done and at what rate, on a status line that the next console
// line replaces. Anywhere else it shows nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ops/entry_files.hpp"

namespace zra {

// The status text: bytes done and of how many in MiB, and the rate.
std::string FormatLiveProgress(std::uint64_t done, std::uint64_t total, double seconds);

class LiveProgress final : public BlockProgress {
 public:
  // For a file of `file_size` bytes; shows anything only when the file is
  // larger than `threshold` and standard output is a terminal.
  // The line names the file, `name`, so that it is never read as the file
  // whose line is printed above it.
  LiveProgress(std::uint64_t file_size, std::uint64_t threshold, std::string_view name = {});
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  void Advance(std::uint64_t bytes) override;
  // Whether the count of a file of `file_size` bytes would show.
  static bool Shows(std::uint64_t file_size, std::uint64_t threshold);

 private:
  bool active_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::string name_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_;
};

}  // namespace zra

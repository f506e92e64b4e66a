// The live byte count inside one large file: on a terminal, a file larger
// than 64 MiB shows how much of it is done and at what rate, on a status
// line that the next console line replaces. Anywhere else it shows nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ops/entry_files.hpp"

namespace zra {

// Files larger than this show a live byte count.
inline constexpr std::uint64_t kLiveProgressThreshold = std::uint64_t{64} << 20;

// The status text: bytes done and of how many in MiB, and the rate.
std::string FormatLiveProgress(std::uint64_t done, std::uint64_t total, double seconds);

class LiveProgress final : public BlockProgress {
 public:
  // For a file of `file_size` bytes; shows anything only when the file is
  // large and standard output is a terminal.
  explicit LiveProgress(std::uint64_t file_size);
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  void Advance(std::uint64_t bytes) override;
  // Whether this file shows a live count.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_;
};

}  // namespace zra

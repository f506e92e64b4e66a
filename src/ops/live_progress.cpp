#include "ops/live_progress.hpp"

#include <cinttypes>
#include <cstdio>

#include "failure/failure.hpp"
#include "platform/console.hpp"

namespace zra {
namespace {

// Redraws at most this often: often enough to look live, rarely enough to
// cost nothing next to the work.
constexpr std::chrono::milliseconds kRedrawEvery{200};

// Tenths of a MiB, rounded down, in integers: the same digits in every build.
std::string Mebibytes(std::uint64_t bytes) {
  const auto tenths = static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 10 >> 20);
  char text[48];
  std::snprintf(text, sizeof(text), "%" PRIu64 ".%" PRIu64, tenths / 10, tenths % 10);
  return text;
}

}  // namespace

std::string FormatLiveProgress(std::uint64_t done, std::uint64_t total, double seconds) {
  std::string text = "  " + Mebibytes(done) + " of " + Mebibytes(total) + " MiB";
  if (seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += ", " + Mebibytes(static_cast<std::uint64_t>(rate)) + " MiB/s";
  }
  return text;
}

bool LiveProgress::Shows(std::uint64_t file_size, std::uint64_t threshold) {
  return file_size > threshold && platform::OutputIsTerminal();
}

LiveProgress::LiveProgress(std::uint64_t file_size, std::uint64_t threshold, std::string_view name)
    : active_(Shows(file_size, threshold)), total_(file_size), name_(ShownName(name)) {
  if (active_) start_ = last_shown_ = std::chrono::steady_clock::now();
}

LiveProgress::~LiveProgress() {
  if (shown_) platform::ClearStatus();
}

void LiveProgress::Advance(std::uint64_t bytes) {
  if (!active_) return;
  done_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // The first block shows the line at once, without a rate (one block
  // says nothing about it); later ones redraw it now and then.
  if (shown_ && now - last_shown_ < kRedrawEvery) return;
  const double seconds = shown_ ? std::chrono::duration<double>(now - start_).count() : 0.0;
  last_shown_ = now;
  shown_ = true;
  std::string text = FormatLiveProgress(done_, total_, seconds);
  if (!name_.empty()) {
    // One console line: a long name loses its start, never its file name.
    constexpr std::size_t kWidth = 79;
    std::string_view name = name_;
    const std::size_t room = text.size() + 2 < kWidth ? kWidth - text.size() - 2 : 0;
    text.append(": ");
    if (name.size() > room && room > 3) {
      text.append("...").append(name.substr(name.size() - (room - 3)));
    } else {
      text.append(name);
    }
  }
  platform::ShowStatus(text);
}

}  // namespace zra

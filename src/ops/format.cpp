#include "ops/format.hpp"

#include <cinttypes>
#include <cstdio>

namespace zra {

std::string FormatKilobytes(std::uint64_t size) {
  const float kilobytes = static_cast<float>(size) * 0.0009765625f;
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(kilobytes));
  return text;
}

std::string FormatProgress(std::uint64_t running, std::uint64_t total, std::string_view name) {
  // With nothing to count every step is complete.
  const float percent = total == 0 ? 100.0f : static_cast<float>(running) / static_cast<float>(total) * 100.0f;
  char text[32];
  std::snprintf(text, sizeof(text), "%6.2f%%: ", static_cast<double>(percent));
  return std::string(text).append(name);
}

std::string FormatHex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

}  // namespace zra

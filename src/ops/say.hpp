// The lines that follow a job's course (the steps, the files listed, the
// progress): printed unless the run is quiet. Warnings, hints and the
// summary are printed with platform::PrintLine whatever the settings.
#pragma once

#include <string_view>

#include "ops/settings.hpp"
#include "platform/console.hpp"

namespace zra {

inline void Say(const Settings& settings, std::string_view line) {
  if (!settings.quiet) platform::PrintLine(line);
}

// The threshold of the live count for these settings: none in a quiet run.
inline std::uint64_t LiveCountThreshold(const Settings& settings) {
  return settings.quiet ? UINT64_MAX : settings.live_count_threshold;
}

}  // namespace zra

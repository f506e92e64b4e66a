// Creates the output directory of an unpack run and every directory that
// the stored names need below it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zra {

// Creates `output_dir` (one level; its parent must exist), then every
// directory prefix of `names` under it, in sorted order, calling
// `before_level` with each prefix (its trailing separator included) before
// it is made. A level below `output_dir` that is there already as a link
// fails with "Cannot write through a link"; `output_dir` itself may be one.
void CreateOutputTree(const std::string& output_dir, const std::vector<std::string_view>& names,
                      const std::function<void(const std::string& level)>& before_level);

// Throws "Cannot write through a link" naming the first level of `path`
// after `output_dir` (which `path` begins with, followed by a separator)
// that is a link, the last level included. A missing level is no link.
void RefuseLinks(const std::string& output_dir, const std::string& path);

}  // namespace zra

// Decoding an entry into its file the way unpack does it: the file made in
// the output tree's level of its name, then written by ExtractFile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fs/output_tree.hpp"
#include "fs/stored_path.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/decode_pipeline.hpp"

namespace zra::test {

// Decodes the pipeline's job `job` (the next one it yields) into the file of
// the stored name `name` below `directory`, made (or emptied) there as
// unpack makes it; the levels of the name are made first.
inline void ExtractEntryFile(DecodePipeline& pipeline, std::size_t job, const std::string& directory,
                             const std::string& name) {
  const std::vector<std::string_view> names = {name};
  const OutputTree tree(directory, names, [](const std::string&) {});
  const std::string path = StoredNamePath(directory, name);
  ExtractFile(pipeline, job, tree.CreateFile(0, path), path);
}

}  // namespace zra::test

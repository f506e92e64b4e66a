// How a job runs: on how many threads, how much it may hold at once, which
// entries it takes and how much it says. The defaults are the tool's own;
// the command line passes them with -j, -q and the patterns, and tests pass
// one thread or small bounds to reach a bound with small files. The threads
// and bounds change neither the files a job writes nor the lines it prints:
// only how the work is spread and, on a terminal, which files show a live
// count.
//
// The pieces that the lower rooms use are their own types (the pipelines'
// bounds) or plain parameters (the scan's and the file writers' threads);
// this struct gathers them for the jobs, which hand each piece down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/entry_files.hpp"
#include "pipeline/pipeline_bounds.hpp"

namespace zra {

struct Settings {
  // Threads of a job's parallel parts: the workers of each pipeline, the
  // listers of the source scan, the file writers of an unpack (no more than
  // max_writer_threads) and replace's digest thread. 1: every part runs on
  // the job's own thread, one item after another. 0: one per CPU this
  // process may run on.
  unsigned threads = 0;

  CompressBounds compress;
  DecodeBounds decode;

  // Unpack: threads writing small files at once. The files of one
  // directory go to one writer at a time (creating them takes the
  // directory's lock), so the writers overlap as far as the held files
  // span directories; on the bench corpus eight were a little faster than
  // four (before, when writers shared directories, eight were slower).
  unsigned max_writer_threads = 8;
  // Unpack: entries up to this size are decoded whole and handed to the
  // writers; larger ones are written by a writer's task of its own (see
  // pipeline/ordered_writer.hpp). A value above kWholeEntryLimit counts as
  // kWholeEntryLimit.
  std::uint64_t whole_entry_limit = kWholeEntryLimit;
  // Unpack: the decoded bytes held until a writer has written them, and the
  // files taken on until their turn in the output order (a large file being
  // written holds back the lines of the small files written after it).
  std::size_t held_bytes = std::size_t{8} << 20;
  std::size_t held_files = 16384;
  // Unpack: large files written by the writers' own tasks at once. Each
  // holds about 2.3 MiB while it runs (a chunk, a block; a handed-over
  // one its waiting chunks).
  unsigned large_files_at_once = 4;

  // Files larger than this show a live byte count on a terminal.
  std::uint64_t live_count_threshold = std::uint64_t{64} << 20;

  // Unpack, test and list: the patterns (archive/name_pattern.hpp) that
  // select the entries taken; none takes every entry.
  std::vector<std::string> patterns;

  // Only errors, warnings, hints and the summary are printed: none of the
  // lines that follow the run's course (ops/say.hpp), no live count.
  bool quiet = false;
};

}  // namespace zra

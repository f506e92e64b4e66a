// The one walk of an entry's blocks as the decoding pipeline hands them
// out: unpack's extraction, test's and compact's checks all take an entry
// through it, each doing its own with every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "failure/failure.hpp"
#include "pipeline/decode_pipeline.hpp"

namespace zra {

// Takes the items of the pipeline's job `job`, which must be the next one it
// yields, in order through its last block (or its EntryEnd), calling
// `each(item, index)` with every block and its index in the entry before
// the block is released. A pipeline that runs out first, or hands out an
// item of another job, is out of step with its caller (std::logic_error);
// a block that the archive ends before fails the run with "Cannot read
// input file" naming `archive_name`.
template <typename Each>
void TakeEntryBlocks(DecodePipeline& pipeline, std::size_t job, const std::string& archive_name, Each&& each) {
  for (std::uint32_t index = 0;; ++index) {
    const DecodePipeline::Item* item = pipeline.Next();
    if (item == nullptr) throw std::logic_error(MessageText(Msg::DecodingEndedEarly));
    // An item of another entry would be taken as this one's.
    if (item->job != job) throw std::logic_error(MessageText(Msg::ItemOfAnotherFile));
    if (item->kind == DecodePipeline::ItemKind::EntryEnd) {
      pipeline.Release();
      return;
    }
    if (item->kind == DecodePipeline::ItemKind::ReadFailed) {
      throw Failure(Msg::CannotReadInput, {.path = archive_name, .reason = MessageText(Msg::ReasonEndsEarly)});
    }
    each(*item, index);
    const bool last = item->ends_entry;
    pipeline.Release();
    if (last) return;
  }
}

}  // namespace zra

// How much the pipelines hold at once. Each bound grows with the workers
// and is capped, so that memory stays fixed on machines with many CPUs. The
// defaults are the tool's; a test passes small ones to reach a bound with
// small files. No bound changes what a pipeline yields or in which order.
#pragma once

#include <cstddef>

namespace zra {

struct CompressBounds {
  // Items in flight: the consumer takes them strictly in order, so a slow
  // block holds back the ones behind it; a window of many items per worker
  // keeps every worker busy over runs of small files. Items cost little
  // memory of their own.
  std::size_t items_per_worker = 256;
  std::size_t max_items = 4096;
  // Their bytes are bounded by the block ring, which holds a few full
  // blocks per worker (more showed no gain in speed).
  std::size_t ring_blocks_per_worker = 8;
  std::size_t max_ring_blocks = 512;
};

struct DecodeBounds {
  // Blocks in flight, as for compression; decoding is quicker and more
  // even, so fewer per worker keep the workers busy. Sixteen per worker let
  // each worker hold a batch of eight while as many again wait (half as
  // many made twice the thread wake-ups). Each slot is about 136 KiB.
  std::size_t slots_per_worker = 16;
  std::size_t max_slots = 256;
};

}  // namespace zra

// The CRC-32 by which the tool's own files beside an archive (the journal,
// the undo history) check their records: it tells a record written whole
// from one cut short or torn. It guards against no adversary, and it costs
// a fraction of a digest on the megabytes those files hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace zra {

class Checksum {
 public:
  void update(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(length, std::size_t{1} << 30));
      crc_ = crc32(crc_, bytes, chunk);
      bytes += chunk;
      length -= chunk;
    }
  }
  std::uint32_t value() const { return static_cast<std::uint32_t>(crc_); }

 private:
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

}  // namespace zra

// Little-endian encoding of the integers stored in archives.
#pragma once

#include <cstdint>
#include <vector>

namespace zra {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: the bytes 0x34, 0x12 give 0x1234.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands
  // in the sign bit of an int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
  // The high half must be widened first, because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(LoadU32(p)) | (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}

inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}
inline void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t b[8];
  StoreU64(b, v);
  out.insert(out.end(), b, b + 8);
}

}  // namespace zra

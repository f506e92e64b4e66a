#include "archive/md5.hpp"

#include <cstring>

namespace zra {
namespace {

constexpr std::uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step shift amounts of the four rounds.
constexpr std::uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline std::uint32_t RotateLeft(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

void EncodeWords(std::uint8_t* out, const std::uint32_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
}

}  // namespace

Md5Digest::Md5Digest() { std::memcpy(state_, kInitialState, sizeof(state_)); }

Md5Digest::Md5Digest(std::string_view message) : Md5Digest() {
  update(message.data(), static_cast<std::uint32_t>(message.size()));
  finalize();
}

void Md5Digest::Transform(const std::uint8_t block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // One step: the round function's value joins a, the message word and the
  // step constant, is rotated and added to b; the registers then shift.
  auto step = [&](std::uint32_t f, std::uint32_t i, std::uint32_t g) {
    const std::uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  };
  for (std::uint32_t i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
  for (std::uint32_t i = 16; i < 32; ++i) step((b & d) | (c & ~d), i, (5 * i + 1) % 16);
  for (std::uint32_t i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16);
  for (std::uint32_t i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5Digest::update(const void* bytes, std::uint32_t length) {
  if (finalized_) return;
  const auto* input = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t index = (count_[0] >> 3) & 0x3F;  // bytes already in the buffer

  const std::uint32_t added_bits = length << 3;
  count_[0] += added_bits;
  if (count_[0] < added_bits) ++count_[1];
  count_[1] += length >> 29;

  const std::uint32_t free_space = 64 - index;
  std::uint32_t i = 0;
  if (length >= free_space) {
    std::memcpy(&buffer_[index], input, free_space);
    Transform(buffer_);
    for (i = free_space; i + 63 < length; i += 64) Transform(&input[i]);
    index = 0;
  }
  std::memcpy(&buffer_[index], &input[i], length - i);
}

Md5Digest& Md5Digest::finalize() {
  if (finalized_) return *this;
  std::uint8_t bits[8];
  EncodeWords(bits, count_, 2);

  static constexpr std::uint8_t kPadding[64] = {0x80};
  const std::uint32_t index = (count_[0] >> 3) & 0x3F;
  const std::uint32_t pad_length = index < 56 ? 56 - index : 120 - index;
  update(kPadding, pad_length);
  update(bits, 8);

  EncodeWords(result_, state_, 4);
  std::memset(buffer_, 0, sizeof(buffer_));
  count_[0] = count_[1] = 0;
  finalized_ = true;
  return *this;
}

bool Md5Digest::digest(std::uint8_t out[16]) const {
  if (!finalized_) return false;
  std::memcpy(out, result_, 16);
  return true;
}

}  // namespace zra

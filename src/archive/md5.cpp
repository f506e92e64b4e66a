/*
 * Computes MD5 over a message that arrives in pieces of any length. Input is cut into 64-byte
 * blocks; each block is mixed into a four-word state, while an incomplete tail waits in a buffer
 * for the next piece. A bit counter serves both as the buffer's fill level and as the length that
 * ends the message. Calls go update as often as needed, then finalize, then digest; finalize feeds
 * its padding through update itself, and afterwards the object takes no more input and cannot be
 * restarted.
 */
#include "archive/md5.hpp"

#include <cstring>

namespace zra {
namespace {

constexpr std::uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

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

// Needs n in 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline std::uint32_t RotateLeft(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

// The four rounds' functions, each written so that b, the register the
// step before has just computed, enters last: what depends on c and d only
// is ready earlier, which shortens the chain of dependent instructions
// (about a tenth of the digest's time). G's two terms have no bit in common,
// so their sum is their union.
inline std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
inline std::uint32_t G(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (c & ~d) + (b & d); }
inline std::uint32_t H(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ (c ^ d); }
inline std::uint32_t I(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// One step: the round function's value joins a, the message word and the
// step constant (`input`), is rotated by `shift` and added to b; the result
// becomes the new a. (a + input does not wait for the round function.)
template <std::uint32_t (*Round)(std::uint32_t, std::uint32_t, std::uint32_t), std::uint32_t shift>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t input) {
  a = b + RotateLeft(Round(b, c, d) + (a + input), shift);
}

// Writes each word low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67.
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

// Mixes one full block into state_ and touches neither buffer_ nor count_, so update can pass it
// the caller's bytes directly.
void Md5Digest::Transform(const std::uint8_t block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Assembling words from bytes needs no alignment of the block. The casts come before the
    // shifts because a byte would otherwise promote to signed int, and a shift by 24 could reach
    // its sign bit.
    m[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
  }
  // The steps work on copies because the old state is added back at the end.
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // The 64 steps written out, so that every shift, message index and
  // constant is fixed at compile time; the registers rotate by naming.
  Step<F, 7>(a, b, c, d, m[0] + kSine[0]);
  Step<F, 12>(d, a, b, c, m[1] + kSine[1]);
  Step<F, 17>(c, d, a, b, m[2] + kSine[2]);
  Step<F, 22>(b, c, d, a, m[3] + kSine[3]);
  Step<F, 7>(a, b, c, d, m[4] + kSine[4]);
  Step<F, 12>(d, a, b, c, m[5] + kSine[5]);
  Step<F, 17>(c, d, a, b, m[6] + kSine[6]);
  Step<F, 22>(b, c, d, a, m[7] + kSine[7]);
  Step<F, 7>(a, b, c, d, m[8] + kSine[8]);
  Step<F, 12>(d, a, b, c, m[9] + kSine[9]);
  Step<F, 17>(c, d, a, b, m[10] + kSine[10]);
  Step<F, 22>(b, c, d, a, m[11] + kSine[11]);
  Step<F, 7>(a, b, c, d, m[12] + kSine[12]);
  Step<F, 12>(d, a, b, c, m[13] + kSine[13]);
  Step<F, 17>(c, d, a, b, m[14] + kSine[14]);
  Step<F, 22>(b, c, d, a, m[15] + kSine[15]);
  // From here the message index is (5i + 1) mod 16 for step i: step 17 gives 86 mod 16 = 6.
  Step<G, 5>(a, b, c, d, m[1] + kSine[16]);
  Step<G, 9>(d, a, b, c, m[6] + kSine[17]);
  Step<G, 14>(c, d, a, b, m[11] + kSine[18]);
  Step<G, 20>(b, c, d, a, m[0] + kSine[19]);
  Step<G, 5>(a, b, c, d, m[5] + kSine[20]);
  Step<G, 9>(d, a, b, c, m[10] + kSine[21]);
  Step<G, 14>(c, d, a, b, m[15] + kSine[22]);
  Step<G, 20>(b, c, d, a, m[4] + kSine[23]);
  Step<G, 5>(a, b, c, d, m[9] + kSine[24]);
  Step<G, 9>(d, a, b, c, m[14] + kSine[25]);
  Step<G, 14>(c, d, a, b, m[3] + kSine[26]);
  Step<G, 20>(b, c, d, a, m[8] + kSine[27]);
  Step<G, 5>(a, b, c, d, m[13] + kSine[28]);
  Step<G, 9>(d, a, b, c, m[2] + kSine[29]);
  Step<G, 14>(c, d, a, b, m[7] + kSine[30]);
  Step<G, 20>(b, c, d, a, m[12] + kSine[31]);
  // Third round: the index is (3i + 5) mod 16, so step 33 reads word 104 mod 16 = 8.
  Step<H, 4>(a, b, c, d, m[5] + kSine[32]);
  Step<H, 11>(d, a, b, c, m[8] + kSine[33]);
  Step<H, 16>(c, d, a, b, m[11] + kSine[34]);
  Step<H, 23>(b, c, d, a, m[14] + kSine[35]);
  Step<H, 4>(a, b, c, d, m[1] + kSine[36]);
  Step<H, 11>(d, a, b, c, m[4] + kSine[37]);
  Step<H, 16>(c, d, a, b, m[7] + kSine[38]);
  Step<H, 23>(b, c, d, a, m[10] + kSine[39]);
  Step<H, 4>(a, b, c, d, m[13] + kSine[40]);
  Step<H, 11>(d, a, b, c, m[0] + kSine[41]);
  Step<H, 16>(c, d, a, b, m[3] + kSine[42]);
  Step<H, 23>(b, c, d, a, m[6] + kSine[43]);
  Step<H, 4>(a, b, c, d, m[9] + kSine[44]);
  Step<H, 11>(d, a, b, c, m[12] + kSine[45]);
  Step<H, 16>(c, d, a, b, m[15] + kSine[46]);
  Step<H, 23>(b, c, d, a, m[2] + kSine[47]);
  // Fourth round: the index is 7i mod 16, so step 49 reads word 343 mod 16 = 7.
  Step<I, 6>(a, b, c, d, m[0] + kSine[48]);
  Step<I, 10>(d, a, b, c, m[7] + kSine[49]);
  Step<I, 15>(c, d, a, b, m[14] + kSine[50]);
  Step<I, 21>(b, c, d, a, m[5] + kSine[51]);
  Step<I, 6>(a, b, c, d, m[12] + kSine[52]);
  Step<I, 10>(d, a, b, c, m[3] + kSine[53]);
  Step<I, 15>(c, d, a, b, m[10] + kSine[54]);
  Step<I, 21>(b, c, d, a, m[1] + kSine[55]);
  Step<I, 6>(a, b, c, d, m[8] + kSine[56]);
  Step<I, 10>(d, a, b, c, m[15] + kSine[57]);
  Step<I, 15>(c, d, a, b, m[6] + kSine[58]);
  Step<I, 21>(b, c, d, a, m[13] + kSine[59]);
  Step<I, 6>(a, b, c, d, m[4] + kSine[60]);
  Step<I, 10>(d, a, b, c, m[11] + kSine[61]);
  Step<I, 15>(c, d, a, b, m[2] + kSine[62]);
  Step<I, 21>(b, c, d, a, m[9] + kSine[63]);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5Digest::update(const void* bytes, std::uint32_t length) {
  if (finalized_) return;
  const auto* input = static_cast<const std::uint8_t*>(bytes);
  // Must be read before count_ grows below.
  std::uint32_t index = (count_[0] >> 3) & 0x3F;  // bytes already in the buffer

  // The shift drops the top three bits of length; length >> 29 adds them to the high word. A sum
  // smaller than its addend has wrapped: 0xFFFFFFF8 + 16 gives 8, so one is carried.
  const std::uint32_t added_bits = length << 3;
  count_[0] += added_bits;
  if (count_[0] < added_bits) ++count_[1];
  count_[1] += length >> 29;

  const std::uint32_t free_space = 64 - index;
  std::uint32_t i = 0;
  // With 60 bytes buffered and 100 arriving, 4 complete the buffer, 64 are transformed in place
  // and 32 are left for the buffer.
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
  // The length is saved first, as the padding passed to update is counted too.
  EncodeWords(bits, count_, 2);

  static constexpr std::uint8_t kPadding[64] = {0x80};
  const std::uint32_t index = (count_[0] >> 3) & 0x3F;
  // Pads to 56 mod 64, leaving 8 bytes for the length, and adds at least the 0x80 byte: index 55
  // takes 1 byte, index 56 takes 64.
  const std::uint32_t pad_length = index < 56 ? 56 - index : 120 - index;
  update(kPadding, pad_length);
  // These 8 bytes fill the block, so update transforms it and state_ is final.
  update(bits, 8);

  EncodeWords(result_, state_, 4);
  std::memset(buffer_, 0, sizeof(buffer_));
  count_[0] = count_[1] = 0;
  // Set only now, because update ignores its input once this is true.
  finalized_ = true;
  return *this;
}

bool Md5Digest::digest(std::uint8_t out[16]) const {
  if (!finalized_) return false;
  std::memcpy(out, result_, 16);
  return true;
}

}  // namespace zra

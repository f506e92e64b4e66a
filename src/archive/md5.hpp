// MD5 message digest (RFC 1321). The archive identifies every stored name by
// the digest of its bytes and ends with the digest of its header region.
#pragma once

#include <cstdint>
#include <string_view>

namespace zra {

class Md5Digest {
 public:
  Md5Digest();
  // Digests `message` at once: the digest is ready when the object exists.
  explicit Md5Digest(std::string_view message);

  // Appends `length` bytes to the message. Ignored once finalized.
  void update(const void* bytes, std::uint32_t length);
  // Pads the message and stores the digest; a second call does nothing.
  Md5Digest& finalize();
  // Copies the 16 digest bytes into `out` when finalized; returns false and
  // leaves `out` untouched otherwise.
  bool digest(std::uint8_t out[16]) const;

 private:
  void Transform(const std::uint8_t block[64]);

  bool finalized_ = false;
  std::uint8_t buffer_[64] = {};
  std::uint32_t count_[2] = {0, 0};  // message length in bits, low word first
  std::uint32_t state_[4];
  std::uint8_t result_[16] = {};
};

}  // namespace zra

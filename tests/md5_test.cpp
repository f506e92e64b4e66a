// The MD5 hasher behind name digests and the header digest: known digests,
// messages fed in pieces, and the finalize/digest protocol.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/layout.hpp"
#include "archive/md5.hpp"

namespace zra {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

std::string HexDigestOf(const Md5Digest& md5) {
  std::uint8_t out[16];
  EXPECT_TRUE(md5.digest(out));
  return Hex(out, sizeof(out));
}

// The first `length` characters of 0-9a-z repeated.
std::string Alphanumeric(std::size_t length) {
  const std::string cycle = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  while (out.size() < length) out += cycle;
  out.resize(length);
  return out;
}

// 1000 bytes covering every byte value, so the input is not only ASCII.
std::vector<std::uint8_t> Pattern1000() {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256);
  return bytes;
}
// md5sum of Pattern1000().
const char kPattern1000Digest[] = "10046f077f2082ac19676b8079f1cb1a";

TEST(Md5, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The RFC 1321 test suite, then lengths around the padding boundary (55
  // and 56 decide whether the length fits the last block, 63 and 64 fill it),
  // with digests computed by md5sum.
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Alphanumeric(55), "5647425e3ca450690091bb916ffbc464"},
      {Alphanumeric(56), "82a145459863c356c35fe4acaffcc371"},
      {Alphanumeric(63), "b4b41ef2d91b85a598c19635714f2049"},
      {Alphanumeric(64), "963c98fa3c5a0cddbc4524f70252c925"},
      {Alphanumeric(65), "37613b16cf94d5aeef8df7143bd3417e"},
      {Alphanumeric(127), "913980fc4d9d25f24c38a4efb6a74daa"},
      {Alphanumeric(128), "575a61724756eda491a57eb58fbdf3f2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.message.size()));
    EXPECT_EQ(HexDigestOf(Md5Digest(c.message)), c.digest);

    Md5Digest step_by_step;
    step_by_step.update(c.message.data(), static_cast<std::uint32_t>(c.message.size()));
    EXPECT_EQ(HexDigestOf(step_by_step.finalize()), c.digest);
  }
}

TEST(Md5, SplitUpdatesEqualOneCall) {
  const std::vector<std::uint8_t> message = Pattern1000();
  Md5Digest whole;
  whole.update(message.data(), static_cast<std::uint32_t>(message.size()));
  ASSERT_EQ(HexDigestOf(whole.finalize()), kPattern1000Digest);

  // Piece sizes cycle through the list; they cross block boundaries at every
  // buffer fill level, include empty updates and whole blocks.
  const std::vector<std::vector<std::uint32_t>> schemes = {
      {1}, {3, 61}, {63, 1}, {64}, {65}, {0, 7, 0, 130}, {55, 9, 200}, {999, 1}, {1, 999}, {128, 5, 64, 300}};
  for (const auto& scheme : schemes) {
    std::string label;
    for (std::uint32_t piece : scheme) label += std::to_string(piece) + " ";
    SCOPED_TRACE("pieces " + label);
    Md5Digest pieces;
    std::size_t at = 0;
    for (std::size_t k = 0; at < message.size(); ++k) {
      const std::uint32_t piece =
          static_cast<std::uint32_t>(std::min<std::size_t>(scheme[k % scheme.size()], message.size() - at));
      pieces.update(message.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(HexDigestOf(pieces.finalize()), kPattern1000Digest);
  }
}

TEST(Md5, DigestOnlyAfterFinalize) {
  Md5Digest md5;
  std::uint8_t out[16];
  std::fill(std::begin(out), std::end(out), 0xCD);
  EXPECT_FALSE(md5.digest(out));
  md5.update("abc", 3);
  EXPECT_FALSE(md5.digest(out));
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xCD) << "digest wrote into its output before finalize";

  md5.finalize();
  EXPECT_EQ(HexDigestOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, FinalizeTwiceAndUpdateAfterFinalizeChangeNothing) {
  Md5Digest md5;
  md5.update("message digest", 14);
  md5.finalize();
  md5.finalize();
  EXPECT_EQ(HexDigestOf(md5), "f96b697d7cb7938d525a2f31aaf161d0");

  md5.update("more", 4);
  md5.finalize();
  EXPECT_EQ(HexDigestOf(md5), "f96b697d7cb7938d525a2f31aaf161d0");
}

// Names are digested as stored, with forward slashes; the digest is not of
// some normalised form of the path.
TEST(Md5, NameDigestIsOfTheStoredBytes) {
  const NameDigest slashes = DigestOfName("a/b/c.bin");
  EXPECT_EQ(Hex(slashes.data(), slashes.size()), "dd63d9b11e79b3b7767182639cc744e4");
  const NameDigest backslashes = DigestOfName("a\\b\\c.bin");
  EXPECT_EQ(Hex(backslashes.data(), backslashes.size()), "0b929613c0386175b1a85a8204a99afb");
}

}  // namespace
}  // namespace zra

// MD5 written out for the tests from its published definition, apart from
// the tool's own digest code: the name digests and the header digest that
// the tests expect are computed with this one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zra::test {

using Digest16 = std::array<std::uint8_t, 16>;

// MD5 of `bytes`.
Digest16 Md5Of(std::string_view bytes);
// MD5 of `length` bytes at `data`.
Digest16 Md5Of(const std::uint8_t* data, std::size_t length);

}  // namespace zra::test

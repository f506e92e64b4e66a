// How the operations show sizes, progress, offsets and names on the console.
// A name is shown through ShownName (failure/failure.hpp), the one form of
// names in lines and messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"  // ShownName

namespace zra {

// `value` with two decimals, rounded from its exact binary value with exact
// ties to the even neighbour (0.125 gives 0.12, 0.375 gives 0.38), the same
// digits in every build.
std::string FormatTwoDecimals(float value);

// Size in kilobytes as listed: single precision times 1/1024, two decimals.
std::string FormatKilobytes(std::uint64_t size);

// Progress line: running / total * 100 in single precision, right-aligned in
// six columns with two decimals, then "%: " and the name as ShownName shows
// it. A total of 0 shows 100.00.
std::string FormatProgress(std::uint64_t running, std::uint64_t total, std::string_view name);

// The line create and replace print for a top-level source named like the
// capacity table, which neither stores nor patches.
std::string ReservedTableLine();

// The line unpack prints where the capacity table's line would be: the
// table is replace's own, and is not written.
std::string SkippedTableLine();

// A size in binary units, one decimal, rounded half up: "512 B", "1.5 KiB",
// "2.7 GiB" (a value that rounds to 1024 of a unit shows as 1.0 of the next).
std::string FormatBinarySize(std::uint64_t bytes);

// "1 file", "2 files": a count and the noun, plural but for one.
std::string CountOf(std::uint64_t count, std::string_view noun);

// Part of a whole in percent, one decimal, rounded half up ("37.5%"); "-"
// for a whole of 0.
std::string FormatPercent(std::uint64_t part, std::uint64_t whole);

// The line unpack and test print under an entry whose data is not in the
// archive.
std::string NotPresentWarning();

// Lowercase hexadecimal without leading zeros.
std::string FormatHex(std::uint64_t value);

// Prints "Warning: "NAME" holds a control character, shown escaped" for each
// of `names` that holds one, in their order: create, replace and add give it
// after their summary for the names they store, a quiet run too.
void WarnOfControlCharacterNames(const std::vector<std::string_view>& names);

}  // namespace zra

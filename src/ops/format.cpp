/*
 * Turns sizes, ratios, offsets and progress into console text. Rounding is done in integers
 * wherever a tie could otherwise depend on the run-time library. FormatKilobytes and
 * FormatProgress compute in single precision and leave the digits to FormatTwoDecimals, which
 * rounds ties to even, while FormatBinarySize and FormatPercent round half up from whole tenths.
 * Only WarnOfControlCharacterNames prints; the rest return strings and share no state.
 */
#include "ops/format.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "archive/capacity_table.hpp"
#include "failure/failure.hpp"
#include "platform/console.hpp"

namespace zra {

std::string FormatTwoDecimals(float value) {
  // The exact binary value, rounded to two decimals with exact ties going
  // to the even neighbour, worked out in integers: run-time libraries
  // differ in how their printf rounds ties (0.125 is one), and both builds
  // must print the same digits.
  if (!(value >= 0.0f) || !std::isfinite(value)) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
    return text;
  }
  int exponent = 0;
  const float fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, fraction in [0.5, 1)
  const auto mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 24));  // exact, below 2^24
  // For 0.125 the mantissa is 8388608 and the exponent -2, so this is 838860800 and the shift 26:
  // 12.5 hundredths, a tie that stays at the even 12.
  const unsigned __int128 hundredths_scaled = mantissa * 100;  // value * 100 * 2^(24 - exponent)
  const int shift = 24 - exponent;
  unsigned __int128 hundredths = 0;
  if (shift <= 0) {
    if (-shift > 64) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
      return text;
    }
    // From exponent 24 up a float is a whole number, so nothing is left to round.
    hundredths = hundredths_scaled << -shift;
  } else if (shift < 100) {
    // The scaled value is below 2^31, so at shifts of 100 or more the result stays 0, and no shift
    // reaches the 128-bit width.
    hundredths = hundredths_scaled >> shift;
    const unsigned __int128 rest = hundredths_scaled - (hundredths << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%" PRIu64 ".%02u", static_cast<std::uint64_t>(hundredths / 100),
                static_cast<unsigned>(hundredths % 100));
  return text;
}

// Scaling by a power of two is exact; precision is lost only in the conversion to float, above
// 2^24 bytes.
std::string FormatKilobytes(std::uint64_t size) {
  return FormatTwoDecimals(static_cast<float>(size) * 0.0009765625f);
}

std::string FormatProgress(std::uint64_t running, std::uint64_t total, std::string_view name) {
  // With nothing to count every step is complete.
  const float percent = total == 0 ? 100.0f : static_cast<float>(running) / static_cast<float>(total) * 100.0f;
  std::string text = FormatTwoDecimals(percent);
  // Pads to the width of "100.00"; longer text is kept whole.
  if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
  return text.append("%: ").append(ShownName(name));
}

std::string NotPresentWarning() { return MessageText(Msg::NotPresentWarning); }

std::string ReservedTableLine() { return "Skipping " + CapacityTableFileName + ": reserved for the capacity table"; }

std::string SkippedTableLine() { return "Skipping " + CapacityTableFileName + ": the capacity table of replace"; }

std::string FormatBinarySize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  unsigned __int128 scale = 1024;
  std::size_t unit = 0;
  while (true) {
    // Adding half a divisor rounds half up: 1536 bytes give 31744 / 2048 = 15, shown as 1.5 KiB.
    // 128 bits keep the product from overflowing.
    const auto tenths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(bytes) * 20 + scale) / (scale * 2));
    // 1048575 bytes round to 10240 tenths of a KiB, so the loop moves on and shows 1.0 MiB.
    if (tenths < 10240 || unit + 1 == std::size(kUnits)) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
    }
    scale *= 1024;
    ++unit;
  }
}

std::string CountOf(std::uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " ";
  text.append(noun);
  if (count != 1) text += "s";
  return text;
}

std::string FormatPercent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "-";
  // 3 of 8 gives 6008 / 16 = 375 tenths, shown as 37.5%.
  const auto tenths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(part) * 2000 + whole) /
                                                 (static_cast<unsigned __int128>(whole) * 2));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string FormatHex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

void WarnOfControlCharacterNames(const std::vector<std::string_view>& names) {
  // A name listed twice is warned about twice.
  for (const std::string_view name : names) {
    if (HoldsControlCharacter(name)) {
      platform::PrintLine(MessageText(Msg::ControlCharacterNameWarning, {.name = std::string(name)}));
    }
  }
}

}  // namespace zra

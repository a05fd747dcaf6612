#include "kivo_runtime/blocked_data/f143_reference.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"  // refuses -ffast-math

namespace kivo_runtime::blocked_data::reference {
namespace {

// 2^exponent, exact for every exponent from -149 to 127.
float power_of_two(int exponent) { return std::ldexp(1.0F, exponent); }

std::uint8_t byte(unsigned code) { return static_cast<std::uint8_t>(code); }

}  // namespace

float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept {
  if (bits == 0x80) return std::bit_cast<float>(std::uint32_t{0x7FC00000});
  const float sign = (bits & 0x80) != 0 ? -1.0F : 1.0F;
  const int exponent = (bits >> 3) & 0xF;
  const int mantissa = bits & 0x7;
  const float magnitude = exponent != 0
                              ? (1.0F + static_cast<float>(mantissa) / 8.0F) * power_of_two(exponent - 8)
                              : static_cast<float>(mantissa) * power_of_two(-10);
  // 2^-128 is an exact (subnormal) f32, so every scale multiplies exactly.
  return (sign * magnitude) * power_of_two(scale);
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept {
  const unsigned sign = std::signbit(value) ? 0x80U : 0U;
  // 2^128 is no f32: scale -128 multiplies in two exact steps.
  const float x = scale == -128 ? std::fabs(value) * power_of_two(127) * 2.0F
                                : std::fabs(value) * power_of_two(-scale);
  if (std::isnan(x)) return 0x80;
  if (x == 0.0F) return 0x00;
  if (std::isinf(x) || x >= 240.0F) return byte(sign | 0x7FU);

  if (x < 0.0078125F) {
    const float rounded = std::clamp(std::nearbyint(x * 1024.0F), 0.0F, 255.0F);
    const unsigned mantissa = std::min(static_cast<unsigned>(rounded), 8U);
    // A negative value that rounds to zero is +0: 0x80 would be NaN.
    if (mantissa == 0) return 0x00;
    return byte(sign | mantissa);
  }

  const int exponent = static_cast<int>(std::floor(std::log2(x)));
  int biased = exponent + 8;
  int mantissa = static_cast<int>(std::nearbyint((x / power_of_two(exponent) - 1.0F) * 8.0F));
  if (mantissa == 8) {
    mantissa = 0;
    ++biased;
  }
  if (biased > 15) return byte(sign | 0x7FU);
  return byte(sign | static_cast<unsigned>(biased << 3) | static_cast<unsigned>(mantissa));
}

std::int8_t f143_scale(std::span<const float> values) noexcept {
  float largest = 0.0F;
  for (const float value : values) {
    if (std::isfinite(value)) largest = std::max(largest, std::fabs(value));
  }
  if (largest == 0.0F) return 0;
  // Start where the scaled magnitude is at least 256 (or at a bound), then
  // step up until it fits; every scaling here is exact.
  int scale = std::clamp(std::ilogb(largest) - 8, -32, 31);
  while (scale < 31 && std::ldexp(largest, -scale) > 240.0F) ++scale;
  return static_cast<std::int8_t>(scale);
}

}  // namespace kivo_runtime::blocked_data::reference

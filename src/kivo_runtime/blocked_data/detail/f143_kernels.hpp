// Internal to the f143 format: the bit-level steps that the single-value
// operations and the vector kernels share, and the entry points of the
// kernels, which pick the best instruction set of the running machine.
// Callers use f143.hpp instead.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_runtime/blocked_data/f143.hpp"

// The conversions rely on IEEE arithmetic with NaN, infinities and
// subnormals; options such as -ffast-math would silently change results.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "the f143 conversions must be built without -ffast-math or -ffinite-math-only"
#endif

namespace kivo_runtime::blocked_data::detail {

/// Bits of the magnitude of an f32: everything but the sign.
inline constexpr std::uint32_t F32_MAGNITUDE_MASK = 0x7FFFFFFF;
/// Bits of +infinity; magnitudes above are NaN.
inline constexpr std::uint32_t F32_INFINITY_BITS = 0x7F800000;
/// Bits of the quiet NaN that 0x80 decodes to.
inline constexpr std::uint32_t F32_QUIET_NAN_BITS = 0x7FC00000;
/// Moves an f32 exponent field (bias 127) to the f143 one (bias 8) when
/// subtracted from the bits of a magnitude in the normal f143 range.
inline constexpr std::uint32_t EXPONENT_REBIAS = std::uint32_t{127 - 8} << 23;
/// An f32 mantissa has 23 bits, an f143 mantissa 3: the 20 low bits go.
inline constexpr int DROPPED_MANTISSA_BITS = 20;
/// Bits of the f32 mantissa field.
inline constexpr std::uint32_t F32_MANTISSA_MASK = 0x007FFFFF;
/// The mantissa field of 1.875, the significand of 240.
inline constexpr std::uint32_t SATURATION_MANTISSA = 0x00700000;
/// f32 magnitudes below this are subnormal.
inline constexpr std::uint32_t F32_SMALLEST_NORMAL_BITS = 0x00800000;
/// Multiplying an f32 subnormal by 2^149 gives its mantissa field as an
/// integer-valued normal float.
inline constexpr int F32_SUBNORMAL_EXPONENT = 149;

/// Returns 2^`exponent` as an exact f32, for `exponent` from -149 to 127.
[[nodiscard]] constexpr float exact_power_of_two(int exponent) noexcept {
  if (exponent >= -126) return std::bit_cast<float>(static_cast<std::uint32_t>(exponent + 127) << 23);
  return std::bit_cast<float>(std::uint32_t{1} << (exponent + 149));
}

/// How magnitudes encode under one scale k, worked out once per block so
/// that encoding a value takes integer steps only, on the bits of its
/// magnitude |v|: no product |v| * 2^-k is formed, and no subnormal float
/// enters an arithmetic instruction, where some processors slow down a
/// hundredfold. Every threshold is an exact f32, and the bits of
/// non-negative floats order like the floats, so comparing bits compares
/// |v| * 2^-k with the threshold exactly.
///
/// This gives the f143 byte nearest to the exact product |v| * 2^-k, which is
/// the byte of that product rounded to f32 first: the rounding to f32 only
/// matters below 2^-126 or beyond the f32 range, where the byte is 0x00 or
/// 0x7F either way.
struct EncodingThresholds {
  /// |v| from 240 * 2^k up (or only infinity, when that is no f32) saturates.
  std::uint32_t saturation = 0;
  /// |v| from 2^(k-7) up lies in the normal f143 range.
  std::uint32_t smallest_normal = 0;
  /// Subtracted from the bits of a normal |v| in the normal range, leaves
  /// the f143 exponent field and the unrounded mantissa bits.
  std::uint32_t rebias = 0;
  /// The same for a subnormal |v| (only at scales below -119), once it is
  /// multiplied by 2^149 to become a normal float.
  std::uint32_t subnormal_rebias = 0;
  /// Below 2^(k-7), |v| encodes as the count of these it reaches: the
  /// midpoints (j + 1/2) * 2^(k-10) between steps of 2^-10 * 2^k, each moved
  /// up by one f32 where the tie goes to the even j.
  std::array<std::uint32_t, 8> subnormal_steps{};
};

/// Returns the thresholds of encoding under `scale`.
[[nodiscard]] constexpr EncodingThresholds encoding_thresholds(std::int8_t scale) noexcept {
  EncodingThresholds thresholds;
  // 240 * 2^k = 1.875 * 2^(k+7), a normal f32 for every i8 k up to 120.
  thresholds.saturation = scale <= 120 ? static_cast<std::uint32_t>(scale + 7 + 127) << 23 | SATURATION_MANTISSA
                                       : F32_INFINITY_BITS;
  thresholds.smallest_normal = std::bit_cast<std::uint32_t>(exact_power_of_two(scale - 7));
  // The f143 exponent is the f32 one minus 127, minus k, plus 8; unsigned
  // arithmetic wraps, so a negative offset works as well.
  thresholds.rebias = static_cast<std::uint32_t>(127 - 8 + scale) << 23;
  thresholds.subnormal_rebias = static_cast<std::uint32_t>(127 - 8 + F32_SUBNORMAL_EXPONENT + scale) << 23;
  const float half_step = exact_power_of_two(scale - 11);
  for (std::uint32_t j = 0; j < 8; ++j) {
    const float midpoint = static_cast<float>(2 * j + 1) * half_step;  // exact: 4 significant bits
    const std::uint32_t tie_goes_down = (j % 2 == 0) ? 1U : 0U;
    thresholds.subnormal_steps[j] = std::bit_cast<std::uint32_t>(midpoint) + tie_goes_down;
  }
  return thresholds;
}

/// Returns the f143 byte without its sign bit for the f32 magnitude bits
/// `magnitude` (not NaN) under the scale of `thresholds`.
[[nodiscard]] constexpr std::uint32_t encode_magnitude(std::uint32_t magnitude,
                                                       const EncodingThresholds& thresholds) noexcept {
  if (magnitude >= thresholds.saturation) return 0x7F;
  if (magnitude >= thresholds.smallest_normal) {
    std::uint32_t normal = magnitude;
    std::uint32_t rebias = thresholds.rebias;
    if (magnitude < F32_SMALLEST_NORMAL_BITS) {
      normal = std::bit_cast<std::uint32_t>(static_cast<float>(magnitude));
      rebias = thresholds.subnormal_rebias;
    }
    // Round the 20 dropped bits to nearest, ties to the even kept bit; a
    // carry out of the mantissa moves to the next exponent, as it should.
    const std::uint32_t rebiased = normal - rebias;
    const std::uint32_t kept_low_bit = (rebiased >> DROPPED_MANTISSA_BITS) & 1U;
    const std::uint32_t half_minus_one = (std::uint32_t{1} << (DROPPED_MANTISSA_BITS - 1)) - 1;
    return (rebiased + half_minus_one + kept_low_bit) >> DROPPED_MANTISSA_BITS;
  }
  std::uint32_t steps = 0;
  for (const std::uint32_t step : thresholds.subnormal_steps) steps += magnitude >= step ? 1U : 0U;
  return steps;
}

/// Returns the magnitude of the f143 byte `bits` (sign ignored, 0x80 giving
/// zero) before scaling.
[[nodiscard]] constexpr float decode_magnitude(std::uint32_t bits) noexcept {
  // Bits 6..0 moved to the top of the f32 mantissa, with the exponent
  // rebiased, read as a normal number; for E = 0 that number is
  // (1 + M / 8) * 2^-7 one exponent up, and taking 2^-7 away leaves M * 2^-10.
  const std::uint32_t normal = ((bits & 0x7FU) << DROPPED_MANTISSA_BITS) + EXPONENT_REBIAS;
  if ((bits & 0x78U) != 0) return std::bit_cast<float>(normal);
  return std::bit_cast<float>(normal + (std::uint32_t{1} << 23)) - exact_power_of_two(-7);
}

/// Returns the scale for a block whose largest finite magnitude has the f32
/// bits `magnitude_bits` (0 when the block has none).
[[nodiscard]] constexpr std::int8_t scale_for_largest_magnitude(std::uint32_t magnitude_bits) noexcept {
  if (magnitude_bits == 0) return 0;
  const int exponent_field = static_cast<int>(magnitude_bits >> 23);
  // Subnormal magnitudes need a scale far below the smallest one.
  if (exponent_field == 0) return F143_MIN_SCALE;
  // max = 1.f * 2^e scales to 1.f * 2^7 under e - 7, which fits when
  // 1.f <= 1.875; otherwise e - 6 fits (1.f * 2^6 < 128). One scale lower
  // would give at least 2^8 > 240.
  const bool above_significand_of_240 = (magnitude_bits & F32_MANTISSA_MASK) > SATURATION_MANTISSA;
  const int scale = exponent_field - 127 - 7 + (above_significand_of_240 ? 1 : 0);
  return static_cast<std::int8_t>(std::clamp<int>(scale, F143_MIN_SCALE, F143_MAX_SCALE));
}

// The kernels. Each processes a whole block with the widest instruction set
// available; the arguments are not checked.

/// Encodes `count` values from `values` into `bytes`.
void encode_block(const float* values, std::size_t count, std::int8_t scale, std::uint8_t* bytes) noexcept;

/// Decodes `count` bytes from `bytes` into `values`.
void decode_block(const std::uint8_t* bytes, std::size_t count, std::int8_t scale, float* values) noexcept;

/// Returns the f32 bits of the largest finite magnitude among `count`
/// values, or 0 when there is none.
[[nodiscard]] std::uint32_t largest_finite_magnitude_bits(const float* values, std::size_t count) noexcept;

/// Returns the Highway target bits of the instruction sets compiled into the
/// kernels that this machine can run, best first; tests force each in turn.
[[nodiscard]] std::vector<std::int64_t> supported_kernel_targets();

}  // namespace kivo_runtime::blocked_data::detail

// Internal to the f143 format: the bit-level steps that the single-value
// operations and the vector kernels share, and the entry points of the
// kernels, which pick the best instruction set of the running machine.
// Callers use f143.hpp instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo_runtime::blocked_data::detail {

/// Bits of the magnitude of an f32: everything but the sign.
inline constexpr std::uint32_t F32_MAGNITUDE_MASK = 0x7FFFFFFF;
/// Bits of +infinity; magnitudes above are NaN.
inline constexpr std::uint32_t F32_INFINITY_BITS = 0x7F800000;
/// Bits of the quiet NaN that 0x80 decodes to.
inline constexpr std::uint32_t F32_QUIET_NAN_BITS = 0x7FC00000;
/// Bits of 240.0F: scaled magnitudes from here up saturate to 0x7F.
inline constexpr std::uint32_t SATURATION_BITS = 0x43700000;
/// Bits of 2^-7, the smallest normal f143 magnitude; below lies the
/// subnormal range.
inline constexpr std::uint32_t SMALLEST_NORMAL_BITS = 0x3C000000;
/// Moves an f32 exponent field (bias 127) to the f143 one (bias 8) when
/// subtracted from the bits of a magnitude in the normal f143 range.
inline constexpr std::uint32_t EXPONENT_REBIAS = std::uint32_t{127 - 8} << 23;
/// An f32 mantissa has 23 bits, an f143 mantissa 3: the 20 low bits go.
inline constexpr int DROPPED_MANTISSA_BITS = 20;
/// 2^13, whose f32 spacing is 2^-10, the spacing of f143 subnormals: adding
/// it to a magnitude below 2^-7 rounds the magnitude, ties to even, to a
/// multiple of 2^-10, and the sum's bits minus its own count those steps.
inline constexpr float SUBNORMAL_ROUNDING_ADDEND = 8192.0F;
/// Bits of the f32 mantissa field.
inline constexpr std::uint32_t F32_MANTISSA_MASK = 0x007FFFFF;
/// The mantissa field of 1.875, the significand of 240: a larger magnitude
/// with the same exponent needs the next scale up.
inline constexpr std::uint32_t SATURATION_MANTISSA = 0x00700000;

/// Returns 2^`exponent` as an exact f32, for `exponent` from -149 to 127.
[[nodiscard]] constexpr float exact_power_of_two(int exponent) noexcept {
  if (exponent >= -126) return std::bit_cast<float>(static_cast<std::uint32_t>(exponent + 127) << 23);
  return std::bit_cast<float>(std::uint32_t{1} << (exponent + 149));
}

/// Two exact powers of two whose product is 2^-scale: multiplying a
/// magnitude by the first and then by the second gives the exact product
/// rounded once, also at scale -128 where 2^128 is no f32.
struct EncodingFactors {
  float first = 1.0F;
  float second = 1.0F;
};

/// Returns the factors that scale a magnitude for encoding under `scale`.
[[nodiscard]] constexpr EncodingFactors encoding_factors(std::int8_t scale) noexcept {
  if (scale == -128) return {exact_power_of_two(127), 2.0F};
  return {exact_power_of_two(-scale), 1.0F};
}

/// Returns the f143 byte without its sign bit for a scaled magnitude `x`
/// that is not NaN: 0x7F from 240 up, the rounded exponent and mantissa in
/// the normal range, the rounded count of 2^-10 steps below it.
[[nodiscard]] constexpr std::uint32_t encode_scaled_magnitude(float x) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  if (bits >= SATURATION_BITS) return 0x7F;
  if (bits >= SMALLEST_NORMAL_BITS) {
    // Round the 20 dropped bits to nearest, ties to the even kept bit; a carry
    // out of the mantissa moves to the next exponent, as it should.
    const std::uint32_t rebiased = bits - EXPONENT_REBIAS;
    const std::uint32_t kept_low_bit = (rebiased >> DROPPED_MANTISSA_BITS) & 1U;
    const std::uint32_t half_minus_one = (std::uint32_t{1} << (DROPPED_MANTISSA_BITS - 1)) - 1;
    return (rebiased + half_minus_one + kept_low_bit) >> DROPPED_MANTISSA_BITS;
  }
  return std::bit_cast<std::uint32_t>(x + SUBNORMAL_ROUNDING_ADDEND) -
         std::bit_cast<std::uint32_t>(SUBNORMAL_ROUNDING_ADDEND);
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
  if (exponent_field == 0) return -32;
  // max = 1.f * 2^e scales to 1.f * 2^7 under e - 7, which fits when
  // 1.f <= 1.875; otherwise e - 6 fits (1.f * 2^6 < 128). One scale lower
  // would give at least 2^8 > 240.
  const bool above_significand_of_240 = (magnitude_bits & F32_MANTISSA_MASK) > SATURATION_MANTISSA;
  const int scale = exponent_field - 127 - 7 + (above_significand_of_240 ? 1 : 0);
  if (scale < -32) return -32;
  if (scale > 31) return 31;
  return static_cast<std::int8_t>(scale);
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

// The f143 eight-bit floating-point format of blocked weight data: converting
// single values and whole blocks between f32 and f143 under a power-of-two
// scale, and choosing the scale that fits a block into the format's range.
// Every operation is exact: results are defined bit for bit.
#pragma once

#include <cstdint>
#include <span>

#include "kivo/result.hpp"

namespace kivo_runtime::blocked_data {

// ---------------------------------------------------------------------------
// The format
//
// An f143 byte, bit 7 the most significant:
//
//   bit  7     S  sign, 1 means negative
//   bits 6..3  E  exponent, 0 to 15, bias 8
//   bits 2..0  M  mantissa, 0 to 7
//
// Value of a byte before scaling:
//
//   0x80 (S = 1, E = 0, M = 0)  NaN; the format has no negative zero
//   E = 0, any other byte       (-1)^S * M * 2^-10 (subnormal; 0x00 is zero)
//   E = 1 to 15                 (-1)^S * (1 + M / 8) * 2^(E - 8)
//
// There is no infinity. The largest magnitude is 240 (0x7F and 0xFF,
// 1.875 * 2^7), the smallest normal magnitude 2^-7 (0x08), the smallest
// non-zero magnitude 2^-10 (0x01).
//
// A block of bytes shares one scale k, an i8 kept apart from the bytes:
// under scale k a byte stands for its value * 2^k, and encoding under scale k
// encodes value * 2^-k. `f143_scale` only ever chooses scales from -32 to 31,
// but every i8 is accepted.
//
// Encoding rounds to the nearest f143 value, ties to the even mantissa, in
// the subnormal and the normal range alike. Scaled magnitudes from 240 up, infinities
// included, saturate to +-240 (so 239 also becomes 0x7F, by rounding). NaN of
// either sign encodes as 0x80. Zero, negative zero and any negative value
// whose magnitude rounds to zero encode as 0x00, never as 0x80.
//
// Scaling is exact. Encoding under k gives the byte nearest to the exact
// product value * 2^-k; rounding that product to f32 first would give the
// same byte, since that rounding only happens below 2^-126 or beyond the f32
// range, where the byte is 0x00 or +-240 either way. Every scale of an i8
// works this way, also -128, where the power 2^128 is no f32: taking it as
// infinity instead would turn 0 into 0 * infinity = NaN and encode zero as
// 0x80. Decoding under k gives the exact product value * 2^k rounded once to
// f32; every power needed, 2^-128 included (a subnormal), is an exact f32,
// so the only rounding is overflow to infinity, at scales above 120.
//
// All results assume the default floating-point environment: rounding to
// nearest even, no flush-to-zero and no denormals-are-zero. Nothing here may
// be built with -ffast-math or any option implying it.

/// The smallest scale `f143_scale` chooses.
inline constexpr std::int8_t F143_MIN_SCALE = -32;
/// The largest scale `f143_scale` chooses.
inline constexpr std::int8_t F143_MAX_SCALE = 31;
/// The byte of NaN.
inline constexpr std::uint8_t F143_NAN = 0x80;

// ---------------------------------------------------------------------------
// Single values

/// Returns the value of the f143 byte `bits` times 2^`scale`; 0x80 gives the
/// quiet NaN with bit pattern 0x7FC00000, and magnitudes beyond the f32 range
/// give infinity. Never fails.
[[nodiscard]] float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept;

/// Returns the f143 byte nearest to `value` * 2^-`scale`, with the rounding,
/// saturation and special values described above. Never fails.
[[nodiscard]] std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept;

/// Returns the smallest scale k from -32 to 31 under which the largest finite
/// magnitude among `values` times 2^-k does not exceed 240; 31 when none
/// does, and 0 when no value is finite and non-zero. NaN and infinities are
/// ignored. Never fails.
///
/// Unless a bound applies, the largest magnitude scales into (120, 240], the
/// upper half of the format's range, so a block loses as little precision as
/// its largest value allows.
///
/// The scale is computed exactly from the bits of the largest magnitude, not
/// as the rounded logarithm ceil(log2(max / 240)): in single precision that
/// logarithm rounds up to an integer for some quotients an ulp or two above a
/// power of two, which gives a scale one too small under which the largest
/// value saturates (for example 1.87500012 would get -7, and
/// 1.87500012 * 2^7 = 240.0000153 > 240; the scale is -6).
///
/// **Example**: `f143_scale(std::array{0.1F, -0.1F})` is -11 (0.1 scales to 204.8).
[[nodiscard]] std::int8_t f143_scale(std::span<const float> values) noexcept;

// ---------------------------------------------------------------------------
// Whole blocks
//
// The block operations give, element by element, exactly the results of the
// single-value operations (bit for bit when decoding, NaN included), only
// faster: they use the widest vector instructions the running machine offers,
// as `f143_scale` does too.

/// Writes `f143_from_f32(values[i], scale)` to `bytes[i]` for every i; fails,
/// writing nothing, when the spans differ in length ("f143 encoding needs one
/// byte per value: {} values, {} bytes") or overlap ("f143 encoding output
/// overlaps its input").
///
/// **Example**:
/// ```
/// const std::int8_t scale = f143_scale(weights);
/// std::vector<std::uint8_t> bytes(weights.size());
/// KIVO_TRY_VOID(f143_encode(weights, scale, bytes));
/// ```
[[nodiscard]] kivo::Result<void> f143_encode(std::span<const float> values, std::int8_t scale,
                                             std::span<std::uint8_t> bytes);

/// Writes `f143_to_f32(bytes[i], scale)` to `values[i]` for every i; fails,
/// writing nothing, when the spans differ in length ("f143 decoding needs one
/// value per byte: {} bytes, {} values") or overlap ("f143 decoding output
/// overlaps its input").
[[nodiscard]] kivo::Result<void> f143_decode(std::span<const std::uint8_t> bytes, std::int8_t scale,
                                             std::span<float> values);

}  // namespace kivo_runtime::blocked_data

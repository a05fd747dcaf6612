// Step-by-step forms of the f143 conversions, written the plain way with
// the single-precision logarithm, floor and rounding to nearest even. They
// are slow and kept as the reference that the exact operations of f143.hpp
// are tested against, and as the baseline of their benchmarks.
#pragma once

#include <cstdint>
#include <span>

namespace kivo_runtime::blocked_data::reference {

/// Returns the value of the f143 byte `bits` times 2^`scale`, computed as
/// sign * magnitude * 2^scale. Never fails.
[[nodiscard]] float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept;

/// Returns the f143 byte of `value` * 2^-`scale`, rounding through
/// floor(log2 x) in the normal range and x * 1024 in the subnormal range.
/// Never fails.
[[nodiscard]] std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept;

/// Returns the smallest scale from -32 to 31 under which the largest finite
/// magnitude of `values` does not exceed 240, found by trying scales upward
/// with exact scaling; 31 when none fits, 0 without a finite non-zero value.
/// Never fails.
[[nodiscard]] std::int8_t f143_scale(std::span<const float> values) noexcept;

}  // namespace kivo_runtime::blocked_data::reference

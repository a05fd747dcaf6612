// Checked integer arithmetic: narrowing conversions and address sums and
// products that must never wrap. Each failure is reported as an Error with a
// fixed message, so callers can pass it on unchanged.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "kivo/result.hpp"

namespace kivo {

/// The message of every narrowing conversion that does not fit its type.
inline constexpr std::string_view NARROWING_MESSAGE =
    "out of range integral type conversion attempted";

/// Returns `value` converted to `To`, or nothing when it does not fit.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> try_narrow(From value) noexcept {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

/// Returns `value` converted to `To`; fails with NARROWING_MESSAGE when it
/// does not fit.
template <std::integral To, std::integral From>
[[nodiscard]] Result<To> narrow(From value) {
  if (!std::in_range<To>(value)) return fail_with(std::string(NARROWING_MESSAGE));
  return static_cast<To>(value);
}

/// Returns `a + b`, or nothing when the sum passes 0xFFFFFFFF.
[[nodiscard]] constexpr std::optional<std::uint32_t> try_add(std::uint32_t a,
                                                             std::uint32_t b) noexcept {
  std::uint32_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

/// Returns `a * b`, or nothing when the product passes 0xFFFFFFFF.
[[nodiscard]] constexpr std::optional<std::uint32_t> try_multiply(std::uint32_t a,
                                                                  std::uint32_t b) noexcept {
  std::uint32_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

/// Returns `a + b`; fails with `overflow_message` when the sum passes 0xFFFFFFFF.
[[nodiscard]] inline Result<std::uint32_t> checked_add(std::uint32_t a, std::uint32_t b,
                                                       std::string_view overflow_message) {
  if (auto sum = try_add(a, b)) return *sum;
  return fail_with(std::string(overflow_message));
}

/// Returns `a * b`; fails with `overflow_message` when the product passes 0xFFFFFFFF.
[[nodiscard]] inline Result<std::uint32_t> checked_multiply(std::uint32_t a, std::uint32_t b,
                                                            std::string_view overflow_message) {
  if (auto product = try_multiply(a, b)) return *product;
  return fail_with(std::string(overflow_message));
}

/// Returns `a + b`, stopping at the largest value of T instead of wrapping.
/// For counters that only feed messages.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T a, T b) noexcept {
  T sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<T>::max();
  return sum;
}

/// Returns the smallest multiple of `alignment` (a nonzero power of two) that
/// is not below `value`, or nothing when that multiple passes 0xFFFFFFFF.
[[nodiscard]] constexpr std::optional<std::uint32_t> try_align_up(std::uint32_t value,
                                                                  std::uint32_t alignment) noexcept {
  const std::uint32_t mask = alignment - 1;
  auto bumped = try_add(value, mask);
  if (!bumped) return std::nullopt;
  return *bumped & ~mask;
}

}  // namespace kivo

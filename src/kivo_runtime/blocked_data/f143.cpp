#include "kivo_runtime/blocked_data/f143.hpp"

#include <bit>
#include <cstdint>
#include <functional>

#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"

namespace kivo_runtime::blocked_data {
namespace {

// Whether the byte ranges of two spans share a byte. std::less gives a total
// order even for pointers into different objects.
template <class A, class B>
bool spans_overlap(std::span<A> a, std::span<B> b) noexcept {
  if (a.empty() || b.empty()) return false;
  const auto* a_begin = reinterpret_cast<const std::byte*>(a.data());
  const auto* b_begin = reinterpret_cast<const std::byte*>(b.data());
  const std::less<const std::byte*> before;
  return before(a_begin, b_begin + b.size_bytes()) && before(b_begin, a_begin + a.size_bytes());
}

}  // namespace

float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept {
  if (bits == F143_NAN) return std::bit_cast<float>(detail::F32_QUIET_NAN_BITS);
  // Both factors are exact, so the product is rounded once (only overflow to
  // infinity can happen); the sign goes on last, which is the same.
  const float magnitude = detail::decode_magnitude(bits) * detail::exact_power_of_two(scale);
  const std::uint32_t sign = std::uint32_t{bits & 0x80U} << 24;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & detail::F32_MAGNITUDE_MASK;
  if (magnitude > detail::F32_INFINITY_BITS) return F143_NAN;
  const std::uint32_t code = detail::encode_magnitude(magnitude, detail::encoding_thresholds(scale));
  // A magnitude that rounds to zero is +0 whatever its sign: 0x80 is NaN.
  if (code == 0) return 0;
  const std::uint32_t sign = (bits >> 24) & 0x80U;
  return static_cast<std::uint8_t>(code | sign);
}

std::int8_t f143_scale(std::span<const float> values) noexcept {
  return detail::scale_for_largest_magnitude(
      detail::largest_finite_magnitude_bits(values.data(), values.size()));
}

kivo::Result<void> f143_encode(std::span<const float> values, std::int8_t scale,
                               std::span<std::uint8_t> bytes) {
  if (values.size() != bytes.size()) {
    return kivo::fail("f143 encoding needs one byte per value: {} values, {} bytes", values.size(),
                      bytes.size());
  }
  if (spans_overlap(values, bytes)) return kivo::fail("f143 encoding output overlaps its input");
  detail::encode_block(values.data(), values.size(), scale, bytes.data());
  return {};
}

kivo::Result<void> f143_decode(std::span<const std::uint8_t> bytes, std::int8_t scale,
                               std::span<float> values) {
  if (values.size() != bytes.size()) {
    return kivo::fail("f143 decoding needs one value per byte: {} bytes, {} values", bytes.size(),
                      values.size());
  }
  if (spans_overlap(bytes, values)) return kivo::fail("f143 decoding output overlaps its input");
  detail::decode_block(bytes.data(), bytes.size(), scale, values.data());
  return {};
}

}  // namespace kivo_runtime::blocked_data

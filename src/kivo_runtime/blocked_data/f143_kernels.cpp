// The f143 block kernels, compiled once per instruction set; at run time the
// best one that the machine supports is chosen. Each kernel is a lane-wise
// transcription of the single-value steps in f143_kernels.hpp, so its results
// are those of f143_from_f32 and f143_to_f32 bit for bit.

// Instruction sets compiled: SSE4, AVX2 and AVX-512 plus the portable
// fallback. SSSE3 adds nothing over the fallback for these kernels worth its
// compile time. Must come before the first Highway header.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif

// Highway compiles this file once per instruction set by including it again.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kivo_runtime/blocked_data/f143_kernels.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_runtime/blocked_data/f143_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace kivo_runtime::blocked_data::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using BitsTag = hn::RebindToUnsigned<FloatTag>;
using SignedBitsTag = hn::RebindToSigned<FloatTag>;
using ByteTag = hn::Rebind<std::uint8_t, FloatTag>;

// Encodes one vector of values; see encode_scaled_magnitude and
// f143_from_f32 for the steps, which run here for all lanes with the result
// chosen by masks.
HWY_INLINE hn::Vec<ByteTag> EncodeVector(hn::Vec<FloatTag> values, hn::Vec<FloatTag> first,
                                         hn::Vec<FloatTag> second) {
  const FloatTag df;
  const BitsTag du;
  const SignedBitsTag di;
  const ByteTag d8;

  const auto bits = hn::BitCast(du, values);
  const auto magnitude_bits = hn::And(bits, hn::Set(du, F32_MAGNITUDE_MASK));
  const auto x = hn::Mul(hn::Mul(hn::BitCast(df, magnitude_bits), first), second);
  const auto x_bits = hn::BitCast(du, x);

  const auto rebiased = hn::Sub(x_bits, hn::Set(du, EXPONENT_REBIAS));
  const auto kept_low_bit = hn::And(hn::ShiftRight<DROPPED_MANTISSA_BITS>(rebiased), hn::Set(du, 1U));
  const auto half_minus_one = hn::Set(du, (std::uint32_t{1} << (DROPPED_MANTISSA_BITS - 1)) - 1);
  const auto normal = hn::ShiftRight<DROPPED_MANTISSA_BITS>(hn::Add(hn::Add(rebiased, half_minus_one), kept_low_bit));
  const auto subnormal = hn::Sub(hn::BitCast(du, hn::Add(x, hn::Set(df, SUBNORMAL_ROUNDING_ADDEND))),
                                 hn::Set(du, std::bit_cast<std::uint32_t>(SUBNORMAL_ROUNDING_ADDEND)));

  // Bits of non-negative numbers compare as signed integers; a NaN lane may
  // land anywhere here and is replaced at the end.
  const auto x_signed = hn::BitCast(di, x_bits);
  const auto is_subnormal = hn::RebindMask(du, hn::Lt(x_signed, hn::Set(di, std::int32_t{SMALLEST_NORMAL_BITS})));
  const auto saturates = hn::RebindMask(du, hn::Gt(x_signed, hn::Set(di, std::int32_t{SATURATION_BITS - 1})));
  auto code = hn::IfThenElse(is_subnormal, subnormal, normal);
  code = hn::IfThenElse(saturates, hn::Set(du, 0x7FU), code);

  // The sign only goes on a non-zero code: 0x80 is NaN.
  const auto sign = hn::And(hn::ShiftRight<24>(bits), hn::Set(du, 0x80U));
  code = hn::Or(code, hn::IfThenZeroElse(hn::Eq(code, hn::Zero(du)), sign));

  const auto is_nan = hn::RebindMask(
      du, hn::Gt(hn::BitCast(di, magnitude_bits), hn::Set(di, std::int32_t{F32_INFINITY_BITS})));
  code = hn::IfThenElse(is_nan, hn::Set(du, 0x80U), code);
  return hn::DemoteTo(d8, hn::BitCast(di, code));
}

void EncodeBlock(const float* values, std::size_t count, std::int8_t scale, std::uint8_t* bytes) {
  const FloatTag df;
  const ByteTag d8;
  const std::size_t lanes = hn::Lanes(df);
  const EncodingFactors factors = encoding_factors(scale);
  const auto first = hn::Set(df, factors.first);
  const auto second = hn::Set(df, factors.second);

  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(EncodeVector(hn::LoadU(df, values + i), first, second), d8, bytes + i);
  }
  if (i == count) return;
  // The last partial vector goes through a zero-padded copy.
  HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
  HWY_ALIGN std::uint8_t padded_bytes[hn::MaxLanes(df)] = {};
  std::copy(values + i, values + count, padded_values);
  hn::Store(EncodeVector(hn::Load(df, padded_values), first, second), d8, padded_bytes);
  std::copy(padded_bytes, padded_bytes + (count - i), bytes + i);
}

// Decodes one vector of bytes; see decode_magnitude and f143_to_f32.
HWY_INLINE hn::Vec<FloatTag> DecodeVector(hn::Vec<ByteTag> bytes, hn::Vec<FloatTag> power) {
  const FloatTag df;
  const BitsTag du;

  const auto bits = hn::PromoteTo(du, bytes);
  const auto normal = hn::Add(hn::ShiftLeft<DROPPED_MANTISSA_BITS>(hn::And(bits, hn::Set(du, 0x7FU))),
                              hn::Set(du, EXPONENT_REBIAS));
  const auto subnormal = hn::Sub(hn::BitCast(df, hn::Add(normal, hn::Set(du, std::uint32_t{1} << 23))),
                                 hn::Set(df, exact_power_of_two(-7)));
  const auto is_subnormal = hn::RebindMask(df, hn::Eq(hn::And(bits, hn::Set(du, 0x78U)), hn::Zero(du)));
  const auto magnitude = hn::Mul(hn::IfThenElse(is_subnormal, subnormal, hn::BitCast(df, normal)), power);

  const auto sign = hn::ShiftLeft<24>(hn::And(bits, hn::Set(du, 0x80U)));
  auto result = hn::Or(hn::BitCast(du, magnitude), sign);
  result = hn::IfThenElse(hn::Eq(bits, hn::Set(du, 0x80U)), hn::Set(du, F32_QUIET_NAN_BITS), result);
  return hn::BitCast(df, result);
}

void DecodeBlock(const std::uint8_t* bytes, std::size_t count, std::int8_t scale, float* values) {
  const FloatTag df;
  const ByteTag d8;
  const std::size_t lanes = hn::Lanes(df);
  const auto power = hn::Set(df, exact_power_of_two(scale));

  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(DecodeVector(hn::LoadU(d8, bytes + i), power), df, values + i);
  }
  if (i == count) return;
  HWY_ALIGN std::uint8_t padded_bytes[hn::MaxLanes(df)] = {};
  HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
  std::copy(bytes + i, bytes + count, padded_bytes);
  hn::Store(DecodeVector(hn::Load(d8, padded_bytes), power), df, padded_values);
  std::copy(padded_values, padded_values + (count - i), values + i);
}

// The magnitude bits of finite lanes, zero for NaN and infinite ones. The
// bits of non-negative floats order like the floats themselves.
HWY_INLINE hn::Vec<SignedBitsTag> FiniteMagnitudeBits(hn::Vec<FloatTag> values) {
  const SignedBitsTag di;
  const auto magnitude_bits = hn::And(hn::BitCast(di, values), hn::Set(di, std::int32_t{F32_MAGNITUDE_MASK}));
  return hn::IfThenElseZero(hn::Lt(magnitude_bits, hn::Set(di, std::int32_t{F32_INFINITY_BITS})), magnitude_bits);
}

std::uint32_t LargestFiniteMagnitudeBits(const float* values, std::size_t count) {
  const FloatTag df;
  const SignedBitsTag di;
  const std::size_t lanes = hn::Lanes(df);

  auto largest = hn::Zero(di);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    largest = hn::Max(largest, FiniteMagnitudeBits(hn::LoadU(df, values + i)));
  }
  if (i != count) {
    HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
    std::copy(values + i, values + count, padded_values);
    largest = hn::Max(largest, FiniteMagnitudeBits(hn::Load(df, padded_values)));
  }
  HWY_ALIGN std::int32_t lanes_out[hn::MaxLanes(di)] = {};
  hn::Store(largest, di, lanes_out);
  return static_cast<std::uint32_t>(*std::max_element(lanes_out, lanes_out + lanes));
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace kivo_runtime::blocked_data::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kivo_runtime::blocked_data::detail {

HWY_EXPORT(EncodeBlock);
HWY_EXPORT(DecodeBlock);
HWY_EXPORT(LargestFiniteMagnitudeBits);

void encode_block(const float* values, std::size_t count, std::int8_t scale, std::uint8_t* bytes) noexcept {
  HWY_DYNAMIC_DISPATCH(EncodeBlock)(values, count, scale, bytes);
}

void decode_block(const std::uint8_t* bytes, std::size_t count, std::int8_t scale, float* values) noexcept {
  HWY_DYNAMIC_DISPATCH(DecodeBlock)(bytes, count, scale, values);
}

std::uint32_t largest_finite_magnitude_bits(const float* values, std::size_t count) noexcept {
  return HWY_DYNAMIC_DISPATCH(LargestFiniteMagnitudeBits)(values, count);
}

std::vector<std::int64_t> supported_kernel_targets() { return hwy::SupportedAndGeneratedTargets(); }

}  // namespace kivo_runtime::blocked_data::detail
#endif  // HWY_ONCE

// The f143 block kernels, compiled once per instruction set; at run time the
// best one that the machine supports is chosen. Each kernel is a lane-wise
// transcription of the single-value steps in f143_kernels.hpp, so its results
// are those of f143_from_f32 and f143_to_f32 bit for bit.

// Instruction sets compiled: SSE4, AVX2 and AVX-512 plus the portable
// fallback, which serves the few x86-64 machines without SSE4 (built before
// 2008) and other processors; SSSE3 would cost compile time for those alone.
// Must come before the first Highway header.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif

// Highway compiles this file once per instruction set by including it again.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kivo_runtime/blocked_data/detail/f143_kernels.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace kivo_runtime::blocked_data::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using BitsTag = hn::RebindToUnsigned<FloatTag>;
using SignedBitsTag = hn::RebindToSigned<FloatTag>;
using ByteTag = hn::Rebind<std::uint8_t, FloatTag>;

// Scales from -114 to 120 take the short way, below: every float it
// multiplies or adds is normal, and 240 * 2^k is a finite f32.
constexpr int SMALLEST_SHORT_WAY_SCALE = -114;
constexpr int LARGEST_SHORT_WAY_SCALE = 120;

// The thresholds of one scale, broadcast. Bits of non-negative floats
// compare as signed integers, the only kind every instruction set compares;
// "at least t" is tested as "greater than t - 1".
struct VectorThresholds {
  explicit VectorThresholds(std::int8_t scale)
      : VectorThresholds(scale, encoding_thresholds(scale)) {}

  VectorThresholds(std::int8_t scale, const EncodingThresholds& thresholds)
      : saturation(Below(thresholds.saturation)),
        smallest_normal(Below(thresholds.smallest_normal)),
        rebias(hn::Set(BitsTag(), thresholds.rebias)),
        subnormal_rebias(hn::Set(BitsTag(), thresholds.subnormal_rebias)),
        subnormal_steps{},
        below_half_step(hn::Set(SignedBitsTag(),
                                static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(
                                    exact_power_of_two(std::max(scale - 12, -149)))))),
        to_steps(hn::Set(FloatTag(), exact_power_of_two(std::min(10 - scale, 127)))) {
    for (std::size_t j = 0; j < subnormal_steps.size(); ++j) {
      subnormal_steps[j] = Below(thresholds.subnormal_steps[j]);
    }
  }

  static hn::Vec<SignedBitsTag> Below(std::uint32_t threshold) {
    return hn::Set(SignedBitsTag(), static_cast<std::int32_t>(threshold - 1));
  }

  hn::Vec<SignedBitsTag> saturation;
  hn::Vec<SignedBitsTag> smallest_normal;
  hn::Vec<BitsTag> rebias;
  hn::Vec<BitsTag> subnormal_rebias;
  std::array<hn::Vec<SignedBitsTag>, 8> subnormal_steps;
  // For the short way: 2^(k-12), a magnitude that rounds to 0 like all
  // below it, and 2^(10-k), which turns |v| into a count of 2^-10 * 2^k steps.
  hn::Vec<SignedBitsTag> below_half_step;
  hn::Vec<FloatTag> to_steps;
};

// Encodes one vector of values: encode_magnitude and f143_from_f32 for all
// lanes, every branch computed and the result chosen by masks.
//
// kShortWay, for the scales of the short way, rounds in the subnormal range
// with a multiply-add instead of eight comparisons: |v|, raised to at least
// 2^(k-12), times 2^(10-k) is a normal float from 1/4 to 8, exactly
// |v| * 2^-k * 2^10, and adding 2^23 rounds it to an integer, ties to even.
// It leaves out subnormal |v| in the normal range, which needs scales below
// -119, and saturates by clamping the normal code, which needs every
// magnitude from 240 * 2^k up, infinity included, to give 0x7F or more.
template <bool kShortWay>
HWY_INLINE hn::Vec<ByteTag> EncodeVector(hn::Vec<FloatTag> values, const VectorThresholds& thresholds) {
  const FloatTag df;
  const BitsTag du;
  const SignedBitsTag di;

  const auto bits = hn::BitCast(du, values);
  const auto magnitude = hn::BitCast(di, hn::And(bits, hn::Set(du, F32_MAGNITUDE_MASK)));

  // The normal range; a subnormal |v| first becomes the integer-valued float
  // of its mantissa field.
  auto normal_input = hn::BitCast(du, magnitude);
  auto rebias = thresholds.rebias;
  if constexpr (!kShortWay) {
    const auto is_subnormal_input =
        hn::RebindMask(du, hn::Lt(magnitude, hn::Set(di, std::int32_t{F32_SMALLEST_NORMAL_BITS})));
    normal_input = hn::IfThenElse(is_subnormal_input, hn::BitCast(du, hn::ConvertTo(df, magnitude)), normal_input);
    rebias = hn::IfThenElse(is_subnormal_input, thresholds.subnormal_rebias, rebias);
  }
  const auto rebiased = hn::Sub(normal_input, rebias);
  const auto kept_low_bit = hn::And(hn::ShiftRight<DROPPED_MANTISSA_BITS>(rebiased), hn::Set(du, 1U));
  const auto half_minus_one = hn::Set(du, (std::uint32_t{1} << (DROPPED_MANTISSA_BITS - 1)) - 1);
  const auto normal = hn::BitCast(
      di, hn::ShiftRight<DROPPED_MANTISSA_BITS>(hn::Add(hn::Add(rebiased, half_minus_one), kept_low_bit)));

  // The subnormal range.
  hn::Vec<SignedBitsTag> subnormal;
  if constexpr (kShortWay) {
    const auto raised = hn::BitCast(df, hn::Max(magnitude, thresholds.below_half_step));
    const auto rounding = hn::Set(df, exact_power_of_two(23));
    // The product is exact, so a fused multiply-add rounds the same way.
    subnormal = hn::Sub(hn::BitCast(di, hn::MulAdd(raised, thresholds.to_steps, rounding)),
                        hn::BitCast(di, rounding));
  } else {
    // Count the midpoints reached; a true mask is -1.
    auto negative_steps = hn::Zero(di);
    for (const auto& step : thresholds.subnormal_steps) {
      negative_steps = hn::Add(negative_steps, hn::VecFromMask(di, hn::Gt(magnitude, step)));
    }
    subnormal = hn::Neg(negative_steps);
  }

  const auto is_normal = hn::Gt(magnitude, thresholds.smallest_normal);
  hn::Vec<SignedBitsTag> code;
  if constexpr (kShortWay) {
    // From 2^(k-7) up nothing wraps around, so the normal code grows with
    // |v|, and from 240 * 2^k up it is 0x7F or more.
    code = hn::IfThenElse(is_normal, hn::Min(normal, hn::Set(di, 0x7F)), subnormal);
  } else {
    code = hn::IfThenElse(is_normal, normal, subnormal);
    code = hn::IfThenElse(hn::Gt(magnitude, thresholds.saturation), hn::Set(di, 0x7F), code);
  }

  // The sign only goes on a non-zero code: 0x80 is NaN.
  const auto sign = hn::BitCast(di, hn::And(hn::ShiftRight<24>(bits), hn::Set(du, 0x80U)));
  code = hn::Or(code, hn::IfThenZeroElse(hn::Eq(code, hn::Zero(di)), sign));

  const auto is_nan = hn::Gt(magnitude, hn::Set(di, std::int32_t{F32_INFINITY_BITS}));
  code = hn::IfThenElse(is_nan, hn::Set(di, std::int32_t{F143_NAN}), code);
  // Every code fits a byte, so keeping the low byte of each lane suffices.
  return hn::U8FromU32(hn::BitCast(du, code));
}

template <bool kShortWay>
void EncodeVectors(const float* values, std::size_t count, const VectorThresholds& thresholds, std::uint8_t* bytes) {
  const FloatTag df;
  const ByteTag d8;
  const std::size_t lanes = hn::Lanes(df);

  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(EncodeVector<kShortWay>(hn::LoadU(df, values + i), thresholds), d8, bytes + i);
  }
  if (i == count) return;
  // The last partial vector goes through a zero-padded copy.
  HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
  HWY_ALIGN std::uint8_t padded_bytes[hn::MaxLanes(df)] = {};
  std::copy(values + i, values + count, padded_values);
  hn::Store(EncodeVector<kShortWay>(hn::Load(df, padded_values), thresholds), d8, padded_bytes);
  std::copy(padded_bytes, padded_bytes + (count - i), bytes + i);
}

void EncodeBlock(const float* values, std::size_t count, std::int8_t scale, std::uint8_t* bytes) {
  const VectorThresholds thresholds(scale);
  if (scale >= SMALLEST_SHORT_WAY_SCALE && scale <= LARGEST_SHORT_WAY_SCALE) {
    EncodeVectors<true>(values, count, thresholds, bytes);
  } else {
    EncodeVectors<false>(values, count, thresholds, bytes);
  }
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

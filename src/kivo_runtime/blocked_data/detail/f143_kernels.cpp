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
using SignedByteTag = hn::Rebind<std::int8_t, FloatTag>;

// Scales from -114 to 120 take the short way, below: every float it
// multiplies or adds is normal, and 240 * 2^k is a finite f32.
constexpr int SMALLEST_SHORT_WAY_SCALE = -114;
constexpr int LARGEST_SHORT_WAY_SCALE = 120;

// Added to the dropped mantissa bits, rounds them to nearest when the kept
// low bit is added too, ties to even.
constexpr std::uint32_t HALF_MINUS_ONE = (std::uint32_t{1} << (DROPPED_MANTISSA_BITS - 1)) - 1;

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
        rounding_rebias(hn::Set(BitsTag(), HALF_MINUS_ONE - thresholds.rebias)),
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
  // The short way rounds and rebiases a normal |v| with one addition.
  hn::Vec<BitsTag> rounding_rebias;
  std::array<hn::Vec<SignedBitsTag>, 8> subnormal_steps;
  // For the short way: 2^(k-12), a magnitude that rounds to 0 like all
  // below it, and 2^(10-k), which turns |v| into a count of 2^-10 * 2^k steps.
  hn::Vec<SignedBitsTag> below_half_step;
  hn::Vec<FloatTag> to_steps;
};

// Rounds lanes from 0 to 2^22 to the nearest integer, ties to even; other
// lanes give any value. Where the instruction set converts with the
// rounding mode (nearest, ties to even, unless a caller changed it, which
// every conversion here assumes it did not), one conversion does it; adding
// 2^23 rounds the same way elsewhere.
HWY_INLINE hn::Vec<SignedBitsTag> RoundToInteger(hn::Vec<FloatTag> values) {
#if HWY_TARGET == HWY_AVX2
  return hn::Vec256<std::int32_t>{_mm256_cvtps_epi32(values.raw)};
#elif HWY_TARGET == HWY_SSE4
  return hn::Vec128<std::int32_t>{_mm_cvtps_epi32(values.raw)};
#else
  const SignedBitsTag di;
  const auto rounding = hn::Set(FloatTag(), exact_power_of_two(23));
  return hn::Sub(hn::BitCast(di, hn::Add(values, rounding)), hn::BitCast(di, rounding));
#endif
}

// Returns `codes` negated in the lanes where `bits` is negative, unchanged
// in the others (codes are zero where `bits` is).
HWY_INLINE hn::Vec<SignedBitsTag> NegateWhereNegative(hn::Vec<SignedBitsTag> codes, hn::Vec<SignedBitsTag> bits) {
#if HWY_TARGET == HWY_AVX2
  return hn::Vec256<std::int32_t>{_mm256_sign_epi32(codes.raw, bits.raw)};
#elif HWY_TARGET == HWY_SSE4
  return hn::Vec128<std::int32_t>{_mm_sign_epi32(codes.raw, bits.raw)};
#else
  return hn::IfNegativeThenElse(bits, hn::Neg(codes), codes);
#endif
}

// The short way, for the scales from -114 to 120. Encodes one vector of
// values into signed codes: the f143 magnitude code, clamped to 0x7F,
// negated for negative values and -128 for NaN. Saturated to a byte, a code c
// gives the f143 byte |c| | (c & 0x80) (see StoreCodes): the sign only goes
// on a non-zero code, as 0x80 is NaN, and a zero code is zero whatever its
// sign.
//
// The subnormal range rounds a product instead of making eight comparisons:
// |v|, raised to at least 2^(k-12), times 2^(10-k) is a normal float from 1/4
// to 8, exactly |v| * 2^-k * 2^10, which rounds to the code. Subnormal |v| in
// the normal range need scales below -119, and from 2^(k-7) up the normal
// code grows with |v| without wrapping around, so clamping it saturates
// every magnitude from 240 * 2^k up, infinity included.
HWY_INLINE hn::Vec<SignedBitsTag> SignedCode(hn::Vec<FloatTag> values, const VectorThresholds& thresholds) {
  const FloatTag df;
  const BitsTag du;
  const SignedBitsTag di;

  const auto bits = hn::BitCast(di, values);
  const auto magnitude = hn::And(bits, hn::Set(di, std::int32_t{F32_MAGNITUDE_MASK}));

  // The normal range, as in encode_magnitude: the kept low bit of the
  // mantissa is the same before and after rebiasing by whole exponents.
  // Read as a signed number, the sum overflows for no magnitude at these
  // scales; below 2^(k-8) it is negative, and shifted with its sign it gives
  // a negative code.
  const auto unsigned_magnitude = hn::BitCast(du, magnitude);
  const auto kept_low_bit = hn::And(hn::ShiftRight<DROPPED_MANTISSA_BITS>(unsigned_magnitude), hn::Set(du, 1U));
  const auto normal = hn::ShiftRight<DROPPED_MANTISSA_BITS>(
      hn::BitCast(di, hn::Add(hn::Add(unsigned_magnitude, thresholds.rounding_rebias), kept_low_bit)));

  // The subnormal range, with |v| also lowered to just below 2^(k-7), which
  // gives 8.
  const auto raised = hn::Min(hn::Max(magnitude, thresholds.below_half_step), thresholds.smallest_normal);
  const auto subnormal = RoundToInteger(hn::Mul(hn::BitCast(df, raised), thresholds.to_steps));

  // The larger of the two is the code: from 2^(k-7) up the normal code is 8
  // or more and the subnormal one at most 8; below, the normal code, if not
  // negative, is the mantissa m of |v| * 2^-k = (1 + m/8) * 2^-8 rounded,
  // which never exceeds the subnormal code, 4 + m/2 rounded.
  const auto code = hn::Max(hn::Min(normal, hn::Set(di, 0x7F)), subnormal);
  const auto signed_code = NegateWhereNegative(code, bits);
  return hn::IfThenElse(hn::Gt(magnitude, hn::Set(di, std::int32_t{F32_INFINITY_BITS})),
                        hn::Set(di, std::int32_t{-128}), signed_code);
}

// The f143 bytes of signed codes already saturated to a byte.
template <class D>
HWY_INLINE hn::Vec<D> BytesOfCodes(D d, hn::Vec<D> codes) {
  return hn::Or(hn::Abs(codes), hn::And(codes, hn::Set(d, std::int8_t{-128})));
}

// Stores the f143 bytes of four vectors of signed codes in order. Packing
// four vectors at once takes three saturating packs (and one permutation
// where the packs work per 128-bit block), against about three instructions
// per vector when each is narrowed alone.
HWY_INLINE void StoreCodes(hn::Vec<SignedBitsTag> c0, hn::Vec<SignedBitsTag> c1, hn::Vec<SignedBitsTag> c2,
                           hn::Vec<SignedBitsTag> c3, std::uint8_t* bytes) {
#if HWY_TARGET == HWY_AVX2
  const hn::Full256<std::int8_t> d8;
  const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(c0.raw, c1.raw), _mm256_packs_epi32(c2.raw, c3.raw));
  // Each 128-bit block holds four bytes of each vector in turn.
  const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  hn::StoreU(BytesOfCodes(d8, hn::Vec256<std::int8_t>{ordered}), d8, reinterpret_cast<std::int8_t*>(bytes));
#elif HWY_TARGET == HWY_SSE4
  const hn::Full128<std::int8_t> d8;
  const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(c0.raw, c1.raw), _mm_packs_epi32(c2.raw, c3.raw));
  hn::StoreU(BytesOfCodes(d8, hn::Vec128<std::int8_t>{packed}), d8, reinterpret_cast<std::int8_t*>(bytes));
#else
  const hn::Rebind<std::int8_t, SignedBitsTag> d8;
  const std::size_t lanes = hn::Lanes(d8);
  auto* out = reinterpret_cast<std::int8_t*>(bytes);
  hn::StoreU(BytesOfCodes(d8, hn::DemoteTo(d8, c0)), d8, out);
  hn::StoreU(BytesOfCodes(d8, hn::DemoteTo(d8, c1)), d8, out + lanes);
  hn::StoreU(BytesOfCodes(d8, hn::DemoteTo(d8, c2)), d8, out + 2 * lanes);
  hn::StoreU(BytesOfCodes(d8, hn::DemoteTo(d8, c3)), d8, out + 3 * lanes);
#endif
}

// Encodes four vectors of values. Always inlined, so that the thresholds
// stay in registers across the loop.
HWY_INLINE void EncodeGroup(const float* values, const VectorThresholds& thresholds, std::uint8_t* bytes) {
  const FloatTag df;
  const std::size_t lanes = hn::Lanes(df);
  StoreCodes(SignedCode(hn::LoadU(df, values), thresholds), SignedCode(hn::LoadU(df, values + lanes), thresholds),
             SignedCode(hn::LoadU(df, values + 2 * lanes), thresholds),
             SignedCode(hn::LoadU(df, values + 3 * lanes), thresholds), bytes);
}

void EncodeShortWay(const float* values, std::size_t count, const VectorThresholds& shared_thresholds,
                    std::uint8_t* bytes) {
  const FloatTag df;
  const std::size_t lanes = hn::Lanes(df);
  // A copy of its own, which the stored bytes cannot alias, so that the
  // compiler need not load the thresholds again after every store.
  const VectorThresholds thresholds = shared_thresholds;

  std::size_t i = 0;
  for (; i + 4 * lanes <= count; i += 4 * lanes) EncodeGroup(values + i, thresholds, bytes + i);
  if (i == count) return;
  // The last partial group goes through a zero-padded copy.
  HWY_ALIGN float padded_values[4 * hn::MaxLanes(df)] = {};
  HWY_ALIGN std::uint8_t padded_bytes[4 * hn::MaxLanes(df)] = {};
  std::copy(values + i, values + count, padded_values);
  EncodeGroup(padded_values, thresholds, padded_bytes);
  std::copy(padded_bytes, padded_bytes + (count - i), bytes + i);
}

// The long way, for every other scale: encode_magnitude and f143_from_f32
// for all lanes, every branch computed and the result chosen by masks.
HWY_INLINE hn::Vec<ByteTag> EncodeVector(hn::Vec<FloatTag> values, const VectorThresholds& thresholds) {
  const FloatTag df;
  const BitsTag du;
  const SignedBitsTag di;

  const auto bits = hn::BitCast(du, values);
  const auto magnitude = hn::BitCast(di, hn::And(bits, hn::Set(du, F32_MAGNITUDE_MASK)));

  // The normal range; a subnormal |v| first becomes the integer-valued float
  // of its mantissa field.
  const auto is_subnormal_input =
      hn::RebindMask(du, hn::Lt(magnitude, hn::Set(di, std::int32_t{F32_SMALLEST_NORMAL_BITS})));
  const auto normal_input =
      hn::IfThenElse(is_subnormal_input, hn::BitCast(du, hn::ConvertTo(df, magnitude)), hn::BitCast(du, magnitude));
  const auto rebias = hn::IfThenElse(is_subnormal_input, thresholds.subnormal_rebias, thresholds.rebias);
  const auto rebiased = hn::Sub(normal_input, rebias);
  const auto kept_low_bit = hn::And(hn::ShiftRight<DROPPED_MANTISSA_BITS>(rebiased), hn::Set(du, 1U));
  const auto normal = hn::BitCast(
      di, hn::ShiftRight<DROPPED_MANTISSA_BITS>(hn::Add(hn::Add(rebiased, hn::Set(du, HALF_MINUS_ONE)), kept_low_bit)));

  // The subnormal range: count the midpoints reached; a true mask is -1.
  auto negative_steps = hn::Zero(di);
  for (const auto& step : thresholds.subnormal_steps) {
    negative_steps = hn::Add(negative_steps, hn::VecFromMask(di, hn::Gt(magnitude, step)));
  }
  auto code = hn::IfThenElse(hn::Gt(magnitude, thresholds.smallest_normal), normal, hn::Neg(negative_steps));
  code = hn::IfThenElse(hn::Gt(magnitude, thresholds.saturation), hn::Set(di, 0x7F), code);

  // The sign only goes on a non-zero code: 0x80 is NaN.
  const auto sign = hn::BitCast(di, hn::And(hn::ShiftRight<24>(bits), hn::Set(du, 0x80U)));
  code = hn::Or(code, hn::IfThenZeroElse(hn::Eq(code, hn::Zero(di)), sign));

  const auto is_nan = hn::Gt(magnitude, hn::Set(di, std::int32_t{F32_INFINITY_BITS}));
  code = hn::IfThenElse(is_nan, hn::Set(di, std::int32_t{F143_NAN}), code);
  // Every code fits a byte, so keeping the low byte of each lane suffices.
  return hn::U8FromU32(hn::BitCast(du, code));
}

void EncodeLongWay(const float* values, std::size_t count, const VectorThresholds& thresholds, std::uint8_t* bytes) {
  const FloatTag df;
  const ByteTag d8;
  const std::size_t lanes = hn::Lanes(df);

  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(EncodeVector(hn::LoadU(df, values + i), thresholds), d8, bytes + i);
  }
  if (i == count) return;
  HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
  HWY_ALIGN std::uint8_t padded_bytes[hn::MaxLanes(df)] = {};
  std::copy(values + i, values + count, padded_values);
  hn::Store(EncodeVector(hn::Load(df, padded_values), thresholds), d8, padded_bytes);
  std::copy(padded_bytes, padded_bytes + (count - i), bytes + i);
}

void EncodeBlock(const float* values, std::size_t count, std::int8_t scale, std::uint8_t* bytes) {
  const VectorThresholds thresholds(scale);
  if (scale >= SMALLEST_SHORT_WAY_SCALE && scale <= LARGEST_SHORT_WAY_SCALE) {
    EncodeShortWay(values, count, thresholds, bytes);
  } else {
    EncodeLongWay(values, count, thresholds, bytes);
  }
}

// Scales up to this one decode with a single multiplication (see
// DecodeVector); larger ones take two.
constexpr int LARGEST_ONE_STEP_SCALE = 127 - (127 - 8);

// Decodes one vector of bytes. The sign-extended byte shifted left by 20
// bits, with all but the sign and the seven magnitude bits cleared, is an
// f32 whose exponent field is E and whose mantissa starts with M: the f143
// value times 2^-119 exactly, as a subnormal f32 when E = 0. One
// multiplication by 2^(119+k) then gives the value times 2^k rounded once,
// like f143_to_f32; when 2^(119+k) is no f32, multiplying by 2^119 first is
// exact and leaves the one rounding to the multiplication by 2^k. Bytes with
// E = 0 thus put a subnormal operand into the multiplication: processors
// that take a slow path for those decode such bytes more slowly (the
// machine the benchmarks ran on does not), but never differently.
template <bool kTwoSteps>
HWY_INLINE hn::Vec<FloatTag> DecodeVector(hn::Vec<SignedByteTag> bytes, hn::Vec<FloatTag> power,
                                          hn::Vec<FloatTag> second_power) {
  const FloatTag df;
  const SignedBitsTag di;

  const auto extended = hn::PromoteTo(di, bytes);
  const auto fields =
      hn::And(hn::ShiftLeft<DROPPED_MANTISSA_BITS>(extended), hn::Set(di, static_cast<std::int32_t>(0x87F00000U)));
  auto value = hn::Mul(hn::BitCast(df, fields), power);
  if constexpr (kTwoSteps) value = hn::Mul(value, second_power);
  const auto is_nan = hn::RebindMask(df, hn::Eq(extended, hn::Set(di, std::int32_t{-128})));
  return hn::IfThenElse(is_nan, hn::BitCast(df, hn::Set(di, std::int32_t{F32_QUIET_NAN_BITS})), value);
}

template <bool kTwoSteps>
void DecodeVectors(const std::uint8_t* bytes, std::size_t count, hn::Vec<FloatTag> power,
                   hn::Vec<FloatTag> second_power, float* values) {
  const FloatTag df;
  const SignedByteTag d8;
  const std::size_t lanes = hn::Lanes(df);
  const auto* in = reinterpret_cast<const std::int8_t*>(bytes);

  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(DecodeVector<kTwoSteps>(hn::LoadU(d8, in + i), power, second_power), df, values + i);
  }
  if (i == count) return;
  HWY_ALIGN std::int8_t padded_bytes[hn::MaxLanes(df)] = {};
  HWY_ALIGN float padded_values[hn::MaxLanes(df)] = {};
  std::copy(in + i, in + count, padded_bytes);
  hn::Store(DecodeVector<kTwoSteps>(hn::Load(d8, padded_bytes), power, second_power), df, padded_values);
  std::copy(padded_values, padded_values + (count - i), values + i);
}

void DecodeBlock(const std::uint8_t* bytes, std::size_t count, std::int8_t scale, float* values) {
  const FloatTag df;
  constexpr int rebias = 127 - 8;
  if (scale <= LARGEST_ONE_STEP_SCALE) {
    const auto power = hn::Set(df, exact_power_of_two(rebias + scale));
    DecodeVectors<false>(bytes, count, power, power, values);
  } else {
    DecodeVectors<true>(bytes, count, hn::Set(df, exact_power_of_two(rebias)), hn::Set(df, exact_power_of_two(scale)),
                        values);
  }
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

// The floors of the f143 block conversions: copies that touch exactly the
// bytes a conversion touches, with no arithmetic. Encoding's floor reads
// four bytes per value and writes one (the top byte of each word), decoding's
// reads one and writes four (each byte widened to a word). Compiled for the
// same instruction sets as the conversion kernels and chosen the same way at
// run time, so the two are compared on equal terms.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "f143_floor_kernels.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "f143_floor_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace f143_floor {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Four vectors at a time, narrowed the cheapest way the instruction set
// has (saturating packs, which keep bytes as they are), as the encoder
// narrows its codes; one vector at a time elsewhere.
void NarrowWords(const std::uint32_t* words, std::size_t count, std::uint8_t* bytes) {
  const hn::ScalableTag<std::uint32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const std::size_t lanes = hn::Lanes(d32);
  std::size_t i = 0;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4
  for (; i + 4 * lanes <= count; i += 4 * lanes) {
    const auto w0 = hn::ShiftRight<24>(hn::LoadU(d32, words + i));
    const auto w1 = hn::ShiftRight<24>(hn::LoadU(d32, words + i + lanes));
    const auto w2 = hn::ShiftRight<24>(hn::LoadU(d32, words + i + 2 * lanes));
    const auto w3 = hn::ShiftRight<24>(hn::LoadU(d32, words + i + 3 * lanes));
#if HWY_TARGET == HWY_AVX2
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(w0.raw, w1.raw), _mm256_packus_epi32(w2.raw, w3.raw));
    const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), ordered);
#else
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(w0.raw, w1.raw), _mm_packus_epi32(w2.raw, w3.raw));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), packed);
#endif
  }
#endif
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(hn::U8FromU32(hn::ShiftRight<24>(hn::LoadU(d32, words + i))), d8, bytes + i);
  }
  for (; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(words[i] >> 24U);
}

void WidenBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t* words) {
  const hn::ScalableTag<std::uint32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const std::size_t lanes = hn::Lanes(d32);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) hn::StoreU(hn::PromoteTo(d32, hn::LoadU(d8, bytes + i)), d32, words + i);
  for (; i < count; ++i) words[i] = bytes[i];
}

}  // namespace HWY_NAMESPACE
}  // namespace f143_floor
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace f143_floor {

HWY_EXPORT(NarrowWords);
HWY_EXPORT(WidenBytes);

void narrow_words(const std::uint32_t* words, std::size_t count, std::uint8_t* bytes) {
  HWY_DYNAMIC_DISPATCH(NarrowWords)(words, count, bytes);
}

void widen_bytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t* words) {
  HWY_DYNAMIC_DISPATCH(WidenBytes)(bytes, count, words);
}

}  // namespace f143_floor
#endif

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

void NarrowWords(const std::uint32_t* words, std::size_t count, std::uint8_t* bytes) {
  const hn::ScalableTag<std::uint32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const std::size_t lanes = hn::Lanes(d32);
  std::size_t i = 0;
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

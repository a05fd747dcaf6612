#include "kivo_runtime/blocked_data/f143.hpp"

#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kivo_runtime/blocked_data/f143_reference.hpp"

using namespace kivo_runtime::blocked_data;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The float `steps` representable values above (or below, when negative) a
// positive finite `value`, kept within the positive finite floats.
float step_away(float value, int steps) {
  const std::int64_t bits = static_cast<std::int64_t>(bits_of(value)) + steps;
  return from_bits(static_cast<std::uint32_t>(std::clamp<std::int64_t>(bits, 1, 0x7F7FFFFF)));
}

std::int8_t pair_scale(float value) { return f143_scale(std::array{value, -value}); }

}  // namespace

TEST_CASE("every byte decodes to its documented value") {
  struct Case {
    std::uint8_t bits;
    std::int8_t scale;
    float value;
  };
  const Case cases[] = {
      {0x00, 0, 0.0F},     {0x01, 0, 0.0009765625F}, {0x07, 0, 0.0068359375F}, {0x08, 0, 0.0078125F},
      {0x3F, 0, 0.9375F},  {0x40, 0, 1.0F},          {0x4C, 0, 3.0F},          {0x77, 0, 120.0F},
      {0x7F, 0, 240.0F},   {0x81, 0, -0.0009765625F}, {0xF8, 0, -128.0F},      {0xFF, 0, -240.0F},
      {0x40, 3, 8.0F},     {0x40, -3, 0.125F},       {0x28, 3, 1.0F},          {0x7F, 31, 240.0F * 0x1p31F},
      {0x01, -32, 0x1p-42F},
  };
  for (const Case& c : cases) {
    CAPTURE(static_cast<int>(c.bits));
    CAPTURE(static_cast<int>(c.scale));
    CHECK(bits_of(f143_to_f32(c.bits, c.scale)) == bits_of(c.value));
    CHECK(bits_of(reference::f143_to_f32(c.bits, c.scale)) == bits_of(c.value));
  }
  // 0x80 is the one NaN, and always the same quiet NaN.
  for (const std::int8_t scale : {std::int8_t{-128}, std::int8_t{0}, std::int8_t{127}}) {
    CHECK(bits_of(f143_to_f32(0x80, scale)) == 0x7FC00000);
  }
}

TEST_CASE("encoding rounds to nearest with ties to even and saturates at 240") {
  struct Case {
    float value;
    std::int8_t scale;
    std::uint8_t expected;
  };
  const Case cases[] = {
      // Normal range: 7.25 and 8.5 are ties that go to the even mantissa.
      {7.0F, 0, 0x56}, {7.25F, 0, 0x56}, {7.5F, 0, 0x57}, {7.75F, 0, 0x58},
      {8.0F, 0, 0x58}, {8.5F, 0, 0x58}, {9.0F, 0, 0x59}, {9.5F, 0, 0x5A},
      // Subnormal range: 2^-11 is the tie between 0 and 2^-10 and goes to 0.
      {0x1p-11F, 0, 0x00}, {-0x1p-11F, 0, 0x00}, {1.5F * 0x1p-10F, 0, 0x02}, {-1.5F * 0x1p-10F, 0, 0x82},
      {-0.0001F, 0, 0x00}, {0.0078124F, 0, 0x08}, {0.0078125F, 0, 0x08},
      // The mantissa carrying into the exponent: 0.9375 * (1 + 2^-5) rounds up to 1.
      {step_away(0.96875F, 1), 0, 0x40}, {0.96875F, 0, 0x40}, {step_away(0.96875F, -1), 0, 0x3F},
      // Saturation: 232 is a tie that stays at 224; 239 rounds to 240.
      {232.0F, 0, 0x7E}, {239.0F, 0, 0x7F}, {240.0F, 0, 0x7F}, {240.5F, 0, 0x7F}, {1e30F, 0, 0x7F},
      {INF, 0, 0x7F}, {-INF, 0, 0xFF}, {-1e30F, 0, 0xFF},
      // Specials.
      {NOT_A_NUMBER, 0, 0x80}, {-NOT_A_NUMBER, 0, 0x80}, {-0.0F, 0, 0x00}, {0.0F, 0, 0x00},
      // Scaling.
      {1.0F, 3, 0x28}, {8.0F, 3, 0x40}, {0.125F, -3, 0x40}, {-240.0F * 0x1p31F, 31, 0xFF},
  };
  for (const Case& c : cases) {
    CAPTURE(c.value);
    CAPTURE(static_cast<int>(c.scale));
    CHECK(static_cast<int>(f143_from_f32(c.value, c.scale)) == c.expected);
    CHECK(static_cast<int>(reference::f143_from_f32(c.value, c.scale)) == c.expected);
  }
}

TEST_CASE("every finite decoded byte encodes back to itself under every scale") {
  for (int scale = -128; scale <= 127; ++scale) {
    for (int bits = 0; bits <= 0xFF; ++bits) {
      if (bits == 0x80) continue;
      const auto byte = static_cast<std::uint8_t>(bits);
      const auto s = static_cast<std::int8_t>(scale);
      const float value = f143_to_f32(byte, s);
      // Only the largest bytes at the largest scales leave the f32 range.
      if (std::isinf(value)) {
        REQUIRE(scale > 120);
        continue;
      }
      CAPTURE(scale);
      CAPTURE(bits);
      REQUIRE(static_cast<int>(f143_from_f32(value, s)) == bits);
    }
  }
}

TEST_CASE("the scales beyond the chosen range scale exactly in both directions") {
  // At scale -128 encoding multiplies by 2^128, which is no f32: zero must
  // stay zero rather than become 0 * infinity = NaN.
  CHECK(f143_from_f32(0.0F, -128) == 0x00);
  CHECK(f143_from_f32(-0.0F, -128) == 0x00);
  CHECK(reference::f143_from_f32(0.0F, -128) == 0x00);
  // The smallest byte at scale -128 is the exact subnormal 2^-138, both ways.
  CHECK(bits_of(f143_to_f32(0x01, -128)) == bits_of(0x1p-138F));
  CHECK(f143_from_f32(0x1p-138F, -128) == 0x01);
  CHECK(f143_from_f32(0x1p-139F, -128) == 0x00);                       // the tie goes to even 0
  CHECK(f143_from_f32(3.0F * 0x1p-140F, -128) == 0x01);                // 0.75 steps round up
  CHECK(f143_from_f32(std::numeric_limits<float>::max(), -128) == 0x7F);
  CHECK(f143_from_f32(-std::numeric_limits<float>::denorm_min(), -128) == 0x00);
  // At scale 127 the largest bytes overflow to infinity when decoded.
  CHECK(bits_of(f143_to_f32(0x40, 127)) == bits_of(0x1p127F));
  CHECK(f143_to_f32(0x7F, 127) == INF);
  CHECK(f143_to_f32(0xFF, 127) == -INF);
  // Encoding at scale 127 rounds small values into the f32 subnormals on the
  // way; all of them lie far below the smallest f143 step.
  CHECK(f143_from_f32(std::numeric_limits<float>::max(), 127) == 0x48);  // rounds to 2.0
  CHECK(f143_from_f32(0x1p117F, 127) == 0x01);
  CHECK(f143_from_f32(-0x1p-20F, 127) == 0x00);
}

TEST_CASE("the scale of a pair fits its magnitude into the upper half of the range") {
  struct Case {
    float value;
    int scale;
  };
  const Case cases[] = {
      {0.001F, -17}, {0.1F, -11}, {1.0F, -7}, {100.0F, -1}, {10000.0F, 6},
      {240.0F, 0},   {120.0F, -1}, {3.0F, -6}, {1e-20F, -32}, {1e20F, 31},
      // One and two ulps above 1.875 * 2^n: a rounded logarithm would give one
      // scale too few, and the largest value would saturate.
      {0x1.e00002p+0F, -6}, {0x1.e00004p+0F, -6}, {0x1.e00002p+11F, 5}, {0x1.ep+11F, 4},
      // Exactly 1.875 * 2^n fits, one ulp more does not.
      {0x1.ep+7F, 0}, {0x1.e00002p+7F, 1},
      // Just above and below powers of two.
      {0x1p0F, -7}, {0x1.fffffep-1F, -7}, {0x1.000002p0F, -7},
      // The clamps, and the smallest values.
      {0x1.ep-25F, -32}, {0x1.e00002p-25F, -31}, {std::numeric_limits<float>::denorm_min(), -32},
      {std::numeric_limits<float>::max(), 31}, {0x1.ep+38F, 31}, {0x1.e00002p+38F, 31},
  };
  for (const Case& c : cases) {
    CAPTURE(c.value);
    CHECK(pair_scale(c.value) == c.scale);
    CHECK(reference::f143_scale(std::array{c.value, -c.value}) == c.scale);
  }
}

TEST_CASE("the scale ignores NaN and infinities and is 0 without a finite non-zero value") {
  CHECK(f143_scale(std::array{0.0F, 0.0F}) == 0);
  CHECK(f143_scale(std::array{-0.0F}) == 0);
  CHECK(f143_scale(std::span<const float>{}) == 0);
  CHECK(f143_scale(std::array{NOT_A_NUMBER, 3.0F}) == -6);
  CHECK(f143_scale(std::array{INF, NOT_A_NUMBER}) == 0);
  CHECK(f143_scale(std::array{-INF, 1.0F, INF}) == -7);
  CHECK(f143_scale(std::array{1e20F, 1.0F}) == 31);
  // 1e20 does not fit even the largest scale, and saturates.
  CHECK(f143_from_f32(1e20F, 31) == 0x7F);
}

TEST_CASE("the chosen scale is the smallest under which the largest magnitude fits") {
  // Magnitudes around every boundary where the scale changes, plus random ones.
  std::vector<float> maxima;
  for (int exponent = -149; exponent <= 127; ++exponent) {
    for (const float significand : {1.0F, 1.875F}) {
      const float boundary = std::ldexp(significand, exponent);
      if (boundary == 0.0F || std::isinf(boundary)) continue;
      for (int steps = -3; steps <= 3; ++steps) maxima.push_back(step_away(boundary, steps));
    }
  }
  std::mt19937 random(143);
  std::uniform_int_distribution<std::uint32_t> finite_bits(1, 0x7F7FFFFF);
  for (int i = 0; i < 20000; ++i) maxima.push_back(from_bits(finite_bits(random)));

  for (const float largest : maxima) {
    CAPTURE(largest);
    const int scale = pair_scale(largest);
    REQUIRE(scale == reference::f143_scale(std::array{largest}));
    REQUIRE(scale >= -32);
    REQUIRE(scale <= 31);
    // It fits (unless even 31 is too small) and one scale lower does not
    // (unless the scale is already the smallest).
    if (scale < 31) REQUIRE(std::ldexp(static_cast<double>(largest), -scale) <= 240.0);
    if (scale > -32) REQUIRE(std::ldexp(static_cast<double>(largest), 1 - scale) > 240.0);
  }
}

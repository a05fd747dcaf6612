// Named self-checks of the f143 blocked-data format.
#include <doctest/doctest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kivo_runtime/blocked_data/f143.hpp"

using namespace kivo_runtime::blocked_data;

TEST_CASE("blocked_data::tests::f143_encoding_matches_documented_rounding_examples") {
  struct Case {
    float value;
    std::int8_t scale;
    std::uint8_t expected;
  };
  const Case cases[] = {
      // Nearest, ties to the even mantissa: 7.25 and 8.5 are ties.
      {7.0F, 0, 86}, {7.25F, 0, 86}, {7.5F, 0, 87}, {7.75F, 0, 88},
      {8.0F, 0, 88}, {8.5F, 0, 88}, {9.0F, 0, 89}, {9.5F, 0, 90},
      // The subnormal steps of 2^-10, ties to even as well.
      {0x1p-11F, 0, 0x00}, {-0x1p-11F, 0, 0x00}, {1.5F * 0x1p-10F, 0, 0x02}, {-1.5F * 0x1p-10F, 0, 0x82},
      // Up into the smallest normal value, and saturation at 240.
      {0.0078124F, 0, 0x08}, {0.0078125F, 0, 0x08},
      {239.0F, 0, 0x7F}, {240.0F, 0, 0x7F}, {240.5F, 0, 0x7F}, {1e30F, 0, 0x7F},
      {std::numeric_limits<float>::infinity(), 0, 0x7F}, {-std::numeric_limits<float>::infinity(), 0, 0xFF},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0x80}, {-std::numeric_limits<float>::quiet_NaN(), 0, 0x80},
      {-0.0F, 0, 0x00}, {1.0F, 3, 0x28},
  };
  std::vector<float> block;
  std::vector<std::uint8_t> expected;
  for (const Case& c : cases) {
    CAPTURE(c.value);
    CAPTURE(static_cast<int>(c.scale));
    CHECK(static_cast<int>(f143_from_f32(c.value, c.scale)) == c.expected);
    if (c.scale == 0) {
      block.push_back(c.value);
      expected.push_back(c.expected);
    }
  }
  // A whole block gives the same bytes.
  std::vector<std::uint8_t> bytes(block.size());
  REQUIRE(f143_encode(block, 0, bytes));
  CHECK(bytes == expected);

  // And the documented values of bytes.
  CHECK(f143_to_f32(0x01, 0) == 0.0009765625F);
  CHECK(f143_to_f32(0x07, 0) == 0.0068359375F);
  CHECK(f143_to_f32(0x3F, 0) == 0.9375F);
  CHECK(f143_to_f32(0x4C, 0) == 3.0F);
  CHECK(f143_to_f32(0x77, 0) == 120.0F);
  CHECK(f143_to_f32(0xF8, 0) == -128.0F);
  CHECK(f143_to_f32(0xFF, 0) == -240.0F);
  CHECK(f143_to_f32(0x40, 3) == 8.0F);
  CHECK(f143_to_f32(0x40, -3) == 0.125F);
  CHECK(std::bit_cast<std::uint32_t>(f143_to_f32(0x80, 0)) == 0x7FC00000U);
}

TEST_CASE("blocked_data::tests::finite_f143_values_round_trip_for_every_scale") {
  std::vector<std::uint8_t> every_finite_byte;
  for (int bits = 0; bits <= 0xFF; ++bits) {
    if (bits != 0x80) every_finite_byte.push_back(static_cast<std::uint8_t>(bits));
  }
  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    CAPTURE(scale);
    std::vector<float> values(every_finite_byte.size());
    REQUIRE(f143_decode(every_finite_byte, s, values));
    std::vector<std::uint8_t> bytes(values.size());
    REQUIRE(f143_encode(values, s, bytes));
    CHECK(bytes == every_finite_byte);
    for (const std::uint8_t byte : every_finite_byte) {
      CAPTURE(static_cast<int>(byte));
      const float value = f143_to_f32(byte, s);
      REQUIRE(std::isfinite(value));
      REQUIRE(f143_from_f32(value, s) == byte);
    }
  }
}

TEST_CASE("blocked_data::tests::negative_underflow_encodes_zero_instead_of_nanoo") {
  // Negative values whose magnitude rounds to zero, at scale 0 and at every
  // scale, must give +0 (0x00): 0x80 would read back as NaN.
  CHECK(f143_from_f32(-0.0001F, 0) == 0x00);
  CHECK(f143_from_f32(-0x1p-11F, 0) == 0x00);
  CHECK(f143_from_f32(-0.0F, 0) == 0x00);
  CHECK(f143_from_f32(-std::numeric_limits<float>::denorm_min(), 0) == 0x00);
  // Just past the tie, the value rounds to the smallest negative step.
  CHECK(f143_from_f32(-0x1.000002p-11F, 0) == 0x81);

  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    CAPTURE(scale);
    const float tie = std::ldexp(-1.0F, scale - 11);
    const std::array<float, 4> underflowing{tie, tie / 4, -0.0F, -std::numeric_limits<float>::denorm_min()};
    std::array<std::uint8_t, 4> bytes{0xA5, 0xA5, 0xA5, 0xA5};
    REQUIRE(f143_encode(underflowing, s, bytes));
    CHECK(bytes == std::array<std::uint8_t, 4>{0, 0, 0, 0});
    for (const float value : underflowing) CHECK(f143_from_f32(value, s) == 0x00);
    // Zero decodes as +0 and the smallest negative step keeps its sign.
    CHECK(std::bit_cast<std::uint32_t>(f143_to_f32(0x00, s)) == 0U);
    CHECK(f143_from_f32(f143_to_f32(0x81, s), s) == 0x81);
  }
  // Encoding at scale -128 multiplies by 2^128, which is no f32: zero still
  // gives 0x00 instead of 0 * infinity = NaN.
  CHECK(f143_from_f32(0.0F, -128) == 0x00);
  CHECK(f143_from_f32(-0.0F, -128) == 0x00);
}

TEST_CASE("blocked_data::tests::selected_scale_uses_the_available_normal_range") {
  struct Case {
    float value;
    int scale;
  };
  // Pairs (v, -v): the largest magnitude scales into (120, 240].
  const Case pairs[] = {{0.001F, -17}, {0.1F, -11}, {1.0F, -7}, {100.0F, -1}, {10000.0F, 6},
                        {240.0F, 0},   {120.0F, -1}, {3.0F, -6},
                        // One ulp above 1.875 * 2^n needs the next scale up.
                        {0x1.e00002p+0F, -6}, {0x1.e00002p+11F, 5}};
  for (const Case& c : pairs) {
    CAPTURE(c.value);
    const std::int8_t scale = f143_scale(std::array{c.value, -c.value});
    CHECK(scale == c.scale);
    const double scaled = std::ldexp(static_cast<double>(c.value), -scale);
    CHECK(scaled > 120.0);
    CHECK(scaled <= 240.0);
  }
  const float not_a_number = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  CHECK(f143_scale(std::array{0.0F, 0.0F}) == 0);
  CHECK(f143_scale(std::array{not_a_number, 3.0F}) == -6);
  CHECK(f143_scale(std::array{infinity, not_a_number}) == 0);
  // The clamps: too small a block still gets -32, too large one 31, and
  // then its largest value saturates.
  CHECK(f143_scale(std::array{1e-20F, 0.0F}) == -32);
  CHECK(f143_scale(std::array{1e20F, 1.0F}) == 31);
  CHECK(f143_from_f32(1e20F, 31) == 0x7F);
  // Any number of values, not only pairs.
  std::vector<float> block(1000, 0.5F);
  block[777] = -1000.0F;
  CHECK(f143_scale(block) == 3);
}

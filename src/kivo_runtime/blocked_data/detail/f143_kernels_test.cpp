// The block operations against the single-value ones and the step-by-step
// reference, on every instruction set of the kernels that this machine runs.
#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"

#include <doctest/doctest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_runtime/blocked_data/f143_reference.hpp"

using namespace kivo_runtime::blocked_data;

namespace {

// Results are compared through their bits because == calls a NaN unequal to itself and -0.0 equal
// to +0.0, so a wrong NaN pattern or a lost sign of zero could not be judged correctly.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Forces the kernels onto one instruction set while alive.
class ForcedTarget {
 public:
  // The override is global to the process, so it also steers the dispatch inside f143_encode,
  // f143_decode and f143_scale, which take no target argument.
  explicit ForcedTarget(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }
  // Zero lifts the override instead of bringing back an earlier one, so these objects must not be
  // nested: the inner one would end the outer one's effect.
  ~ForcedTarget() { hwy::SetSupportedTargetsForTest(0); }
  // A copy's destructor would lift the override while the first object still relies on it.
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;
};

// Runs `check` once on every instruction set of the kernels this machine
// can run.
template <class Check>
void on_every_kernel_target(Check check) {
  // Taken before any target is forced, since an active override would narrow this list.
  const std::vector<std::int64_t> targets = detail::supported_kernel_targets();
  // With an empty list the loop would not run and the calling test would pass without checking
  // anything.
  REQUIRE_FALSE(targets.empty());
  for (const std::int64_t target : targets) {
    // Lives for one iteration, so the override is lifted before the next target is set, and also
    // when a failed REQUIRE leaves `check` by exception.
    const ForcedTarget forced(target);
    const std::string name = hwy::TargetName(target);
    INFO("instruction set ", name);
    check();
  }
}

// The output has one byte per value, as f143_encode demands, and starts as 0xA5 so that a byte the
// kernel skips shows up as a mismatch unless 0xA5 happens to be the right code.
std::vector<std::uint8_t> encode_with_kernels(const std::vector<float>& values, std::int8_t scale) {
  std::vector<std::uint8_t> bytes(values.size(), 0xA5);
  const kivo::Result<void> encoded = f143_encode(values, scale, bytes);
  REQUIRE_MESSAGE(encoded, encoded.error().message);
  return bytes;
}

// Floats that probe every decision of the encoder under `scale`: the f143
// values and the midpoints between them, scaled, with their neighbours a few
// ulps away, both signs; the special classes; and random bit patterns.
std::vector<float> encoding_probes(std::int8_t scale, std::mt19937& random) {
  std::vector<double> points;  // magnitudes before scaling
  for (int bits = 0; bits <= 0x7F; ++bits) {
    const double value = f143_to_f32(static_cast<std::uint8_t>(bits), 0);
    // The spacing below 240 is 16, so 256 stands in as the successor that 0x7F lacks. Magnitudes
    // from 240 up must all give 0x7F, so 248 checks that nothing rounds past the last code.
    const double next = bits < 0x7F ? f143_to_f32(static_cast<std::uint8_t>(bits + 1), 0) : 256.0;
    points.push_back(value);
    points.push_back((value + next) / 2);  // beyond 240, the midpoint 248 too
  }
  std::vector<float> probes;
  for (const double point : points) {
    const auto scaled = static_cast<float>(std::ldexp(point, scale));  // exact where finite
    // Large scales push points out of the f32 range: under scale 127 the point 2 becomes 2^128.
    // Infinity itself is among the special patterns below.
    if (std::isinf(scaled)) continue;
    for (int steps = -3; steps <= 3; ++steps) {
      // Neighbouring non-negative floats have consecutive bit patterns, so adding to the bits
      // moves by ulps. The 64-bit type lets 0 - 3 go negative and be dropped below, where 32
      // unsigned bits would wrap round.
      const std::int64_t bits = static_cast<std::int64_t>(bits_of(scaled)) + steps;
      // Infinity, 0x7F800000, is kept as the upper neighbour of the largest finite float; patterns
      // above it would be NaNs.
      if (bits < 0 || bits > 0x7F800000) continue;
      const float probe = from_bits(static_cast<std::uint32_t>(bits));
      probes.push_back(probe);
      probes.push_back(-probe);
    }
  }
  // Zeros, infinities, NaNs of both signs with various payloads, the largest finite magnitudes,
  // and subnormals next to zero and next to the smallest normal number.
  for (const std::uint32_t special :
       {0x00000000U, 0x80000000U, 0x7F800000U, 0xFF800000U, 0x7FC00000U, 0xFFC00000U, 0x7F800001U,
        0xFFFFFFFFU, 0x7FBFFFFFU, 0x7F7FFFFFU, 0xFF7FFFFFU, 0x00000001U, 0x80000001U, 0x00800000U,
        0x807FFFFFU, 0x00400000U}) {
    probes.push_back(from_bits(special));
  }
  std::uniform_int_distribution<std::uint32_t> any_bits;
  for (int i = 0; i < 2000; ++i) probes.push_back(from_bits(any_bits(random)));
  return probes;
}

}  // namespace

TEST_CASE("the exact encoder agrees with the step-by-step reference near every rounding boundary") {
  // Fixed seeds keep the probes the same from run to run, so a failure can be repeated.
  std::mt19937 random(1);
  // The counter is an int because an std::int8_t could never exceed 127 and the loop would not
  // end.
  for (int scale = -128; scale <= 127; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    for (const float value : encoding_probes(s, random)) {
      // The plain comparison keeps the assertion machinery out of the matching case; on a mismatch
      // the REQUIRE repeats it to report the scale and the input bits.
      if (f143_from_f32(value, s) != reference::f143_from_f32(value, s)) {
        CAPTURE(scale);
        CAPTURE(bits_of(value));
        REQUIRE(static_cast<int>(f143_from_f32(value, s)) == reference::f143_from_f32(value, s));
      }
    }
  }
}

TEST_CASE("block encoding gives the single-value bytes on every instruction set") {
  std::mt19937 random(2);
  std::vector<std::vector<float>> probes;
  for (int scale = -128; scale <= 127; ++scale) {
    // Built once, outside the per-target loop, so that each instruction set gets identical inputs
    // although the generator advances. Scale s is stored at index s + 128: -128 at 0, 127 at 255.
    probes.push_back(encoding_probes(static_cast<std::int8_t>(scale), random));
  }
  // A larger random sample under the scales that blocks actually get.
  std::uniform_int_distribution<std::uint32_t> any_bits;
  std::vector<float> sample(1 << 14);
  for (float& value : sample) value = from_bits(any_bits(random));

  on_every_kernel_target([&] {
    for (int scale = -128; scale <= 127; ++scale) {
      const auto s = static_cast<std::int8_t>(scale);
      const std::vector<float>& values = probes[static_cast<std::size_t>(scale + 128)];
      const std::vector<std::uint8_t> bytes = encode_with_kernels(values, s);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // The single-value encoder is the yardstick here, itself held to the reference by the test
        // above; the random sample below is compared with the reference directly.
        if (bytes[i] != f143_from_f32(values[i], s)) {
          CAPTURE(scale);
          CAPTURE(bits_of(values[i]));
          REQUIRE(static_cast<int>(bytes[i]) == f143_from_f32(values[i], s));
        }
      }
    }
    // These bounds repeat F143_MIN_SCALE and F143_MAX_SCALE as literals and have to follow them if
    // they change.
    for (int scale = -32; scale <= 31; ++scale) {
      const auto s = static_cast<std::int8_t>(scale);
      const std::vector<std::uint8_t> bytes = encode_with_kernels(sample, s);
      for (std::size_t i = 0; i < sample.size(); ++i) {
        if (bytes[i] != reference::f143_from_f32(sample[i], s)) {
          CAPTURE(scale);
          CAPTURE(bits_of(sample[i]));
          REQUIRE(static_cast<int>(bytes[i]) == reference::f143_from_f32(sample[i], s));
        }
      }
    }
  });
}

TEST_CASE("block decoding gives the single-value floats bit for bit on every instruction set") {
  // All 256 bytes under all 256 scales are the whole input space of the decoder, so no random
  // sampling is needed.
  std::vector<std::uint8_t> every_byte(256);
  for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<std::uint8_t>(i);

  on_every_kernel_target([&] {
    for (int scale = -128; scale <= 127; ++scale) {
      const auto s = static_cast<std::int8_t>(scale);
      std::vector<float> values(every_byte.size());
      const kivo::Result<void> decoded = f143_decode(every_byte, s, values);
      REQUIRE(decoded);
      for (std::size_t i = 0; i < every_byte.size(); ++i) {
        CAPTURE(scale);
        CAPTURE(i);
        // This includes the NaN pattern of byte 0x80 and the infinities at high scales: 240 *
        // 2^120 is still finite, 240 * 2^121 is not.
        REQUIRE(bits_of(values[i]) == bits_of(f143_to_f32(every_byte[i], s)));
        REQUIRE(bits_of(values[i]) == bits_of(reference::f143_to_f32(every_byte[i], s)));
      }
    }
  });
}

TEST_CASE("blocks of every length and alignment are converted whole and nothing beyond") {
  // Lengths around the vector widths, starting at every offset within a
  // vector, inside a buffer whose guard elements must stay untouched.
  constexpr std::size_t GUARD = 64;
  // With 16 float lanes, 70 values make four whole vectors and a tail of 6. The buffer holds 70 +
  // 2 * 64 = 198 elements, so even at offset 16 the window ends at 150 and leaves 48 guard
  // elements behind it.
  constexpr std::size_t LONGEST = 70;
  std::vector<float> source(LONGEST + 2 * GUARD);
  std::mt19937 random(3);
  // Under scale -1 values are doubled before rounding, so those beyond about 120 saturate and the
  // rest do not; both paths are met in one block.
  std::uniform_real_distribution<float> spread(-300.0F, 300.0F);
  for (float& value : source) value = spread(random);
  std::vector<std::uint8_t> byte_source(source.size());
  // 37 is odd, so i * 37 modulo 256 repeats only after 256 steps and the 198 bytes all differ; a
  // result written to the wrong lane therefore shows.
  for (std::size_t i = 0; i < byte_source.size(); ++i) byte_source[i] = static_cast<std::uint8_t>(i * 37);

  on_every_kernel_target([&] {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      for (std::size_t length = 0; length <= LONGEST; ++length) {
        CAPTURE(offset);
        CAPTURE(length);
        const std::span<const float> values(source.data() + GUARD + offset, length);
        // As large as the source, so index i means the same element in both and the loop below can
        // check the guards along with the window.
        std::vector<std::uint8_t> bytes(source.size(), 0xA5);
        REQUIRE(f143_encode(values, -1, std::span(bytes).subspan(GUARD + offset, length)));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const bool inside = i >= GUARD + offset && i < GUARD + offset + length;
          REQUIRE(bytes[i] == (inside ? f143_from_f32(source[i], -1) : 0xA5));
        }

        const std::span<const std::uint8_t> encoded(byte_source.data() + GUARD + offset, length);
        // Under scale 2 no byte decodes to 42: that needs 10.5 before scaling, which lies between
        // the neighbours 10 and 11. An element left unwritten inside the window is thus caught.
        std::vector<float> decoded(source.size(), 42.0F);
        REQUIRE(f143_decode(encoded, 2, std::span(decoded).subspan(GUARD + offset, length)));
        for (std::size_t i = 0; i < decoded.size(); ++i) {
          const bool inside = i >= GUARD + offset && i < GUARD + offset + length;
          REQUIRE(bits_of(decoded[i]) == bits_of(inside ? f143_to_f32(byte_source[i], 2) : 42.0F));
        }

        // The largest magnitude may sit in any lane and in the partial tail.
        std::vector<float> block(values.begin(), values.end());
        for (std::size_t peak = 0; peak < length; ++peak) {
          std::vector<float> with_peak = block;
          // 5000 / 2^5 = 156.25 fits below 240 while 5000 / 2^4 = 312.5 does not, hence scale 5.
          // The other values stay within 300 and would give at most 1, so overlooking the peak
          // changes the result. The alternating sign checks that only the magnitude counts.
          with_peak[peak] = peak % 2 == 0 ? -5000.0F : 5000.0F;
          REQUIRE(f143_scale(with_peak) == 5);
        }
        REQUIRE(f143_scale(block) == reference::f143_scale(block));
      }
    }
  });
}

TEST_CASE("block scales agree with the reference on blocks with special values") {
  std::mt19937 random(4);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  // The range runs past both ends of f32, so some values round to zero and others become infinite,
  // and it also drives scales to their bounds of -32 and 31.
  std::uniform_int_distribution<int> exponent(-160, 140);
  std::uniform_int_distribution<int> kind(0, 9);
  // Zero is included, as an empty block must give scale 0.
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::vector<std::vector<float>> blocks;
  for (int i = 0; i < 3000; ++i) {
    std::vector<float> block(length(random));
    for (float& value : block) {
      switch (kind(random)) {
        case 0: value = std::numeric_limits<float>::infinity(); break;
        case 1: value = -std::numeric_limits<float>::quiet_NaN(); break;
        case 2: value = -0.0F; break;
        case 3: value = from_bits(any_bits(random)); break;
        // 1.9 lies just above 240 / 128 = 1.875, where the scale steps up: 1.9 * 2^7 = 243.2 is
        // too large, so 1.9 needs -6 and not -7. Kinds 4 to 9 come here, six values in ten on
        // average.
        default: value = static_cast<float>(std::ldexp(1.9, exponent(random))); break;
      }
    }
    blocks.push_back(std::move(block));
  }
  on_every_kernel_target([&] {
    for (const std::vector<float>& block : blocks) {
      REQUIRE(f143_scale(block) == reference::f143_scale(block));
    }
  });
}

TEST_CASE("block operations refuse spans that differ in length or overlap, writing nothing") {
  std::vector<float> values{1.0F, 2.0F, 3.0F};
  std::vector<std::uint8_t> bytes(2, 0xA5);

  const kivo::Result<void> encoded = f143_encode(values, 0, bytes);
  REQUIRE_FALSE(encoded);
  CHECK(encoded.error().message == "f143 encoding needs one byte per value: 3 values, 2 bytes");
  // The lengths are checked before the kernel runs, so the fill bytes must still be there.
  CHECK(bytes == std::vector<std::uint8_t>{0xA5, 0xA5});

  const kivo::Result<void> decoded = f143_decode(bytes, 0, values);
  REQUIRE_FALSE(decoded);
  CHECK(decoded.error().message == "f143 decoding needs one value per byte: 2 bytes, 3 values");
  CHECK(values == std::vector<float>{1.0F, 2.0F, 3.0F});

  // Bytes written over the floats they are encoded from.
  std::array<float, 8> shared{};
  // Both spans have 8 elements, so the length check passes and the overlap check is reached. The
  // output covers bytes 4 to 11 of the 32 input bytes: the ranges overlap without starting at the
  // same address.
  const std::span<std::uint8_t> over_values(reinterpret_cast<std::uint8_t*>(shared.data()) + 4, 8);
  const kivo::Result<void> encoded_over = f143_encode(shared, 0, over_values);
  REQUIRE_FALSE(encoded_over);
  CHECK(encoded_over.error().message == "f143 encoding output overlaps its input");

  std::array<std::uint8_t, 64> buffer{};
  const std::span<float> floats_over(reinterpret_cast<float*>(buffer.data()), 8);
  // The input is bytes 28 to 35 and the output bytes 0 to 31, so only the last float is shared.
  const kivo::Result<void> decoded_over = f143_decode(std::span(buffer).subspan(28, 8), 0, floats_over);
  REQUIRE_FALSE(decoded_over);
  CHECK(decoded_over.error().message == "f143 decoding output overlaps its input");

  // Adjacent spans do not overlap, and empty spans are fine.
  const std::span<float> first_half(reinterpret_cast<float*>(buffer.data()), 8);
  // The output ends just before byte 32, where the input begins; an overlap test with <= in place
  // of < would refuse this.
  CHECK(f143_decode(std::span(buffer).subspan(32, 8), 0, first_half));
  // Default spans have no storage behind them; with a count of 0 the kernels return before any
  // load or store.
  CHECK(f143_encode({}, 0, {}));
  CHECK(f143_decode({}, 0, {}));
}

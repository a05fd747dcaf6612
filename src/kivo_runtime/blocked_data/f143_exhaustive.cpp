// Compares the f143 encoders on every one of the 2^32 f32 bit patterns: the
// block kernels, on every instruction set compiled in that this machine
// runs, and the exact single-value encoder against the step-by-step
// reference. Takes minutes, so it is not part of the test suite; run it by
// hand after changing the encoder:
//
//   build/default/src/kivo_runtime/blocked_data/kivo-f143-exhaustive [scale...]
//
// Scales default to 0. Exits non-zero and prints the first differences when
// any pattern disagrees.
#include <hwy/targets.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "kivo_runtime/blocked_data/detail/f143_kernels.hpp"
#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_runtime/blocked_data/f143_reference.hpp"

namespace blocked_data = kivo_runtime::blocked_data;

namespace {

// Returns, for each of `targets` in turn, the number of bit patterns on
// which the block kernels or the single-value encoder disagree with the
// reference under `scale`. The reference, the slow part, runs once per
// pattern whatever the number of instruction sets.
std::vector<std::uint64_t> compare_every_pattern(std::int8_t scale, const std::vector<std::int64_t>& targets) {
  constexpr std::uint64_t CHUNK = std::uint64_t{1} << 20;
  std::vector<float> values(CHUNK);
  std::vector<std::uint8_t> expected(CHUNK);
  std::vector<std::uint8_t> bytes(CHUNK);
  std::vector<std::uint64_t> differences(targets.size(), 0);
  for (std::uint64_t start = 0; start < (std::uint64_t{1} << 32); start += CHUNK) {
    for (std::uint64_t i = 0; i < CHUNK; ++i) {
      values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
      expected[i] = blocked_data::reference::f143_from_f32(values[i], scale);
    }
    for (std::size_t t = 0; t < targets.size(); ++t) {
      hwy::SetSupportedTargetsForTest(targets[t]);
      if (!blocked_data::f143_encode(values, scale, bytes)) {
        differences[t] += CHUNK;
        continue;
      }
      for (std::uint64_t i = 0; i < CHUNK; ++i) {
        const std::uint8_t single = blocked_data::f143_from_f32(values[i], scale);
        if (bytes[i] == expected[i] && single == expected[i]) continue;
        if (++differences[t] <= 10) {
          std::printf("%s, scale %d, bits 0x%08x: reference 0x%02x, single 0x%02x, block 0x%02x\n",
                      hwy::TargetName(targets[t]), scale, static_cast<unsigned>(start + i), expected[i], single,
                      bytes[i]);
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
  return differences;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int8_t> scales;
  for (int i = 1; i < argc; ++i) {
    const std::string_view text(argv[i]);
    int scale = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    if (error != std::errc{} || end != text.data() + text.size() || scale < -128 || scale > 127) {
      std::fprintf(stderr, "not a scale from -128 to 127: %s\n", argv[i]);
      return 2;
    }
    scales.push_back(static_cast<std::int8_t>(scale));
  }
  if (scales.empty()) scales.push_back(0);

  const std::vector<std::int64_t> targets = blocked_data::detail::supported_kernel_targets();
  std::uint64_t total = 0;
  for (const std::int8_t scale : scales) {
    const std::vector<std::uint64_t> differences = compare_every_pattern(scale, targets);
    for (std::size_t t = 0; t < targets.size(); ++t) {
      std::printf("%s, scale %d: %llu of 4294967296 patterns differ\n", hwy::TargetName(targets[t]), scale,
                  static_cast<unsigned long long>(differences[t]));
      total += differences[t];
    }
    std::fflush(stdout);
  }
  return total == 0 ? 0 : 1;
}

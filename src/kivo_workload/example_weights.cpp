/*
 * Computes each weight from the seed and its own index alone, so no weight depends on another.
 */
#include "kivo_workload/example_weights.hpp"

#include <cmath>

#include "kivo_workload/seeded_mix.hpp"

namespace kivo_workload {

std::vector<float> example_weights(std::size_t count, std::uint64_t seed) {
  // Keys the weights' draws apart from the program generator's.
  constexpr std::uint64_t WEIGHTS = 0x77656967687473ULL;
  std::vector<float> weights(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t draw = detail::draw(seed, {WEIGHTS, i});
    // The top 24 bits convert to float exactly; zero gives -0.5.
    const auto mantissa = static_cast<float>(draw >> 40U) / static_cast<float>(1U << 24U) - 0.5F;
    // Bits 20 to 22, disjoint from the mantissa's, give -6 to 1.
    const int exponent = static_cast<int>((draw >> 20U) % 8U) - 6;
    weights[i] = std::ldexp(mantissa, exponent);
  }
  return weights;
}

}  // namespace kivo_workload

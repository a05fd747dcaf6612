// Seeded random choices for the tests that hold one implementation to
// another on many generated inputs: a fixed seed gives the same inputs on
// every run, so a failure names a round that can be replayed.
#pragma once

#include <cstdint>
#include <random>

namespace kivo_testing {

/// Picks numbers below a bound from a fixed seed.
class RandomPicks {
 public:
  explicit RandomPicks(std::uint32_t seed) : random_(seed) {}

  /// A number from 0 to `bound` - 1; `bound` must not be 0.
  std::uint32_t operator()(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

}  // namespace kivo_testing

// The one source of randomness of the example generators: a splitmix64 mix of
// a seed and a few keys, so every draw is a pure function of its inputs and
// the same on every machine and standard library.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kivo_workload::detail {

/// Returns the splitmix64 finaliser of `value`.
[[nodiscard]] constexpr std::uint64_t splitmix64(std::uint64_t value) noexcept {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

/// Returns a 64-bit draw determined by `seed` and `keys`, in order.
[[nodiscard]] constexpr std::uint64_t draw(std::uint64_t seed, std::initializer_list<std::uint64_t> keys) noexcept {
  std::uint64_t state = splitmix64(seed);
  for (const std::uint64_t key : keys) state = splitmix64(state ^ key);
  return state;
}

}  // namespace kivo_workload::detail

// Example weights for the blocked-data commands: seeded values spread over a
// few orders of magnitude, the way trained weights spread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo_workload {

/// Returns `count` weights chosen by `seed`: each a mantissa in [-0.5, 0.5)
/// scaled by 2^-6 .. 2^1. The same count and seed give the same weights on
/// every machine.
[[nodiscard]] std::vector<float> example_weights(std::size_t count, std::uint64_t seed);

}  // namespace kivo_workload

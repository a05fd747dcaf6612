/*
 * Checks the generator's repeatability, seed dependence, prefix stability, value range, spread and
 * empty result.
 */
#include "kivo_workload/example_weights.hpp"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <set>

TEST_CASE("example weights are seeded and spread over several binades") {
  const auto weights = kivo_workload::example_weights(4096, 7);
  REQUIRE(weights.size() == 4096);
  CHECK(weights == kivo_workload::example_weights(4096, 7));
  CHECK(weights != kivo_workload::example_weights(4096, 8));
  // A prefix does not depend on how many follow.
  CHECK(std::equal(weights.begin(), weights.begin() + 100, kivo_workload::example_weights(100, 7).begin()));
  std::set<int> binades;
  bool negative = false;
  for (const float weight : weights) {
    // The bound is inclusive because mantissa -0.5 with exponent 1 gives exactly -1.
    CHECK(std::abs(weight) <= 1.0F);
    negative = negative || weight < 0;
    // Zero is left out because ilogb returns a special value for it, which would count as an extra
    // binade.
    if (weight != 0) binades.insert(std::ilogb(weight));
  }
  CHECK(negative);
  // Exponents 2^-6 .. 2^1 on mantissas below 1/2: at least eight binades.
  CHECK(binades.size() >= 8);
  CHECK(kivo_workload::example_weights(0, 1).empty());
}

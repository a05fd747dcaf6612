#include "kivo_report/summaries.hpp"

#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

TEST_CASE("spread and largest") {
  CHECK(kivo_report::spread({5, 1, 4, 2}) == kivo_report::Spread{1, 2, 5});
  CHECK(kivo_report::spread({}) == kivo_report::Spread{});
  const std::vector<std::uint64_t> values = {3, 9, 9, 1};
  CHECK(kivo_report::largest(values, 3) == std::vector<std::size_t>{1, 2, 0});
  CHECK(kivo_report::largest(values, 10).size() == 4);
}

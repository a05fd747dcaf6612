/*
 * Runs small jobs through run_per_tile and checks that each result sits at its tile's index, that
 * progress counts up without gaps, and that a throwing tile leaves its neighbours' results intact.
 */
#include "kivo_io/parallel.hpp"

#include <doctest/doctest.h>

#include <atomic>
#include <stdexcept>

TEST_CASE("per-tile work lands by tile index whatever the number of threads") {
  for (const unsigned jobs : {1U, 2U, 5U}) {
    CAPTURE(jobs);
    std::atomic<std::size_t> calls{0};
    // A plain variable is enough here because progress calls run under a lock, while `calls` is
    // atomic because the work itself runs concurrently. Both can be read afterwards, as the helper
    // threads are joined before run_per_tile returns.
    std::size_t last_done = 0;
    const kivo_io::RunOptions options{jobs, [&](std::size_t done, std::size_t total) {
                                          CHECK(done == last_done + 1);
                                          CHECK(total == 100);
                                          last_done = done;
                                        }};
    const auto results = kivo_io::run_per_tile<std::size_t>(100, options, [&](std::size_t tile) -> kivo::Result<std::size_t> {
      ++calls;
      return tile * tile;
    });
    REQUIRE(results.size() == 100);
    for (std::size_t tile = 0; tile < results.size(); ++tile) CHECK(*results[tile] == tile * tile);
    CHECK(calls == 100);
    CHECK(last_done == 100);
  }
}

TEST_CASE("an exception escaping one tile's work becomes that tile's error") {
  const auto results = kivo_io::run_per_tile<int>(3, {2, {}}, [](std::size_t tile) -> kivo::Result<int> {
    if (tile == 1) throw std::runtime_error("boom");
    return 7;
  });
  CHECK(*results[0] == 7);
  REQUIRE_FALSE(results[1]);
  CHECK(results[1].error().message == "unexpected failure: boom");
  CHECK(*results[2] == 7);
}

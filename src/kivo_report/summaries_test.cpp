#include "kivo_report/summaries.hpp"
#include "support/profile_samples.hpp"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

using kivo_package::ProfileReport;
using kivo_package::TileProfile;
using kivo_testing::profile_sample;

TEST_CASE("spread and largest") {
  CHECK(kivo_report::spread({5, 1, 4, 2}) == kivo_report::Spread{1, 2, 5});
  CHECK(kivo_report::spread({}) == kivo_report::Spread{});
  const std::vector<std::uint64_t> values = {3, 9, 9, 1};
  CHECK(kivo_report::largest(values, 3) == std::vector<std::size_t>{1, 2, 0});
  CHECK(kivo_report::largest(values, 10).size() == 4);
}

TEST_CASE("step statistics group one step across tiles, slowest first") {
  ProfileReport report{1, {}};
  for (std::uint32_t tile = 0; tile < 100; ++tile) {
    report.tiles.push_back(TileProfile{tile, {profile_sample(4, "gemm", 0, 100 + tile), profile_sample(5, "add", 0, 10)}});
  }
  const std::string table = kivo_report::summarize_steps(kivo_records::report_columns(report), 1);
  INFO(table);
  // Phase 4 takes the most cycles: 100 tiles, 100 to 199 cycles; the 99th
  // percentile by nearest rank is the 99th smallest, 198.
  CHECK(table.find("     4     0 Compute         gemm") != std::string::npos);
  CHECK(table.find("  100       100       149       198  99 (199), 98 (198), 97 (197)") != std::string::npos);
  CHECK(table.find("add") == std::string::npos);
}

TEST_CASE("step statistics count a tile with several samples of one step once") {
  // At step granularity a tile has a sample per call of the phase: tile 64
  // three, tile 640 two, tile 2 one.
  const ProfileReport report{1,
                             {TileProfile{64, {profile_sample(1, "gemm", 0, 3964), profile_sample(1, "gemm", 0, 100),
                                               profile_sample(1, "gemm", 0, 50)}},
                              TileProfile{640, {profile_sample(1, "gemm", 0, 3888), profile_sample(1, "gemm", 0, 3880)}},
                              TileProfile{2, {profile_sample(1, "gemm", 0, 10)}}}};
  const std::string table = kivo_report::summarize_steps(kivo_records::report_columns(report), 5);
  INFO(table);
  // Three tiles, the statistics over all six samples, each tile listed once
  // with its slowest sample.
  CHECK(table.find("gemm                                               3        10       100      3964  "
                   "64 (3964), 640 (3888), 2 (10)\n") != std::string::npos);
}

TEST_CASE("step statistics name a step by the name its tiles share, or else by its most common name") {
  struct Case {
    const char* names[3];
    std::string name;
    std::size_t other_names;
  };
  const Case cases[] = {
      // Names that differ only in numbers share one, with "*" where they differ.
      {{"GEMM block (0, 3) inner block 0", "GEMM block (5, 11) inner block 0", "GEMM block (0, 12) inner block 0"},
       "GEMM block (*, *) inner block 0", 0},
      {{"norm 7", "norm 8", "norm 7"}, "norm *", 0},
      // Names that differ in anything else: the most common, the first in
      // byte order among equals.
      {{"gemm b", "gemm a", "gemm a"}, "gemm a", 1},
      {{"add 1", "sub 1", "sub 2"}, "add 1", 2},
      {{"block 1", "block 1a", "block 2"}, "block 1", 2},
      {{"same", "same", "same"}, "same", 0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    ProfileReport report{1, {}};
    for (std::uint32_t tile = 0; tile < 3; ++tile) {
      report.tiles.push_back(TileProfile{tile, {profile_sample(1, c.names[tile], 0, 10 * (tile + 1))}});
    }
    auto columns = kivo_records::report_columns(report);
    // A file may hold a step that no sample measures: it makes no step.
    columns.steps.push_back({0, 9, 0, 0, kivo_package::ProfileStepKind::Idle, 0, 0});
    const auto statistics = kivo_report::step_statistics(columns);
    REQUIRE(statistics.size() == 1);
    CHECK(statistics[0].name == c.name);
    CHECK(statistics[0].other_names == c.other_names);
    CHECK(statistics[0].tiles == 3);
  }
}

TEST_CASE("a report summary spans each tile's samples across counter wraps, from either form") {
  // Tile 7 starts just before its counter wraps: its span is 300 cycles, not 2^32 - 300.
  const auto late = profile_sample(1, "gemm", 0xFFFFFF00U, 0xFFFFFF64U);
  const auto wrapped = profile_sample(2, "add", 0xFFFFFF64U, 0x2CU);
  const ProfileReport report{1'850'000'000,
                             {TileProfile{7, {late, wrapped}}, TileProfile{3, {profile_sample(1, "gemm", 50, 60)}},
                              TileProfile{9, {}}}};
  const std::string summary = kivo_report::summarize_report(report);
  CHECK(summary ==
        "tiles             3\n"
        "samples           3\n"
        "cycles per tile   min 0 / median 10 / max 300 at 1850000000 Hz\n"
        "slowest tiles     physical tile 7 (300 cycles), physical tile 3 (10 cycles), physical tile 9 (0 cycles)\n");
  CHECK(kivo_report::summarize_report(kivo_records::report_columns(report)) == summary);
}

TEST_CASE("the layout summary counts the host result as the layer sizes each tile's samples") {
  kivo_runtime::ProfileLayout layout;
  layout.output_offset = 16;
  // Start/end pairs: 8 bytes per step; boundary samples: 4 per step and one more.
  layout.tiles = {kivo_runtime::ProfileTileLayout{0, 0, std::vector<kivo_package::ProfileStep>(3), false},
                  kivo_runtime::ProfileTileLayout{1, 24, std::vector<kivo_package::ProfileStep>(5), true}};
  CHECK(kivo_report::summarize_layout(layout).find("host result       64 bytes of cycle samples\n") !=
        std::string::npos);
}

TEST_CASE("the tiles with the highest peak are named by their logical number") {
  using kivo_package::memory_profile::MemoryRegion;
  using kivo_package::memory_profile::TileMemory;
  kivo_package::memory_profile::MemoryProfile profile;
  // Two regions of tile 7 live at once; tile 3's two never overlap.
  profile.tiles = {
      TileMemory{3, 0, {MemoryRegion{0, 100, "home", "a", {}, 0, 2}, MemoryRegion{100, 100, "home", "b", {}, 2, 4}}},
      TileMemory{7, 1, {MemoryRegion{0, 60, "home", "a", {}, 0, 4}, MemoryRegion{60, 60, "home", "b", {}, 1, 3}}}};
  CHECK(kivo_report::highest_peak_tiles(profile, 5, "bytes") == "tile 7 (120 bytes), tile 3 (100 bytes)");
  CHECK(kivo_report::highest_peak_tiles(profile, 1, "bytes at peak") == "tile 7 (120 bytes at peak)");
  CHECK(kivo_report::highest_peak_tiles({}, 3, "bytes") == "none");
}

#include "kivo_report/summaries.hpp"
#include "support/profile_samples.hpp"

#include <doctest/doctest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using kivo_package::ProfileReport;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;
using kivo_testing::profile_sample;

TEST_CASE("spread and largest") {
  CHECK(kivo_report::spread({5, 1, 4, 2}) == kivo_report::Spread{1, 2, 5});
  CHECK(kivo_report::spread({}) == kivo_report::Spread{});
  const std::vector<std::uint64_t> values = {3, 9, 9, 1};
  CHECK(kivo_report::largest(values, 3) == std::vector<std::size_t>{1, 2, 0});
  CHECK(kivo_report::largest(values, 10).size() == 4);
}

TEST_CASE("the step summary shows the top steps, then the top kernels across phases") {
  ProfileReport report{1, {}};
  for (std::uint32_t tile = 0; tile < 100; ++tile) {
    report.tiles.push_back(TileProfile{tile, {profile_sample(4, "gemm", 0, 100 + tile),
                                              profile_sample(5, "exchange 5", 0, 10, ProfileStepKind::Exchange)}});
  }
  const auto columns = kivo_records::report_columns(report);
  const std::string table = kivo_report::summarize_steps(columns, 1);
  // Phase 4 takes the most cycles: 100 tiles, 100 to 199 cycles; the 99th
  // percentile by nearest rank is the 99th smallest, 198. Its kernel,
  // add_f16, runs in no other phase.
  CHECK(table ==
        "phase  epoch  kind     step  kernel   tiles  min  median  p99  slowest tiles (physical)\n"
        "    4      0  Compute  gemm  add_f16    100  100     149  198  99 (199), 98 (198), 97 (197)\n"
        "\n"
        "kernels across phases\n"
        "kind     kernel, or step without one  samples  tiles  total  min  median  p99  slowest sample (physical tile)\n"
        "Compute  add_f16                          100    100  14950  100     149  198  99 in phase 4 epoch 0 (199)\n");
  // The exchange has no kernel; across phases it goes by its name masked.
  // All its samples take 10 cycles: the slowest named is one of 100 equals.
  const std::string both = kivo_report::summarize_steps(columns, 2);
  INFO(both);
  CHECK(both.find("    5      0  Exchange  exchange 5  -          100   10      10   10  0 (10), 1 (10), 2 (10); 100 "
                  "samples tie at 10\n") != std::string::npos);
  CHECK(both.find("\nExchange  exchange *                       100    100   1000   10      10   10  0 in phase 5 epoch 0 "
                  "(10); 100 samples tie at 10\n") != std::string::npos);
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
  CHECK(table.find("    1      0  Compute  gemm  add_f16      3   10     100  3964  64 (3964), 640 (3888), 2 (10)\n") !=
        std::string::npos);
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

namespace {

/// A sample of `operation` running `kernel` in `phase`, `cycles` long.
kivo_package::CycleSample work_sample(std::uint32_t phase, std::string operation, std::string kernel,
                                      std::uint32_t cycles, ProfileStepKind kind = ProfileStepKind::Compute) {
  auto sample = profile_sample(phase, std::move(operation), 1000, 1000 + cycles, kind);
  sample.step.kernel = std::move(kernel);
  return sample;
}

using Slowest = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace

TEST_CASE("step statistics give each kernel of a phase a row of its own, its figures from its samples alone") {
  // Phase 2 runs gemm on physical tiles 10, 11 and 12 (11 twice) and add on
  // 13 and 14: together their figures would describe neither.
  const ProfileReport report{
      1,
      {TileProfile{10, {work_sample(2, "layer 16 gemm", "gemm_f32", 50)}},
       TileProfile{11, {work_sample(2, "layer 16 gemm", "gemm_f32", 70), work_sample(2, "layer 16 gemm", "gemm_f32", 40)}},
       TileProfile{12, {work_sample(2, "layer 16 gemm", "gemm_f32", 60)}},
       TileProfile{13, {work_sample(2, "layer 16 add", "add_f16", 5)}},
       TileProfile{14, {work_sample(2, "layer 16 add", "add_f16", 9)}}}};
  const auto statistics = kivo_report::step_statistics(kivo_records::report_columns(report));
  REQUIRE(statistics.size() == 2);
  const auto& gemm = statistics[0];
  CHECK(gemm.kernel == "gemm_f32");
  CHECK(gemm.name == "layer 16 gemm");
  CHECK(gemm.other_names == 0);
  // 40, 50, 60, 70: the lower median is 50; the 99th percentile by nearest
  // rank is the 4th of 4.
  CHECK(gemm.samples == 4);
  CHECK(gemm.tiles == 3);
  CHECK(gemm.min == 40);
  CHECK(gemm.median == 50);
  CHECK(gemm.p99 == 70);
  CHECK(gemm.total == 220);
  CHECK(gemm.slowest == Slowest{{11, 70}, {12, 60}, {10, 50}});
  const auto& add = statistics[1];
  CHECK(add.kernel == "add_f16");
  CHECK(add.name == "layer 16 add");
  CHECK(add.other_names == 0);
  CHECK(add.samples == 2);
  CHECK(add.tiles == 2);
  CHECK(add.min == 5);
  CHECK(add.median == 5);
  CHECK(add.p99 == 9);
  CHECK(add.total == 14);
  CHECK(add.slowest == Slowest{{14, 9}, {13, 5}});
}

TEST_CASE("step statistics show the three slowest tiles, each once with its slowest sample") {
  struct Case {
    const char* what;
    /// Each row of the report: a physical tile and its samples' cycles.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> rows;
    Slowest slowest;
    std::size_t tiles;
  };
  const Case cases[] = {
      {"a tile's slowest sample stands for it", {{8, {5, 60, 20}}, {3, {59}}, {1, {7}}}, {{8, 60}, {3, 59}, {1, 7}}, 3},
      {"equal cycles: the lower tile first", {{9, {30}}, {4, {30}}, {7, {30}}, {2, {30}}}, {{2, 30}, {4, 30}, {7, 30}}, 4},
      {"a tile in two rows counts once, with the slowest sample of either",
       {{5, {10}}, {1, {20}}, {2, {30}}, {3, {40}}, {5, {50}}}, {{5, 50}, {3, 40}, {2, 30}}, 4},
      {"and is left out when neither row's slowest is among the three",
       {{5, {10}}, {1, {20}}, {2, {30}}, {3, {40}}, {5, {15}}}, {{3, 40}, {2, 30}, {1, 20}}, 4},
      {"fewer than three tiles", {{6, {3, 9}}, {0, {9}}}, {{0, 9}, {6, 9}}, 2},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    ProfileReport report{1, {}};
    for (const auto& [tile, cycles] : c.rows) {
      TileProfile row{tile, {}};
      for (const std::uint32_t n : cycles) row.samples.push_back(work_sample(2, "layer 16 gemm", "gemm_f32", n));
      report.tiles.push_back(std::move(row));
    }
    const auto statistics = kivo_report::step_statistics(kivo_records::report_columns(report));
    REQUIRE(statistics.size() == 1);
    CHECK(statistics[0].slowest == c.slowest);
    CHECK(statistics[0].tiles == c.tiles);
  }
}

TEST_CASE("step statistics join steps without a kernel whose names differ only in numbers") {
  struct Case {
    std::string what;
    ProfileStepKind kind;
    std::array<const char*, 2> operations;
    std::array<const char*, 2> kernels;
    /// The rows' names, kernels and other names, most cycles first.
    std::vector<std::tuple<std::string, std::string, std::size_t>> rows;
  };
  const Case cases[] = {
      {"exchanges for blocks of one kernel", ProfileStepKind::Exchange,
       {"exchange for GEMM block (1, 14)", "exchange for GEMM block (2, 3)"}, {"", ""},
       {{"exchange for GEMM block (*, *)", "", 0}}},
      {"synchronisations before different kernels", ProfileStepKind::Synchronization,
       {"sync before softmax", "sync before add"}, {"", ""},
       {{"sync before add", "", 0}, {"sync before softmax", "", 0}}},
      {"exchanges that differ in a word", ProfileStepKind::Exchange,
       {"exchange 1 for softmax", "exchange 2 for add"}, {"", ""},
       {{"exchange 2 for add", "", 0}, {"exchange 1 for softmax", "", 0}}},
      // One kernel under two names is one row, named as before.
      {"one kernel under names that differ in a word", ProfileStepKind::Compute,
       {"layer 1 gemm left", "layer 1 gemm right"}, {"gemm_f32", "gemm_f32"},
       {{"layer 1 gemm left", "gemm_f32", 1}}},
      // Kernels split even where the step's names would join.
      {"two kernels under names that differ only in numbers", ProfileStepKind::Compute,
       {"block 1", "block 2"}, {"gemm_f32", "add_f16"},
       {{"block 2", "add_f16", 0}, {"block 1", "gemm_f32", 0}}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    // Tile 0 runs the first step for 10 cycles, tile 1 the second for 10;
    // a split gives two rows of equal totals, in byte order of their work.
    ProfileReport report{1, {}};
    for (std::uint32_t tile = 0; tile < 2; ++tile) {
      report.tiles.push_back(TileProfile{tile, {work_sample(3, c.operations[tile], c.kernels[tile], 10, c.kind)}});
    }
    const auto statistics = kivo_report::step_statistics(kivo_records::report_columns(report));
    std::vector<std::tuple<std::string, std::string, std::size_t>> rows;
    rows.reserve(statistics.size());
    for (const auto& step : statistics) rows.emplace_back(step.name, step.kernel, step.other_names);
    CHECK(rows == c.rows);
    for (const auto& step : statistics) {
      CHECK(step.phase == 3);
      CHECK(step.kind == c.kind);
      CHECK(step.total == 20 / statistics.size());
    }
  }
}

TEST_CASE("kernel statistics gather each kind of work across every phase") {
  ProfileReport report{1, {}};
  // gemm in phases 1 and 3: cycles 1 to 200, each once, in a shuffled
  // order, sample i on the i % 3-th tile of the report (physical 7, 3 and 5)
  // in phase 1 for even i, 3 for odd. 200 is sample 156's, on tile 7 in
  // phase 1, and again the last of tile 5's.
  const std::uint32_t physical[] = {7, 3, 5};
  for (const std::uint32_t tile : physical) report.tiles.push_back(TileProfile{tile, {}});
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::uint32_t cycles = (i * 73 + 11) % 200 + 1;
    report.tiles[i % 3].samples.push_back(work_sample(i % 2 == 0 ? 1 : 3, "layer gemm", "gemm_f32", cycles));
  }
  report.tiles[2].samples.push_back(work_sample(3, "layer gemm", "gemm_f32", 200));
  // Exchanges in phases 0, 2, 4 and 6, named by blocks: one kind of work,
  // whose slowest, 30 cycles, comes on tile 5 and twice on tile 7, first in
  // the report, first in phase 2.
  report.tiles[2].samples.push_back(work_sample(0, "exchange for block (1, 2)", "", 30, ProfileStepKind::Exchange));
  for (const std::uint32_t phase : {2U, 4U}) {
    report.tiles[0].samples.push_back(
        work_sample(phase, "exchange for block (" + std::to_string(phase) + ", 9)", "", 30, ProfileStepKind::Exchange));
  }
  report.tiles[0].samples.push_back(work_sample(6, "exchange for block (3, 1)", "", 12, ProfileStepKind::Exchange));
  // Synchronisations whose names differ in one number of two: masked, every
  // number is starred; shown, only the one that differs.
  report.tiles[0].samples.push_back(work_sample(1, "sync before gemm_f16 (3)", "", 1, ProfileStepKind::Synchronization));
  report.tiles[1].samples.push_back(work_sample(3, "sync before gemm_f16 (12)", "", 1, ProfileStepKind::Synchronization));
  const auto statistics = kivo_report::kernel_statistics(kivo_records::report_columns(report));
  REQUIRE(statistics.size() == 3);

  const auto& gemm = statistics[0];
  CHECK(gemm.kind == ProfileStepKind::Compute);
  CHECK(gemm.name == "gemm_f32");
  CHECK(gemm.shared_name == "gemm_f32");
  CHECK(gemm.kernel);
  // 1 to 200 once each, and 200 again: 201 samples; the lower median is the
  // 101st smallest, 101; the 99th percentile the 199th (ceil(0.99 * 201)), 199.
  CHECK(gemm.samples == 201);
  CHECK(gemm.tiles == 3);
  CHECK(gemm.total == 200 * 201 / 2 + 200);
  CHECK(gemm.min == 1);
  CHECK(gemm.median == 101);
  CHECK(gemm.p99 == 199);
  // 200 twice: the first is named, and how many tie with it.
  CHECK(gemm.slowest == kivo_report::KernelStatistics::Instance{7, 1, 0, 200, 2});

  const auto& exchange = statistics[1];
  CHECK(exchange.kind == ProfileStepKind::Exchange);
  CHECK(exchange.name == "exchange for block (*, *)");
  CHECK(exchange.shared_name == "exchange for block (*, *)");
  CHECK_FALSE(exchange.kernel);
  CHECK(exchange.samples == 4);
  CHECK(exchange.tiles == 2);
  CHECK(exchange.total == 102);
  CHECK(exchange.min == 12);
  CHECK(exchange.median == 30);
  CHECK(exchange.p99 == 30);
  CHECK(exchange.slowest == kivo_report::KernelStatistics::Instance{7, 2, 0, 30, 3});

  const auto& sync = statistics[2];
  CHECK(sync.name == "sync before gemm_f* (*)");
  CHECK(sync.shared_name == "sync before gemm_f16 (*)");
  CHECK(sync.samples == 2);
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
        "longest span      300 cycles, physical tile 7\n");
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

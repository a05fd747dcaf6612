#include "kivo_workload/example_host_result.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "kivo_workload/example_program.hpp"

using kivo_runtime::ProfileLayout;
using kivo_runtime::ProfileTileLayout;
using kivo_workload::example_host_result;

namespace {

/// The layout of a profiled run of an example program at `granularity`:
/// tiles packed one after another behind a 16-byte header, even tiles with
/// boundary samples and odd ones with start/end pairs.
ProfileLayout example_layout(kivo_runtime::ProfileGranularity granularity) {
  auto program = kivo_workload::generate_example_program({4, 2, 3});
  REQUIRE_MESSAGE(program, program.error().message);
  ProfileLayout layout{16, {}};
  std::uint64_t offset = 0;
  for (const auto& tile_program : program->tile_programs) {
    auto profiled = kivo_runtime::profile_steps(program->graph.schedule, tile_program, granularity);
    REQUIRE_MESSAGE(profiled, profiled.error().message);
    const bool boundary_samples = tile_program.tile % 2 == 0;
    const auto size = kivo_runtime::profile_sample_size(profiled->steps.size(), boundary_samples);
    REQUIRE(size);
    layout.tiles.push_back(ProfileTileLayout{kivo_exchange::k770_logical_to_physical(tile_program.tile), offset,
                                             std::move(profiled->steps), boundary_samples});
    offset += *size + 3;  // regions need no alignment
  }
  return layout;
}

}  // namespace

TEST_CASE("example host results decode to increasing counts that wrap on one tile") {
  for (const auto granularity : {kivo_runtime::ProfileGranularity::Phase, kivo_runtime::ProfileGranularity::Step}) {
    CAPTURE(kivo_runtime::profile_granularity_name(granularity));
    const ProfileLayout layout = example_layout(granularity);
    const auto result = example_host_result(layout, 5);
    REQUIRE_MESSAGE(result, result.error().message);
    const auto& last = layout.tiles.back();
    CHECK(result->size() == 16 + last.file_offset + *kivo_runtime::profile_sample_size(last.steps.size(), false));

    const auto report = layout.decode(*result, 1'000'000'000);
    REQUIRE_MESSAGE(report, report.error().message);
    std::size_t wraps = 0;
    for (std::size_t tile = 0; tile < report->tiles.size(); ++tile) {
      const auto& samples = report->tiles[tile].samples;
      REQUIRE(!samples.empty());
      for (std::size_t index = 0; index < samples.size(); ++index) {
        const std::uint32_t start = samples[index].start_cycle;
        const std::uint32_t end = samples[index].end_cycle;
        const auto duration = static_cast<std::uint32_t>(end - start);
        CHECK(duration > 0);
        CHECK(duration < 100'000);
        if (end < start) ++wraps;
        if (index + 1 < samples.size()) {
          const std::uint32_t next = samples[index + 1].start_cycle;
          const auto gap = static_cast<std::uint32_t>(next - end);
          if (layout.tiles[tile].boundary_samples) {
            CHECK(gap == 0);
          } else {
            CHECK(gap >= 1);
            CHECK(gap <= 4);
          }
          if (next < end) ++wraps;
        }
      }
      // Exchange steps are short next to the kernel calls (synchronisation
      // steps wait for the slowest tile, and may not be).
      std::uint64_t exchange_cycles = 0;
      std::uint64_t compute_cycles = 0;
      for (const auto& sample : samples) {
        const std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
        if (sample.step.kind == kivo_package::ProfileStepKind::Exchange) exchange_cycles = std::max<std::uint64_t>(exchange_cycles, cycles);
        if (sample.step.kind == kivo_package::ProfileStepKind::Compute) compute_cycles = std::max<std::uint64_t>(compute_cycles, cycles);
      }
      CHECK(exchange_cycles < compute_cycles);
    }
    CHECK(wraps >= 1);
    // Nothing but the tile regions is written.
    for (std::size_t byte = 0; byte < 16; ++byte) CHECK((*result)[byte] == 0);
  }
}

TEST_CASE("a single profiled step still wraps the counter") {
  kivo_package::ProfileStep step;
  step.kind = kivo_package::ProfileStepKind::Synchronization;
  for (const bool boundary_samples : {true, false}) {
    CAPTURE(boundary_samples);
    const ProfileLayout layout{0, {ProfileTileLayout{7, 0, {step}, boundary_samples}}};
    const auto result = example_host_result(layout, 1);
    REQUIRE_MESSAGE(result, result.error().message);
    CHECK(result->size() == 8);
    const auto report = layout.decode(*result, 1);
    REQUIRE(report);
    const auto& sample = report->tiles.at(0).samples.at(0);
    CHECK(sample.end_cycle < sample.start_cycle);
  }
}

TEST_CASE("example host results refuse layouts that cannot be held") {
  kivo_package::ProfileStep step;
  struct Case {
    ProfileLayout layout;
    std::string message;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 2;
  const std::vector<Case> cases = {
      {ProfileLayout{0, {ProfileTileLayout{0, huge, {step}, true}}}, "example host result size overflow"},
      {ProfileLayout{huge, {ProfileTileLayout{0, 0, {step}, true}}}, "example host result size overflow"},
      {ProfileLayout{0, {ProfileTileLayout{0, std::uint64_t{1} << 30, {step}, true}}},
       "example host result of 1073741832 bytes exceeds the limit of 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.message);
    const auto result = example_host_result(c.layout, 1);
    REQUIRE_FALSE(result);
    CHECK(result.error().message == c.message);
  }
}

namespace {

using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

/// Returns a step of `kind` in `phase`, epoch 0, running `kernel`, with
/// "active" = `active` where given.
ProfileStep step_of(ProfileStepKind kind, std::uint32_t phase, std::string kernel = "", const char* active = nullptr) {
  ProfileStep step;
  step.kind = kind;
  step.phase = phase;
  step.kernel = std::move(kernel);
  step.operation = step.kernel.empty() ? "step" : step.kernel;
  if (active != nullptr) step.metadata = {{"active", active}};
  return step;
}

/// Three tiles, each a kernel call, the rendezvous before phase 1's exchange
/// epoch and the exchange: tiles 10 and 11 take part (a long and a short
/// kernel), tile 12 does not. Tile 11 has start/end pairs, the others
/// boundary samples.
ProfileLayout rendezvous_layout() {
  ProfileLayout layout{0, {}};
  std::uint64_t offset = 0;
  const std::vector<std::pair<std::string, const char*>> tiles = {{"gemm_f16", "true"}, {"add_f16", "true"}, {"add_f16", "false"}};
  for (std::uint32_t t = 0; t < tiles.size(); ++t) {
    const auto& [kernel, active] = tiles[t];
    std::vector<ProfileStep> steps = {step_of(ProfileStepKind::Compute, 0, kernel),
                                      step_of(ProfileStepKind::Synchronization, 1, "", active),
                                      step_of(ProfileStepKind::Exchange, 1, "", active)};
    const bool boundary = t != 1;
    const auto size = kivo_runtime::profile_sample_size(steps.size(), boundary);
    layout.tiles.push_back(ProfileTileLayout{10 + t, offset, std::move(steps), boundary});
    offset += *size;
  }
  return layout;
}

/// The cycles of each sample of `report`, tile by tile.
std::vector<std::vector<std::uint32_t>> sample_cycles(const kivo_package::ProfileReport& report) {
  std::vector<std::vector<std::uint32_t>> cycles;
  for (const auto& tile : report.tiles) {
    auto& row = cycles.emplace_back();
    for (const auto& sample : tile.samples) row.push_back(sample.end_cycle - sample.start_cycle);
  }
  return cycles;
}

}  // namespace

TEST_CASE("the tiles that take part in an exchange epoch leave its rendezvous together, once the last has arrived") {
  const ProfileLayout layout = rendezvous_layout();
  for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}}) {
    CAPTURE(seed);
    const auto result = example_host_result(layout, seed);
    REQUIRE_MESSAGE(result, result.error().message);
    const auto report = layout.decode(*result, 1);
    REQUIRE(report);
    const auto& a = report->tiles[0].samples[1];
    const auto& b = report->tiles[1].samples[1];
    const auto& alone = report->tiles[2].samples[1];
    // Counted from the earlier arrival: the counter may wrap in between.
    const std::uint32_t a_arrives = 0;
    const auto b_arrives = static_cast<std::uint32_t>(b.start_cycle - a.start_cycle);
    const bool b_last = b_arrives < 0x8000'0000U;
    const std::uint32_t last = b_last ? b_arrives : a_arrives;
    const auto a_leaves = static_cast<std::uint32_t>(a.end_cycle - a.start_cycle);
    const auto b_leaves = static_cast<std::uint32_t>(b.end_cycle - a.start_cycle);
    CHECK(a_leaves == b_leaves);
    // The rendezvous's own few cycles after the last arrival.
    CHECK(a_leaves - (b_last ? last : 0U) >= 12);
    CHECK(a_leaves - (b_last ? last : 0U) < 20);
    // The long kernel's tile arrives last; the short one's waits for it.
    CHECK_FALSE(b_last);
    CHECK(b.end_cycle - b.start_cycle > 1000);
    // A tile that takes no part does not wait.
    CHECK(alone.end_cycle - alone.start_cycle < 60);
  }
}

TEST_CASE("a run seed gives another run of the same program, and a known change slows what it names by its factor") {
  const auto columns = kivo_records::layout_columns(rendezvous_layout());
  const auto layout = rendezvous_layout();
  const auto decoded = [&](const kivo_workload::ExampleRun& run) {
    const auto result = example_host_result(columns, run);
    REQUIRE_MESSAGE(result, result.error().message);
    const auto report = layout.decode(*result, 1);
    REQUIRE(report);
    return sample_cycles(*report);
  };
  kivo_workload::ExampleRun base;
  base.seed = 7;
  const auto before = decoded(base);
  auto other = base;
  other.seed = 8;
  CHECK(decoded(other) != before);

  // The gemm kernel twice as slow: its call takes twice its cycles, the
  // other kernels' calls and the exchanges are as they were.
  auto slower = base;
  slower.slower_kernel = "gemm_f16";
  slower.factor = 2.0;
  const auto after = decoded(slower);
  CHECK(after[0][0] == 2 * before[0][0]);
  CHECK(after[1][0] == before[1][0]);
  CHECK(after[2][0] == before[2][0]);
  CHECK(after[0][2] == before[0][2]);
  // The short kernel's tile waits the longer at the rendezvous.
  CHECK(after[1][1] == before[1][1] + before[0][0]);

  // One tile half again as slow: every step of its own.
  auto tile = base;
  tile.slower_tile = 12;
  tile.factor = 1.5;
  const auto slowed = decoded(tile);
  for (std::size_t s = 0; s < 3; ++s) {
    CAPTURE(s);
    CHECK(slowed[2][s] == static_cast<std::uint32_t>(before[2][s] * 1.5 + 0.5));
    CHECK(slowed[0][s] == before[0][s]);
  }
}

TEST_CASE("a run is refused when a tile would meet one rendezvous twice or meet them out of order") {
  using K = ProfileStepKind;
  struct Case {
    std::vector<ProfileStep> steps;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{step_of(K::Synchronization, 1, "", "true"), step_of(K::Compute, 1, "add_f16"),
        step_of(K::Synchronization, 1, "", "true")},
       "physical tile 10 arrives twice at the rendezvous of phase 1 epoch 0"},
      {{step_of(K::Synchronization, 3, "", "true"), step_of(K::Synchronization, 1, "", "true")},
       "physical tile 10 arrives at the rendezvous of phase 1 epoch 0 after that of phase 3 epoch 0"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.message);
    const ProfileLayout layout{0, {ProfileTileLayout{10, 0, c.steps, false}}};
    const auto result = example_host_result(layout, 1);
    REQUIRE_FALSE(result);
    CHECK(result.error().message == c.message);
  }
}

#include "kivo_workload/example_host_result.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_exchange/topology.hpp"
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
      // Exchange steps are short next to the kernel calls.
      std::uint64_t sync_cycles = 0;
      std::uint64_t compute_cycles = 0;
      for (const auto& sample : samples) {
        const std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
        if (sample.step.kind == kivo_package::ProfileStepKind::Synchronization) sync_cycles = std::max<std::uint64_t>(sync_cycles, cycles);
        if (sample.step.kind == kivo_package::ProfileStepKind::Compute) compute_cycles = std::max<std::uint64_t>(compute_cycles, cycles);
      }
      CHECK(sync_cycles < compute_cycles);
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

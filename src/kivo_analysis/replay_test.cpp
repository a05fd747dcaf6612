/*
 * Checks the replay of card timelines, and the critical path, delay costs and predictions built on
 * it. The hand-made cases turn a few samples into report columns, read a replay from them, and
 * pass the report, the replay's plan and its observed timeline to the analysis under test, so that
 * the expected figures can be worked out by hand. One case holds reports that must be refused. The
 * last makes whole example runs through layout, host result and decoding, and compares predictions
 * with runs made with the same change.
 */
#include "kivo_analysis/replay.hpp"

#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "kivo_analysis/critical_path.hpp"
#include "kivo_analysis/delay_costs.hpp"
#include "kivo_analysis/what_if.hpp"
#include "kivo_records/report_columns.hpp"
#include "support/rendezvous_samples.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/report_decoding.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"

using kivo_package::ProfileReport;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;
using K = ProfileStepKind;

namespace {

using kivo_testing::meeting_sample;
using kivo_testing::two_rendezvous;

/// The starts and ends of every tile of a timeline, tile after tile.
std::vector<std::array<std::uint64_t, 2>> spans(const kivo_analysis::CardTimeline& timeline) {
  std::vector<std::array<std::uint64_t, 2>> out;
  for (const auto& tile : timeline.tiles) {
    for (std::size_t i = 0; i < tile.start.size(); ++i) out.push_back({tile.start[i], tile.end[i]});
  }
  return out;
}

kivo_analysis::CardReplay replay_of(const kivo_records::ReportColumns& report) {
  auto replay = kivo_analysis::CardReplay::of(report);
  // REQUIRE ends the test case when the report was refused, so the dereference below is reached
  // only when there is a replay to move out.
  REQUIRE_MESSAGE(replay, replay.error().message);
  return *std::move(replay);
}

}  // namespace

TEST_CASE("a replay gives back the run it was read from, and moves only what a change moves") {
  const auto report = kivo_records::report_columns(two_rendezvous());
  const auto replay = replay_of(report);
  // Neither an empty change nor a factor of 1.0 may move a start or an end; the comparison is
  // exact, with no tolerance.
  CHECK(replay.replay({}) == replay.observed());
  CHECK(replay.replay({{"gemm"}, {}, 1.0}) == replay.observed());
  // Tile 5's add ends at 300 and the first rendezvous at 310; tile 4's exchange of 10 and gemm of
  // 100 then bring it to 420, and the second rendezvous ends 20 later, at 440.
  CHECK(replay.predicted_run({}) == 440);

  // The adds take half as long: tile 5 reaches the first rendezvous at 150,
  // which still ends 10 cycles after its last arrival; at the second, tile
  // 4's gemm (170 to 270) is now the last, and the rendezvous ends 20 later.
  // Tile 6 meets nobody and only runs faster.
  const kivo_analysis::Change halve_adds{{"add"}, {}, 0.5};
  const auto halved = replay.replay(halve_adds);
  // In tiles 4 and 5 the second and fifth spans are the rendezvous, and both tiles leave each one
  // together, at 160 and 290. The starts differ because a tile begins to wait when its own work is
  // done: tile 5 reaches the second rendezvous at 185 and waits for tile 4, which comes at 270.
  const std::vector<std::array<std::uint64_t, 2>> expected{
      {0, 100}, {100, 160},  {160, 170}, {170, 270}, {270, 290},  // tile 4
      {0, 150}, {150, 160},  {160, 170}, {170, 185}, {185, 290},  // tile 5
      {0, 25},  {25, 35},    {35, 45}};                           // tile 6
  CHECK(spans(halved) == expected);
  CHECK(halved.run_cycles() == 290);
  CHECK(replay.predicted_run(halve_adds) == 290);

  // Tile 4 three times slower: its gemm of phase 0 ends at 300 with tile
  // 5's add, its exchange and second gemm run 310 to 640, and the second
  // rendezvous ends 20 cycles after that. A sample's cycles are never
  // rounded below one.
  const kivo_analysis::Change slower_tile{{}, {4}, 3.0};
  const auto slower = replay.replay(slower_tile);
  CHECK(slower.tiles[0].end[3] == 640);
  CHECK(slower.run_cycles() == 660);
  CHECK(replay.predicted_run(slower_tile) == 660);
  CHECK(kivo_analysis::changed_cycles(1, 0.1) == 1);
  CHECK(kivo_analysis::changed_cycles(5, 0.5) == 3);  // halves away from zero
}

TEST_CASE("a report that no run could give is refused, naming the tile and the rendezvous") {
  struct Case {
    const char* name;
    ProfileReport report;
    const char* message;
  };
  // A tile may arrive at a rendezvous once and must meet them in ascending order. In the first
  // case tile 3 has two synchronization samples of phase 1 around an add; in the second, tile 8
  // goes from phase 5 back to phase 2.
  const std::vector<Case> cases{
      {"twice at one rendezvous",
       {1, {TileProfile{3, {meeting_sample(K::Synchronization, 1, 0, 10), meeting_sample(K::Compute, 1, 10, 20, "add"),
                            meeting_sample(K::Synchronization, 1, 20, 30)}},
            TileProfile{4, {meeting_sample(K::Synchronization, 1, 0, 30)}}}},
       "physical tile 3 arrives twice at the rendezvous of phase 1 epoch 0"},
      {"out of order",
       {1, {TileProfile{8, {meeting_sample(K::Synchronization, 5, 0, 10), meeting_sample(K::Synchronization, 2, 10, 20)}}}},
       "physical tile 8 arrives at the rendezvous of phase 2 epoch 0 after that of phase 5 epoch 0"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.name);
    const auto report = kivo_records::report_columns(c.report);
    const auto replay = kivo_analysis::CardReplay::of(report);
    REQUIRE_FALSE(replay);
    CHECK(replay.error().message == c.message);
  }
}

TEST_CASE("the critical path goes back through each rendezvous's last arrival and adds up to the run") {
  const auto report = kivo_records::report_columns(two_rendezvous());
  const auto replay = replay_of(report);
  const auto works = kivo_analysis::number_works(report);
  const auto met = kivo_analysis::meetings(report, replay.plan(), replay.observed());
  const auto path = kivo_analysis::critical_path(report, replay.plan(), replay.observed(), met, works);
  // Tiles 4 and 5 end together; the path follows tile 4 back through its
  // own gemm of phase 2 and exchange, then through tile 5, last at the first
  // rendezvous, to its add of phase 0.
  CHECK(path.run_cycles == 440);
  CHECK(path.end_tile == 4);
  CHECK(path.ending_tied == 2);
  CHECK(path.rendezvous == 2);
  CHECK(path.tied_rendezvous == 0);
  // Each step is a tile row, a sample and the cycles it adds to the path. A rendezvous counts only
  // from its last arrival: tile 4's first one lasts from 100 to 310 yet adds 10, because the path
  // spends the time before that in tile 5's add. 300 + 10 + 10 + 100 + 20 = 440.
  const std::vector<kivo_analysis::PathStep> expected{{1, 0, 300}, {0, 1, 10}, {0, 2, 10}, {0, 3, 100}, {0, 4, 20}};
  CHECK(path.steps == expected);
  CHECK(path.kind_cycles == std::array<std::uint64_t, 4>{10, 400, 30, 0});
  CHECK(path.lead_in == 0);
  CHECK(path.between == 0);
  std::uint64_t by_work = 0;
  for (std::size_t w = 0; w < works.works.size(); ++w) {
    by_work += path.work_cycles[w];
    if (works.works[w].name == "add") CHECK(path.work_cycles[w] == 300);
    if (works.works[w].name == "gemm") CHECK(path.work_cycles[w] == 100);
  }
  CHECK(by_work == 440);
}

TEST_CASE("delay costs charge waiting to the work that caused it, share ties, and pass delay on") {
  const auto costs_of = [](const ProfileReport& records) {
    const auto report = kivo_records::report_columns(records);
    const auto replay = replay_of(report);
    const auto works = kivo_analysis::number_works(report);
    const auto met = kivo_analysis::meetings(report, replay.plan(), replay.observed());
    const auto costs = kivo_analysis::delay_costs(report, replay.plan(), replay.observed(), met, works);
    std::map<std::string, std::array<double, 2>> by_work;
    for (std::size_t w = 0; w < works.works.size(); ++w) {
      // Entry 0 is the direct cost and entry 1 the propagated one. The label doesn't say whether a
      // name is a kernel, so two works that differ only in that would overwrite each other here.
      by_work[kivo_analysis::work_label(works.works[w])] = {costs.direct[w], costs.propagated[w]};
    }
    return std::tuple(costs, by_work, met);
  };

  SUBCASE("direct: the last tile's work since its previous rendezvous, in proportion to its cycles") {
    const auto [costs, by_work, met] = costs_of(two_rendezvous());
    // Tile 4 waits from 100 to 300 at the first rendezvous and tile 5 from 350 to 420 at the
    // second: 200 + 70.
    CHECK(costs.waited == 270);
    CHECK(by_work.at("compute add")[0] == doctest::Approx(200));
    // Between the two rendezvous tile 4 spent 10 cycles on its exchange and 100 on its gemm, so
    // the 70 cycles are split over these 110.
    CHECK(by_work.at("compute gemm")[0] == doctest::Approx(70.0 * 100 / 110));
    CHECK(by_work.at("exchange sync before *")[0] == doctest::Approx(70.0 * 10 / 110));
    CHECK(costs.tile_caused == std::vector<double>{70, 200, 0});
    CHECK(costs.last_at == std::vector<std::uint32_t>{1, 1, 0});
  }

  SUBCASE("propagated: a tile delayed at one rendezvous arrives late at the next") {
    // Tile 0's gemm keeps tile 1 waiting 100 cycles at phase 1. Tile 1 then
    // comes last to phase 3, 10 cycles after tile 2, only because it left
    // phase 1 late: those 10 cycles go back to tile 0's gemm.
    const ProfileReport records{
        1,
        {TileProfile{0, {meeting_sample(K::Compute, 0, 0, 200, "gemm"), meeting_sample(K::Synchronization, 1, 200, 210)}},
         TileProfile{1, {meeting_sample(K::Compute, 0, 0, 100, "add"), meeting_sample(K::Synchronization, 1, 100, 210),
                         meeting_sample(K::Compute, 2, 210, 260, "add"), meeting_sample(K::Synchronization, 3, 260, 265)}},
         TileProfile{2, {meeting_sample(K::Compute, 0, 0, 250, "gemm"), meeting_sample(K::Synchronization, 3, 250, 265)}}}};
    const auto [costs, by_work, met] = costs_of(records);
    CHECK(costs.waited == 110);
    CHECK(by_work.at("compute gemm")[0] == doctest::Approx(100));
    // Tile 1 left phase 1 at 210, 100 cycles later than it would have without the wait, and its
    // add of 50 brought it to 260 against tile 2's 250. The 10 cycles are fewer than the delay it
    // inherited, so all of them pass on and the add is charged nothing.
    CHECK(by_work.at("compute gemm")[1] == doctest::Approx(10));
    CHECK(by_work.at("compute add")[0] == doctest::Approx(0));
    CHECK(by_work.at("compute add")[1] == doctest::Approx(0));
    // Tile 2 runs a gemm too, under the same label; the cost by tile shows that tile 0 is the one
    // charged, with 100 direct + 10 propagated.
    CHECK(costs.tile_caused[0] == doctest::Approx(110));
    CHECK(costs.from_start == doctest::Approx(0));
  }

  SUBCASE("tiles that arrive last together share the waiting equally") {
    const ProfileReport records{
        1,
        {TileProfile{0, {meeting_sample(K::Compute, 0, 0, 40, "add"), meeting_sample(K::Synchronization, 1, 40, 110)}},
         TileProfile{1, {meeting_sample(K::Compute, 0, 0, 100, "gemm"), meeting_sample(K::Synchronization, 1, 100, 110)}},
         TileProfile{2, {meeting_sample(K::Compute, 0, 0, 100, "norm"), meeting_sample(K::Synchronization, 1, 100, 110)}}}};
    const auto [costs, by_work, met] = costs_of(records);
    REQUIRE(met.size() == 1);
    CHECK(met[0].tied == 2);
    CHECK(met[0].last_tile == 1);
    // Tile 0 waits from 40 to 100, and the two late tiles take half of these 60 cycles each.
    CHECK(by_work.at("compute gemm")[0] == doctest::Approx(30));
    CHECK(by_work.at("compute norm")[0] == doctest::Approx(30));
    CHECK(costs.tied_at == std::vector<std::uint32_t>{0, 1, 1});
  }
}

namespace {

/// The report of an example run of a 64-tile program at `granularity`.
kivo_records::ReportColumns example_report(const kivo_records::Program& program,
                                           kivo_runtime::ProfileGranularity granularity,
                                           const kivo_workload::ExampleRun& run) {
  auto layout = kivo_tool::build_layout_columns(program, granularity, {1, {}});
  REQUIRE_MESSAGE(layout, layout.error().message);
  // The host result is made from the layout, so it has to come before the decoding, which takes
  // the layout over.
  const auto host_result = kivo_workload::example_host_result(*layout, run);
  REQUIRE_MESSAGE(host_result, host_result.error().message);
  auto report = kivo_tool::decode_report_columns(*std::move(layout), *host_result, 1'850'000'000);
  REQUIRE_MESSAGE(report, report.error().message);
  return *std::move(report);
}

}  // namespace

TEST_CASE("a prediction from a base run is the run that makes the same change") {
  const auto program = kivo_workload::generate_example_program({64, 2, 1});
  REQUIRE_MESSAGE(program, program.error().message);
  struct Case {
    const char* name;
    kivo_analysis::Change change;
  };
  for (const auto granularity : {kivo_runtime::ProfileGranularity::Step, kivo_runtime::ProfileGranularity::Phase}) {
    CAPTURE(kivo_runtime::profile_granularity_name(granularity));
    kivo_workload::ExampleRun base_run;
    base_run.seed = 7;
    const auto base = example_report(*program, granularity, base_run);
    const auto replay = replay_of(base);
    CHECK(replay.replay({}) == replay.observed());
    const std::vector<Case> cases{
        {"a kernel made faster", {{"gemm_f16_acc"}, {}, 0.8}},
        {"a kernel made slower", {{"gemm_f16_acc"}, {}, 1.25}},
        {"a tile made slower", {{}, {base.tiles[5].physical_tile}, 1.5}},
        {"factor 1", {{"gemm_f16_acc"}, {}, 1.0}},
    };
    const auto works = kivo_analysis::number_works(base);
    const auto profile = kivo_analysis::causal_profile(replay, 1.25);
    for (const auto& c : cases) {
      CAPTURE(c.name);
      // Copying the base run keeps its seed, so that the factor and the kernel or tile it applies
      // to are the only differences.
      kivo_workload::ExampleRun run = base_run;
      run.factor = c.change.factor;
      // Only the first kernel and the first tile of a change are carried over, so a case naming
      // more of either would be compared with a run that doesn't make its whole change.
      if (!c.change.kernels.empty()) run.slower_kernel = c.change.kernels.front();
      if (!c.change.tiles.empty()) run.slower_tile = c.change.tiles.front();
      const auto real = example_report(*program, granularity, run);
      const auto real_timeline = kivo_analysis::card_timeline(real);
      const auto predicted = kivo_analysis::predict(replay, works, c.change);
      // Compares the timelines themselves and not only their length, since two runs could end
      // together and still differ inside.
      CHECK(predicted.timeline == real_timeline);
      CHECK(predicted.predicted_run == real_timeline.run_cycles());
      CHECK(replay.predicted_run(c.change) == real_timeline.run_cycles());
      // The critical path adds up to the run, before and after.
      for (const auto* path : {&predicted.base_path, &predicted.predicted_path}) {
        const std::uint64_t kinds = std::accumulate(path->kind_cycles.begin(), path->kind_cycles.end(), std::uint64_t{0});
        CHECK(static_cast<std::int64_t>(kinds + path->lead_in) + path->between ==
              static_cast<std::int64_t>(path->run_cycles));
      }
      // The profile was made at 1.25, so only the case with that factor can be compared with it.
      // The value is exact in binary, which makes == reliable here.
      if (c.change.factor == 1.25 && !c.change.kernels.empty()) {
        // The causal profile's figure for the kernel is the same prediction.
        const auto gemm = std::find_if(profile.kernels.begin(), profile.kernels.end(),
                                       [](const auto& g) { return g.kernel == "gemm_f16_acc"; });
        REQUIRE(gemm != profile.kernels.end());
        CHECK(gemm->predicted_run == real_timeline.run_cycles());
      }
      if (!c.change.tiles.empty()) {
        // The case slows its tile by 1.5 but the profile was made at 1.25, so the real run can't
        // serve as the reference; the replay's own prediction at 1.25 does.
        kivo_analysis::Change slower_tile = c.change;
        slower_tile.factor = 1.25;
        const auto tile = std::find_if(profile.tiles.begin(), profile.tiles.end(),
                                       [&](const auto& g) { return g.tile == c.change.tiles.front(); });
        REQUIRE(tile != profile.tiles.end());
        CHECK(tile->predicted_run == replay.predicted_run(slower_tile));
      }
    }
  }
}

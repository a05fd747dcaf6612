#include "kivo_report/card_waiting.hpp"

#include <doctest/doctest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_records/report_columns.hpp"

using kivo_package::CycleSample;
using kivo_package::ProfileReport;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;

namespace {

/// A sample of a step of `kind` in `phase` from `start` to `end`: a compute
/// step runs `kernel`; a synchronisation step takes part in its epoch's
/// rendezvous when `active`.
CycleSample sample(ProfileStepKind kind, std::uint32_t phase, std::uint32_t start, std::uint32_t end,
                   const std::string& kernel = "", bool active = true) {
  ProfileStep step;
  step.kind = kind;
  step.phase = phase;
  step.kernel = kind == ProfileStepKind::Compute ? kernel : "";
  step.operation = kind == ProfileStepKind::Compute ? kernel + " call" : "sync before " + std::to_string(phase);
  if (kind != ProfileStepKind::Compute) step.metadata = {{"active", active ? "true" : "false"}};
  return CycleSample{step, start, end};
}

/// Tiles 4 and 5 meet before the exchanges of phases 1 and 3; tile 6 takes
/// no part. At the first, tile 5's long add keeps tile 4 waiting 200 cycles;
/// at the second, tile 4's gemm keeps tile 5 waiting 70.
ProfileReport two_rendezvous() {
  using K = ProfileStepKind;
  return ProfileReport{
      1'000'000,
      {TileProfile{4, {sample(K::Compute, 0, 0, 100, "gemm"), sample(K::Synchronization, 1, 100, 310),
                       sample(K::Exchange, 1, 310, 320), sample(K::Compute, 2, 320, 420, "gemm"),
                       sample(K::Synchronization, 3, 420, 440)}},
       TileProfile{5, {sample(K::Compute, 0, 0, 300, "add"), sample(K::Synchronization, 1, 300, 310),
                       sample(K::Exchange, 1, 310, 320), sample(K::Compute, 2, 320, 350, "add"),
                       sample(K::Synchronization, 3, 350, 440)}},
       TileProfile{6, {sample(K::Compute, 0, 0, 50, "add"), sample(K::Synchronization, 1, 50, 60, "", false),
                       sample(K::Exchange, 1, 60, 70)}}}};
}

}  // namespace

TEST_CASE("the card waits at each rendezvous for its last tile, and the waiting is laid at that tile's door") {
  const auto columns = kivo_records::report_columns(two_rendezvous());
  const auto waiting = kivo_report::card_waiting(columns);
  CHECK(waiting.run_cycles == 440);
  // Exchange, compute, synchronisation, idle: the synchronisation steps of
  // tile 4 take 210 + 20, of tile 5 10 + 90, of tile 6 10.
  CHECK(waiting.kind_cycles == std::array<std::uint64_t, 4>{30, 580, 340, 0});
  REQUIRE(waiting.rendezvous.size() == 2);
  const auto& first = waiting.rendezvous[0];
  CHECK(first.phase == 1);
  CHECK(first.tiles == 2);
  CHECK(first.first_arrival == 100);
  CHECK(first.last_arrival == 300);
  CHECK(first.last_tile == 5);
  CHECK(first.waited == 200);
  CHECK(columns.text(columns.steps.at(first.held_by).kernel) == "add");
  const auto& second = waiting.rendezvous[1];
  CHECK(second.phase == 3);
  CHECK(second.last_tile == 4);
  CHECK(second.waited == 70);
  CHECK(waiting.waited == 270);
  // Tile 5 holds the card longest, then tile 4; tile 6 never does.
  REQUIRE(waiting.tiles.size() == 2);
  CHECK(waiting.tiles[0] == kivo_report::Holder{5, 200, 1});
  CHECK(waiting.tiles[1] == kivo_report::Holder{4, 70, 1});
  REQUIRE(waiting.steps.size() == 2);
  const auto& group = waiting.groups.at(waiting.steps[0].who);
  CHECK(group.phase == 0);
  CHECK(group.kind == ProfileStepKind::Compute);
  CHECK(group.work == "add");
  CHECK(waiting.groups.at(waiting.steps[1].who).work == "gemm");
}

TEST_CASE("a card whose tiles arrive together waits for nothing, and one with no rendezvous has none") {
  using K = ProfileStepKind;
  const ProfileReport together{
      1, {TileProfile{0, {sample(K::Compute, 0, 10, 20, "add"), sample(K::Synchronization, 1, 20, 30)}},
          TileProfile{1, {sample(K::Compute, 0, 10, 20, "add"), sample(K::Synchronization, 1, 20, 30)}}}};
  auto columns = kivo_records::report_columns(together);
  // A file may hold a synchronisation step that takes part in a rendezvous
  // but that no sample measures: no tile arrived there, and it is none.
  auto unmeasured = columns.steps.at(columns.tiles[0].samples.step[1]);
  unmeasured.phase = 5;
  columns.steps.push_back(unmeasured);
  const auto waiting = kivo_report::card_waiting(columns);
  REQUIRE(waiting.rendezvous.size() == 1);
  CHECK(waiting.rendezvous[0].waited == 0);
  // Equal arrivals: the first tile in the report's order is the last to arrive.
  CHECK(waiting.rendezvous[0].last_tile == 0);
  CHECK(waiting.waited == 0);

  const ProfileReport none{1, {TileProfile{0, {sample(K::Compute, 0, 0, 5, "add")}}, TileProfile{1, {}}}};
  const auto empty = kivo_report::card_waiting(kivo_records::report_columns(none));
  CHECK(empty.rendezvous.empty());
  CHECK(empty.run_cycles == 5);
  CHECK(kivo_report::summarize_waiting(kivo_records::report_columns(none), 5) ==
        "run               5 cycles (5000000.0 µs)\n"
        "tile time         compute 100.0%, exchange 0.0%, synchronisation 0.0%, idle 0.0%\n"
        "waiting           0 cycles at 0 rendezvous, 0.0% of tile time\n");
}

TEST_CASE("a kernel and a step without one that share a name hold the card as two kinds of work") {
  // Tile 1 arrives last at both rendezvous: after calling the kernel "relu"
  // (30 cycles of waiting for tile 0), then after a compute step without a
  // kernel whose operation is "relu" (50).
  using K = ProfileStepKind;
  ProfileStep bare;
  bare.kind = K::Compute;
  bare.phase = 2;
  bare.operation = "relu";
  const ProfileReport report{
      1, {TileProfile{0, {sample(K::Compute, 0, 0, 10, "add"), sample(K::Synchronization, 1, 10, 50),
                          sample(K::Compute, 2, 50, 60, "add"), sample(K::Synchronization, 3, 60, 120)}},
          TileProfile{1, {sample(K::Compute, 0, 0, 40, "relu"), sample(K::Synchronization, 1, 40, 50),
                          CycleSample{bare, 50, 110}, sample(K::Synchronization, 3, 110, 120)}}}};
  const auto waiting = kivo_report::card_waiting(kivo_records::report_columns(report));
  REQUIRE(waiting.steps.size() == 2);
  CHECK(waiting.steps[0].waiting == 50);
  CHECK(waiting.groups.at(waiting.steps[0].who) == kivo_report::StepGroup{2, 0, K::Compute, "relu", false});
  CHECK(waiting.steps[1].waiting == 30);
  CHECK(waiting.groups.at(waiting.steps[1].who) == kivo_report::StepGroup{0, 0, K::Compute, "relu", true});
}

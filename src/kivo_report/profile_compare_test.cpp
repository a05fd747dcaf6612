#include "kivo_report/profile_compare.hpp"

#include <doctest/doctest.h>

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

/// A compute sample of `kernel` in `phase`, `cycles` long from `start`.
CycleSample call(std::uint32_t phase, const std::string& kernel, std::uint32_t start, std::uint32_t cycles) {
  ProfileStep step;
  step.kind = ProfileStepKind::Compute;
  step.phase = phase;
  step.kernel = kernel;
  step.operation = kernel + " call";
  return CycleSample{step, start, start + cycles};
}

/// Three tiles running phases 0 to 2 back to back, each phase's kernel
/// taking `cycles[tile][phase]`.
ProfileReport run(const std::vector<std::vector<std::uint32_t>>& cycles,
                  const std::vector<std::string>& kernels = {"gemm", "add", "norm"}) {
  ProfileReport report{1'000'000, {}};
  for (std::uint32_t t = 0; t < cycles.size(); ++t) {
    TileProfile tile{4 + t, {}};
    std::uint32_t at = 0;
    for (std::uint32_t p = 0; p < cycles[t].size(); ++p) {
      tile.samples.push_back(call(p, kernels[p], at, cycles[t][p]));
      at += cycles[t][p];
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

const std::vector<std::vector<std::uint32_t>> BASE = {{100, 50, 30}, {102, 51, 31}, {98, 49, 29}};

}  // namespace

TEST_CASE("a run compared with itself shows no change") {
  const auto columns = kivo_records::report_columns(run(BASE));
  const auto comparison = kivo_report::compare_reports(columns, columns);
  CHECK(comparison.same_program);
  CHECK(comparison.run_before == comparison.run_after);
  CHECK(comparison.only_before.empty());
  CHECK(comparison.only_after.empty());
  REQUIRE(comparison.groups.size() == 3);
  for (const auto& group : comparison.groups) {
    CHECK(group.total_before == group.total_after);
    CHECK_FALSE(group.beyond_spread);
  }
  for (const auto& tile : comparison.tiles) CHECK(tile.before == tile.after);
  for (const auto& phase : comparison.phases) CHECK(phase.before == phase.after);
  CHECK(comparison.steps.empty());
}

TEST_CASE("a step slowed on one tile is named first, with its tile and its phase") {
  auto slower = BASE;
  slower[1][1] = 551;  // tile 5's add, 500 cycles longer
  const auto before = kivo_records::report_columns(run(BASE));
  const auto after = kivo_records::report_columns(run(slower));
  const auto comparison = kivo_report::compare_reports(before, after);
  CHECK(comparison.same_program);
  REQUIRE(!comparison.groups.empty());
  const auto& first = comparison.groups[0];
  CHECK(first.group.phase == 1);
  CHECK(first.group.work == "add");
  CHECK(first.total_before == 150);
  CHECK(first.total_after == 650);
  // The median of (50, 551, 49) is 50 as before: one tile's slowdown moves
  // the total, not the median.
  CHECK(first.median_after == 50);
  CHECK_FALSE(first.beyond_spread);
  CHECK(comparison.tiles.at(0) == kivo_report::SpanChange{5, 184, 684});
  // Matched step by step, the one step that changed, and no other.
  REQUIRE(comparison.steps.size() == 1);
  const auto& step = comparison.steps[0];
  CHECK(step.physical_tile == 5);
  CHECK(step.index == 1);
  CHECK(step.phase == 1);
  CHECK(step.kernel == "add");
  CHECK(step.name == "add call");
  CHECK(step.before == 51);
  CHECK(step.after == 551);
  CHECK(comparison.phases.at(0).who == 1);
  CHECK(comparison.run_after == comparison.run_before + 500);
  // Every tile slowed: the median moves past the group's own spread.
  auto all = BASE;
  for (auto& tile : all) tile[1] += 500;
  const auto everywhere = kivo_report::compare_reports(before, kivo_records::report_columns(run(all)));
  CHECK(everywhere.groups.at(0).beyond_spread);
}

TEST_CASE("runs of two programs compare the step groups they share and list the others") {
  const auto before = kivo_records::report_columns(run(BASE));
  const auto after = kivo_records::report_columns(run(BASE, {"gemm", "softmax", "norm"}));
  const auto comparison = kivo_report::compare_reports(before, after);
  CHECK_FALSE(comparison.same_program);
  CHECK(comparison.groups.size() == 2);
  REQUIRE(comparison.only_before.size() == 1);
  CHECK(comparison.only_before[0].work == "add");
  REQUIRE(comparison.only_after.size() == 1);
  CHECK(comparison.only_after[0].work == "softmax");
  const std::string text = kivo_report::summarize_comparison(comparison, 5);
  CHECK(text.find("by phase, epoch and kind of work (different programs)") != std::string::npos);
  CHECK(text.find("base only: phase 1 epoch 0 Compute add") != std::string::npos);
  CHECK(text.find("new only:  phase 1 epoch 0 Compute softmax") != std::string::npos);
}

TEST_CASE("a kernel and a step without one that share a name are two kinds of work, in both runs") {
  // Tile 4 calls the kernel "relu"; tile 5 runs a compute step without a
  // kernel whose operation is named "relu": the step table has a row for each.
  ProfileStep bare;
  bare.kind = ProfileStepKind::Compute;
  bare.operation = "relu";
  const ProfileReport report{1'000'000,
                             {TileProfile{4, {call(0, "relu", 0, 10)}}, TileProfile{5, {CycleSample{bare, 0, 20}}}}};
  const auto columns = kivo_records::report_columns(report);
  const auto comparison = kivo_report::compare_reports(columns, columns);
  CHECK(comparison.only_before.empty());
  CHECK(comparison.only_after.empty());
  REQUIRE(comparison.groups.size() == 2);
  // The larger total first: the step without a kernel, then the kernel.
  CHECK(comparison.groups[0].group == kivo_report::StepGroup{0, 0, ProfileStepKind::Compute, "relu", false});
  CHECK(comparison.groups[0].total_after == 20);
  CHECK(comparison.groups[1].group == kivo_report::StepGroup{0, 0, ProfileStepKind::Compute, "relu", true});
  CHECK(comparison.groups[1].total_after == 10);
  const std::string json = kivo_report::comparison_json(comparison);
  CHECK(json.find(R"("work":"relu","kernel":false,"name":"relu","samples":[1,1],"median":[20,20])") != std::string::npos);
  CHECK(json.find(R"("work":"relu","kernel":true,"name":"relu call","samples":[1,1],"median":[10,10])") != std::string::npos);

  // A run of another program with only the kernel: the other is the base's own.
  const ProfileReport kernel_only{1'000'000, {TileProfile{4, {call(0, "relu", 0, 10)}}}};
  const auto other = kivo_report::compare_reports(columns, kivo_records::report_columns(kernel_only));
  REQUIRE(other.groups.size() == 1);
  CHECK(other.groups[0].group.kernel);
  REQUIRE(other.only_before.size() == 1);
  CHECK(other.only_before[0] == kivo_report::StepGroup{0, 0, ProfileStepKind::Compute, "relu", false});
  CHECK(other.only_after.empty());
}

TEST_CASE("the steps that changed most are kept, the largest change first, then in the report's order") {
  // Tile 4's steps change by 1, 2 and 3 cycles, tile 5's by 3, 2 and 1,
  // tile 6's by 3 again: the changes of 3 come first in tile order.
  auto after = BASE;
  const std::vector<std::vector<std::uint32_t>> added = {{1, 2, 3}, {3, 2, 1}, {0, 0, 3}};
  for (std::size_t t = 0; t < after.size(); ++t) {
    for (std::size_t p = 0; p < after[t].size(); ++p) after[t][p] += added[t][p];
  }
  const auto comparison =
      kivo_report::compare_reports(kivo_records::report_columns(run(BASE)), kivo_records::report_columns(run(after)));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  for (const auto& step : comparison.steps) order.emplace_back(step.physical_tile, step.index);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{4, 2}, {5, 0}, {6, 2}, {4, 1},
                                                                         {5, 1}, {4, 0}, {5, 2}};
  CHECK(order == expected);
}

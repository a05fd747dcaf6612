#include "kivo_report/profile_compare.hpp"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_analysis/change_decision.hpp"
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

/// Twelve tiles whose calls jitter by up to 6 cycles about 100, 50 and 30;
/// `shift` hands each tile another tile's jitter, so that two shifts give
/// two runs with the same samples in another order: noise, no change.
std::vector<std::vector<std::uint32_t>> twelve_tiles(std::uint32_t shift) {
  const auto jitter = [](std::uint32_t t) { return t % 12 % 7; };
  std::vector<std::vector<std::uint32_t>> cycles;
  for (std::uint32_t t = 0; t < 12; ++t) {
    cycles.push_back({100 + jitter(t + shift), 50 + jitter(t + shift + 3), 30 + jitter(t + shift + 5)});
  }
  return cycles;
}

kivo_report::Comparison compared(const kivo_records::ReportColumns& before, const kivo_records::ReportColumns& after) {
  auto comparison = kivo_report::compare_reports(before, after);
  REQUIRE_MESSAGE(comparison, comparison.error().message);
  return *std::move(comparison);
}

}  // namespace

TEST_CASE("a run compared with itself shows no change") {
  const auto columns = kivo_records::report_columns(run(BASE));
  const auto comparison = compared(columns, columns);
  CHECK(comparison.same_program);
  CHECK(comparison.run_before == comparison.run_after);
  CHECK(comparison.only_before.empty());
  CHECK(comparison.only_after.empty());
  REQUIRE(comparison.groups.size() == 3);
  for (const auto& group : comparison.groups) {
    CHECK(group.total_before == group.total_after);
    CHECK_FALSE(group.decision.changed);
    CHECK(group.decision.ratio == 1.0);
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
  const auto comparison = compared(before, after);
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
  CHECK_FALSE(first.decision.changed);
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
}

TEST_CASE("a change is decided from the pairs of samples: exact changes are changed, jitter is within noise") {
  // Every add a quarter slower on every tile; the gemm and norm calls jitter
  // as much in both runs, differently.
  const auto base = twelve_tiles(0);
  auto slower = twelve_tiles(6);
  for (std::size_t t = 0; t < slower.size(); ++t) slower[t][1] = base[t][1] * 5 / 4;
  const auto before = kivo_records::report_columns(run(base));
  const auto after = kivo_records::report_columns(run(slower));
  const auto comparison = compared(before, after);
  REQUIRE(comparison.same_program);
  for (const auto& group : comparison.groups) {
    CAPTURE(group.group.work);
    CHECK(group.decision.paired);
    CHECK(group.decision.count == 12);
    CHECK(group.decision.changed == (group.group.work == "add"));
    if (group.group.work == "add") {
      CHECK(group.decision.low == doctest::Approx(1.25).epsilon(0.01));
      CHECK(group.decision.high == doctest::Approx(1.25).epsilon(0.01));
    } else {
      CHECK(group.decision.low < 1.0);
      CHECK(group.decision.high > 1.0);
    }
  }
  // The rollup across phases says the same of each kernel.
  REQUIRE(comparison.works.size() == 3);
  for (const auto& work : comparison.works) CHECK(work.decision.changed == (work.work.name == "add"));
  const std::string text = kivo_report::summarize_comparison(comparison, 5);
  CHECK(text.find("changed (x1.2") != std::string::npos);
  CHECK(text.find("within noise (x") != std::string::npos);

  // The runs' change is made of the work on their critical paths: the
  // differences add up to it exactly.
  std::int64_t made_of = static_cast<std::int64_t>(comparison.lead_in_after) -
                         static_cast<std::int64_t>(comparison.lead_in_before) + comparison.between_after -
                         comparison.between_before;
  for (const auto& p : comparison.path) made_of += static_cast<std::int64_t>(p.after) - static_cast<std::int64_t>(p.before);
  CHECK(made_of == static_cast<std::int64_t>(comparison.run_after) - static_cast<std::int64_t>(comparison.run_before));

  // Fewer than eight pairs cannot give a 99 % interval: nothing is called changed.
  const auto three = compared(kivo_records::report_columns(run(BASE)), kivo_records::report_columns(run({{200, 50, 30}, {204, 51, 31}, {196, 49, 29}})));
  CHECK_FALSE(three.groups.at(0).decision.changed);
}

TEST_CASE("runs of two programs are decided by a rank test of each group's samples") {
  const auto base = twelve_tiles(0);
  auto shifted = twelve_tiles(6);
  for (auto& tile : shifted) tile[0] += 40;  // every gemm 40 cycles longer
  const auto before = kivo_records::report_columns(run(base));
  const auto after = kivo_records::report_columns(run(shifted, {"gemm", "softmax", "norm"}));
  const auto comparison = compared(before, after);
  REQUIRE_FALSE(comparison.same_program);
  REQUIRE(comparison.groups.size() == 2);
  for (const auto& group : comparison.groups) {
    CAPTURE(group.group.work);
    CHECK_FALSE(group.decision.paired);
    CHECK(group.decision.changed == (group.group.work == "gemm"));
  }
}

TEST_CASE("the median's interval rank is the largest that keeps 99 % confidence") {
  // Binomial(n, 1/2) below k at most 0.5 %: none under 8 values, the
  // extremes from 8 (1/256), the second from 12 (13/4096), the third from
  // 15 (121/32768).
  CHECK(kivo_analysis::median_interval_rank(7) == 0);
  CHECK(kivo_analysis::median_interval_rank(8) == 1);
  CHECK(kivo_analysis::median_interval_rank(11) == 1);
  CHECK(kivo_analysis::median_interval_rank(12) == 2);
  CHECK(kivo_analysis::median_interval_rank(15) == 3);
  CHECK(kivo_analysis::median_interval_rank(29) == 8);
}

TEST_CASE("runs of two programs compare the step groups they share and list the others") {
  const auto before = kivo_records::report_columns(run(BASE));
  const auto after = kivo_records::report_columns(run(BASE, {"gemm", "softmax", "norm"}));
  const auto comparison = compared(before, after);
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
  const auto comparison = compared(columns, columns);
  CHECK(comparison.only_before.empty());
  CHECK(comparison.only_after.empty());
  REQUIRE(comparison.groups.size() == 2);
  // The larger total first: the step without a kernel, then the kernel.
  CHECK(comparison.groups[0].group == kivo_analysis::StepGroup{0, 0, ProfileStepKind::Compute, "relu", false});
  CHECK(comparison.groups[0].total_after == 20);
  CHECK(comparison.groups[1].group == kivo_analysis::StepGroup{0, 0, ProfileStepKind::Compute, "relu", true});
  CHECK(comparison.groups[1].total_after == 10);
  const std::string json = kivo_report::comparison_json(comparison);
  CHECK(json.find(R"("work":"relu","kernel":false,"name":"relu","samples":[1,1],"median":[20,20])") != std::string::npos);
  CHECK(json.find(R"("work":"relu","kernel":true,"name":"relu call","samples":[1,1],"median":[10,10])") != std::string::npos);

  // A run of another program with only the kernel: the other is the base's own.
  const ProfileReport kernel_only{1'000'000, {TileProfile{4, {call(0, "relu", 0, 10)}}}};
  const auto other = compared(columns, kivo_records::report_columns(kernel_only));
  REQUIRE(other.groups.size() == 1);
  CHECK(other.groups[0].group.kernel);
  REQUIRE(other.only_before.size() == 1);
  CHECK(other.only_before[0] == kivo_analysis::StepGroup{0, 0, ProfileStepKind::Compute, "relu", false});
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
      compared(kivo_records::report_columns(run(BASE)), kivo_records::report_columns(run(after)));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  for (const auto& step : comparison.steps) order.emplace_back(step.physical_tile, step.index);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{4, 2}, {5, 0}, {6, 2}, {4, 1},
                                                                         {5, 1}, {4, 0}, {5, 2}};
  CHECK(order == expected);
}

// What changed between two profiled runs: the run's length and waiting
// before and after, which work the change of the run's length is made of
// (the two critical paths side by side), each step group and each kind of
// work across phases with a decision whether it changed or stayed within
// noise, and the steps, tiles (by their own work) and phases that changed
// most. Two runs of one program have the same steps on every tile and
// compare step by step; runs of two programs compare the step groups they
// share, and say which they do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_analysis/change_decision.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_report {

using kivo_analysis::StepGroup;
using kivo_analysis::Work;

/// One step group in both runs: its cycles per sample and in all.
struct GroupChange {
  StepGroup group;
  /// The step's name as the step table gives it (of the base run).
  std::string name;
  std::uint64_t samples_before = 0;
  std::uint64_t samples_after = 0;
  std::uint32_t median_before = 0;
  std::uint32_t median_after = 0;
  std::uint64_t total_before = 0;
  std::uint64_t total_after = 0;
  /// Whether it changed or stayed within noise, and by what ratio.
  kivo_analysis::ChangeDecision decision;

  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

/// One kind of work across every phase in both runs.
struct WorkChange {
  Work work;
  std::uint64_t samples_before = 0;
  std::uint64_t samples_after = 0;
  std::uint32_t median_before = 0;
  std::uint32_t median_after = 0;
  std::uint64_t total_before = 0;
  std::uint64_t total_after = 0;
  kivo_analysis::ChangeDecision decision;

  friend bool operator==(const WorkChange&, const WorkChange&) = default;
};

/// One kind of work on the two runs' critical paths: its cycles on each.
struct PathChange {
  Work work;
  std::uint64_t before = 0;
  std::uint64_t after = 0;

  friend bool operator==(const PathChange&, const PathChange&) = default;
};

/// A tile or a phase in both runs: its cycles (a tile's own work, a
/// phase's time on the card).
struct SpanChange {
  /// A physical tile, or a phase.
  std::uint32_t who = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;

  friend bool operator==(const SpanChange&, const SpanChange&) = default;
};

/// One step of one tile in two runs of one program.
struct StepChange {
  std::uint32_t physical_tile = 0;
  /// The step's place in the tile's samples.
  std::uint32_t index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Exchange;
  /// The step's name and kernel ("" for none).
  std::string name;
  std::string kernel;
  std::uint32_t before = 0;
  std::uint32_t after = 0;

  friend bool operator==(const StepChange&, const StepChange&) = default;
};

/// The most steps a comparison keeps of those that changed most.
inline constexpr std::size_t MOST_STEP_CHANGES = 1000;

/// What changed between two runs.
struct Comparison {
  /// Whether the runs have the same tiles and, on every tile, the same
  /// steps in the same order: then they compare step by step.
  bool same_program = false;
  std::uint64_t run_before = 0;
  std::uint64_t run_after = 0;
  std::uint64_t waited_before = 0;
  std::uint64_t waited_after = 0;
  /// What the run's change is made of: each kind of work on either
  /// critical path with its cycles on each (the largest difference first),
  /// and the cycles before each path's first step and between its steps.
  /// The differences add up to the run's change exactly.
  std::vector<PathChange> path;
  std::uint64_t lead_in_before = 0;
  std::uint64_t lead_in_after = 0;
  std::int64_t between_before = 0;
  std::int64_t between_after = 0;
  /// The step groups of both runs, the largest change of total cycles first.
  std::vector<GroupChange> groups;
  /// Each kind of work of both runs across every phase, the largest change
  /// of total cycles first.
  std::vector<WorkChange> works;
  /// The step groups of one run only, by name.
  std::vector<StepGroup> only_before;
  std::vector<StepGroup> only_after;
  /// Each tile of both runs by its own work (every sample but
  /// synchronisation, whose length is waiting for others) and each phase of
  /// both (the card's time in it, from its first start to its last end),
  /// the largest change first.
  std::vector<SpanChange> tiles;
  std::vector<SpanChange> phases;
  /// For runs of one program, matched step by step: the steps whose cycles
  /// changed most, the largest change first (then in the report's order),
  /// at most MOST_STEP_CHANGES of them; none that did not change, and no
  /// synchronisation step (its change is waiting, which the critical paths
  /// and the waiting explain).
  std::vector<StepChange> steps;
};

/// Returns what changed from `before` to `after`. Fails, naming the run, for
/// a report that no run of the card gives (see kivo_analysis::plan_rendezvous).
[[nodiscard]] kivo::Result<Comparison> compare_reports(const kivo_records::ReportColumns& before,
                                                       const kivo_records::ReportColumns& after);

/// Returns `comparison` as a JSON document for scripts: every figure, every
/// group, tile and phase (not only the first few).
[[nodiscard]] std::string comparison_json(const Comparison& comparison);

/// Returns `comparison` said for the terminal, `top` rows of each table.
[[nodiscard]] std::string summarize_comparison(const Comparison& comparison, std::size_t top);

}  // namespace kivo_report

// What changed between two profiled runs: the run's length and waiting
// before and after, and the steps (grouped as the step table groups them),
// tiles and phases that changed most. Two runs of one program have the same
// steps on every tile and compare step by step; runs of two programs
// compare the step groups they share, and say which they do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_records/report_columns.hpp"
#include "kivo_report/card_waiting.hpp"

namespace kivo_report {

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
  /// Whether the medians differ by more than the group's own spread in
  /// either run (its p99 less its median).
  bool beyond_spread = false;

  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

/// A tile or a phase in both runs: its cycles on the card.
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
  /// The step groups of both runs, the largest change of total cycles first.
  std::vector<GroupChange> groups;
  /// The step groups of one run only, by name.
  std::vector<StepGroup> only_before;
  std::vector<StepGroup> only_after;
  /// Each tile of both runs (first start to last end of its samples) and each
  /// phase of both (the card's time in it), the largest change first.
  std::vector<SpanChange> tiles;
  std::vector<SpanChange> phases;
  /// For runs of one program, matched step by step: the steps whose cycles
  /// changed most, the largest change first (then in the report's order),
  /// at most MOST_STEP_CHANGES of them; none that did not change.
  std::vector<StepChange> steps;
};

/// Returns what changed from `before` to `after`.
[[nodiscard]] Comparison compare_reports(const kivo_records::ReportColumns& before,
                                         const kivo_records::ReportColumns& after);

/// Returns `comparison` as a JSON document for scripts: every figure, every
/// group, tile and phase (not only the first few).
[[nodiscard]] std::string comparison_json(const Comparison& comparison);

/// Returns `comparison` said for the terminal, `top` rows of each table.
[[nodiscard]] std::string summarize_comparison(const Comparison& comparison, std::size_t top);

}  // namespace kivo_report

// Which work changed between two runs: a decision (see change_decision) for
// every step group and every kind of work the two runs share. Runs of one
// program pair their samples step by step; others are compared group by
// group.
#pragma once

#include <map>

#include "kivo_analysis/change_decision.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// The decisions of every step group and kind of work of both runs.
struct RunDecisions {
  std::map<StepGroup, ChangeDecision> groups;
  std::map<Work, ChangeDecision> works;
};

/// Returns the decisions between `before` and `after`. With `same_program`
/// (the same tiles with the same steps in the same order) each pair of
/// samples gives a ratio; a pair whose base sample took 0 cycles gives none
/// unless both took 0. Otherwise the groups' samples are compared by ranks.
[[nodiscard]] RunDecisions decide_changes(const kivo_records::ReportColumns& before,
                                          const kivo_records::ReportColumns& after, bool same_program);

/// Returns whether the two runs have the same tiles with, on every tile,
/// the same steps (phase, epoch, kind, operation and kernel) in the same order.
[[nodiscard]] bool same_program(const kivo_records::ReportColumns& a, const kivo_records::ReportColumns& b);

}  // namespace kivo_analysis

// What a change of some work would gain, said for the terminal and as
// figures for scripts: the predicted run in the form of a comparison's run
// line, the critical path before and after, the rendezvous whose last tile
// the change moves; or, with no change named, every kernel and tile ranked
// by what the run would gain (the card's causal profile).
#pragma once

#include <cstddef>
#include <string>

#include "kivo_analysis/card_analysis.hpp"
#include "kivo_analysis/what_if.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_report {

/// Returns the text of `prediction`, the replay of `change` on the run of
/// `analysis`, `top` rows of each table.
[[nodiscard]] std::string summarize_prediction(const kivo_analysis::CardAnalysis& analysis,
                                               const kivo_analysis::Change& change,
                                               const kivo_analysis::Prediction& prediction, std::size_t top);

/// Returns the text of the causal profile `causal` of the run of
/// `analysis`, `top` kernels and tiles.
[[nodiscard]] std::string summarize_causal_profile(const kivo_analysis::CardAnalysis& analysis,
                                                   const kivo_analysis::CausalProfile& causal, std::size_t top);

/// Returns the figures as JSON: "format", "factor", "change" (the kernels and
/// tiles named), "run" ("base" and "predicted": the run as it is when no
/// change is named), "criticalPath" ("before", and "after" with a change),
/// "newLast" (with a change: each rendezvous whose last tile it moves) and
/// "ranking" (with none: every kernel and tile with its cycles and predicted
/// run, the largest gain first).
[[nodiscard]] std::string what_if_json(const kivo_analysis::CardAnalysis& analysis, const kivo_analysis::Change& change,
                                       const kivo_analysis::Prediction* prediction,
                                       const kivo_analysis::CausalProfile* causal);

}  // namespace kivo_report

// Whether some work changed between two runs, decided from the samples
// rather than from a spread. Where the runs match step by step, each step on
// each tile gives one ratio of its cycles after to before; the change is the
// median ratio, with a distribution-free 99 % interval from the order
// statistics of the ratios (no assumption about their distribution), and
// the work changed when the interval leaves out 1. Where the runs match by
// group only, the samples of both runs are compared by a rank test
// (Mann-Whitney, normal approximation with ties corrected), and the work
// changed when the test rejects "the same" at the 1 % level.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo_analysis {

/// Returns the signed difference `after` less `before`.
[[nodiscard]] constexpr std::int64_t difference(std::uint64_t before, std::uint64_t after) noexcept {
  return after >= before ? static_cast<std::int64_t>(after - before) : -static_cast<std::int64_t>(before - after);
}

/// The confidence of the interval and the level of the rank test.
inline constexpr double DECISION_CONFIDENCE = 0.99;

/// A decision about one group's change.
struct ChangeDecision {
  /// The median ratio of the pairs, or the ratio of the medians.
  double ratio = 1.0;
  /// The interval of the median ratio (paired decisions only; else equal
  /// to `ratio`).
  double low = 1.0;
  double high = 1.0;
  /// The pairs, or the samples of the smaller run, the decision rests on.
  std::uint64_t count = 0;
  /// Whether it was decided from pairs.
  bool paired = false;
  bool changed = false;

  friend bool operator==(const ChangeDecision&, const ChangeDecision&) = default;
};

/// Decides from the pairs' `ratios` (after over before), which it reorders.
/// With too few pairs for a 99 % interval (under 8) nothing counts as changed.
[[nodiscard]] ChangeDecision decide_from_pairs(std::vector<double>& ratios);

/// Decides from the cycles of the samples of both runs, which it reorders.
[[nodiscard]] ChangeDecision decide_by_ranks(std::vector<std::uint32_t>& before, std::vector<std::uint32_t>& after);

/// Returns the rank k (from 1) such that the k-th smallest and the k-th
/// largest of n values bound their median with at least 99 % confidence:
/// the largest k with P(Binomial(n, 1/2) < k) <= 0.5 %; 0 when even the
/// smallest and the largest do not (n under 8).
[[nodiscard]] std::uint64_t median_interval_rank(std::uint64_t n);

}  // namespace kivo_analysis

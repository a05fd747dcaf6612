#include "kivo_analysis/change_decision.hpp"

#include <algorithm>
#include <cmath>

namespace kivo_analysis {
namespace {

constexpr double TAIL = (1.0 - DECISION_CONFIDENCE) / 2;

/// The two-sided critical value of the standard normal distribution at the
/// 1 % level.
constexpr double NORMAL_CRITICAL = 2.5758293035489;

/// The lower median of `values`, which it reorders.
template <class T>
T lower_median(std::vector<T>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

std::uint64_t median_interval_rank(std::uint64_t n) {
  if (n == 0) return 0;
  // P(B < k) summed term by term in logarithms, so that large n stays exact
  // enough; for very large n the normal approximation is as good.
  if (n > 100000) {
    const double half = static_cast<double>(n) / 2;
    const double k = std::floor(half - NORMAL_CRITICAL * std::sqrt(static_cast<double>(n)) / 2);
    return k < 1 ? 0 : static_cast<std::uint64_t>(k);
  }
  const double log_half_n = static_cast<double>(n) * std::log(0.5);
  double log_choose = 0;  // log C(n, 0)
  double below = 0;       // P(B < k) for the k being tried
  std::uint64_t k = 0;
  for (std::uint64_t j = 0; j < n; ++j) {
    // P(B <= j) = P(B < j + 1).
    below += std::exp(log_choose + log_half_n);
    if (below > TAIL) break;
    k = j + 1;
    log_choose += std::log(static_cast<double>(n - j)) - std::log(static_cast<double>(j + 1));
  }
  return k;
}

ChangeDecision decide_from_pairs(std::vector<double>& ratios) {
  ChangeDecision decision;
  decision.paired = true;
  decision.count = ratios.size();
  if (ratios.empty()) return decision;
  decision.ratio = lower_median(ratios);
  decision.low = decision.high = decision.ratio;
  const std::uint64_t k = median_interval_rank(ratios.size());
  if (k == 0) {
    decision.low = *std::min_element(ratios.begin(), ratios.end());
    decision.high = *std::max_element(ratios.begin(), ratios.end());
    return decision;
  }
  const auto low = ratios.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(ratios.begin(), low, ratios.end());
  decision.low = *low;
  const auto high = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() - k);
  std::nth_element(ratios.begin(), high, ratios.end());
  decision.high = *high;
  decision.changed = decision.low > 1.0 || decision.high < 1.0;
  return decision;
}

ChangeDecision decide_by_ranks(std::vector<std::uint32_t>& before, std::vector<std::uint32_t>& after) {
  ChangeDecision decision;
  decision.count = std::min(before.size(), after.size());
  if (before.empty() || after.empty()) return decision;
  const double median_before = lower_median(before);
  const double median_after = lower_median(after);
  decision.ratio = median_before == 0 ? (median_after == 0 ? 1.0 : INFINITY) : median_after / median_before;
  decision.low = decision.high = decision.ratio;
  // U of the second run: the sum of its ranks among all samples, mid-ranks
  // for ties, less its least possible sum.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  const auto n1 = static_cast<double>(before.size());
  const auto n2 = static_cast<double>(after.size());
  double rank_sum = 0;
  double tie_term = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  double rank = 1;
  while (i < before.size() || j < after.size()) {
    const std::uint32_t value = j == after.size() || (i < before.size() && before[i] < after[j]) ? before[i] : after[j];
    std::size_t in_before = 0;
    std::size_t in_after = 0;
    for (; i < before.size() && before[i] == value; ++i) ++in_before;
    for (; j < after.size() && after[j] == value; ++j) ++in_after;
    const auto tied = static_cast<double>(in_before + in_after);
    rank_sum += static_cast<double>(in_after) * (rank + (tied - 1) / 2);
    tie_term += tied * tied * tied - tied;
    rank += tied;
  }
  const double u = rank_sum - n2 * (n2 + 1) / 2;
  const double n = n1 + n2;
  const double variance = n1 * n2 / 12 * ((n + 1) - tie_term / (n * (n - 1)));
  if (variance <= 0) return decision;
  const double z = (u - n1 * n2 / 2) / std::sqrt(variance);
  decision.changed = std::fabs(z) > NORMAL_CRITICAL;
  return decision;
}

}  // namespace kivo_analysis

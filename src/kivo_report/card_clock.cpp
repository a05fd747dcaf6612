#include "kivo_report/card_clock.hpp"

#include <algorithm>

namespace kivo_report {

namespace {
constexpr std::uint64_t TURN = std::uint64_t{1} << 32U;
}  // namespace

std::uint32_t card_origin(const kivo_records::ReportColumns& report) {
  std::vector<std::uint32_t> firsts;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.start_cycle.empty()) firsts.push_back(tile.samples.start_cycle.front());
  }
  if (firsts.empty()) return 0;
  std::sort(firsts.begin(), firsts.end());
  // The gap from the largest first start around to the smallest.
  std::uint64_t widest = TURN - firsts.back() + firsts.front();
  std::uint32_t origin = firsts.front();
  for (std::size_t i = 1; i < firsts.size(); ++i) {
    if (firsts[i] - firsts[i - 1] > widest) {
      widest = firsts[i] - firsts[i - 1];
      origin = firsts[i];
    }
  }
  return origin;
}

std::vector<std::uint64_t> card_starts(const kivo_records::SampleColumns& samples, std::uint32_t origin) {
  const auto& start = samples.start_cycle;
  std::vector<std::uint64_t> starts;
  starts.reserve(start.size());
  if (start.empty()) return starts;
  std::uint64_t at = counter_cycles(origin, start.front());
  starts.push_back(at);
  for (std::size_t i = 1; i < start.size(); ++i) {
    // The step from the previous start, one turn more when the counter wrapped.
    at += counter_cycles(start[i - 1], start[i]);
    starts.push_back(at);
  }
  return starts;
}

}  // namespace kivo_report

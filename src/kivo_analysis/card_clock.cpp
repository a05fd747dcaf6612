/*
 * Places the tiles' wrapping 32-bit counters on one 64-bit timeline. card_timeline picks a common
 * origin, unwraps each tile's starts from it and adds each sample's length to get its end; the
 * run's bounds are then read from those columns.
 */
#include "kivo_analysis/card_clock.hpp"

#include <algorithm>

namespace kivo_analysis {

namespace {
// Held in 64 bits because 2^32 does not fit the counter's own type.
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
  // With first starts 0x10 and 0xFFFFFFF0 the gap around the wrap is 0x20, the gap between them
  // 0xFFFFFFE0, so the origin moves to 0xFFFFFFF0.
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
  // From 0xFFFFFFF0 to 0x10 adds 0x20. Starts 2^32 cycles or more apart would lose whole turns, as
  // only the remainder is visible.
  for (std::size_t i = 1; i < start.size(); ++i) {
    // The step from the previous start, one turn more when the counter wrapped.
    at += counter_cycles(start[i - 1], start[i]);
    starts.push_back(at);
  }
  return starts;
}

std::uint64_t CardTimeline::first_start() const noexcept {
  std::uint64_t first = UINT64_MAX;
  for (const auto& tile : tiles) {
    // A tile's first start is its smallest, as card_starts never decreases.
    if (!tile.start.empty()) first = std::min(first, tile.start.front());
  }
  return first == UINT64_MAX ? 0 : first;
}

std::uint64_t CardTimeline::last_end() const noexcept {
  std::uint64_t last = 0;
  for (const auto& tile : tiles) {
    // Each end is examined because a long sample can end after a later one.
    for (const std::uint64_t end : tile.end) last = std::max(last, end);
  }
  return last;
}

std::uint64_t CardTimeline::run_cycles() const noexcept {
  const std::uint64_t first = first_start();
  const std::uint64_t last = last_end();
  return last > first ? last - first : 0;
}

CardTimeline card_timeline(const kivo_records::ReportColumns& report) {
  CardTimeline timeline;
  timeline.tiles.resize(report.tiles.size());
  const std::uint32_t origin = card_origin(report);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    TileTimeline& tile = timeline.tiles[t];
    tile.start = card_starts(samples, origin);
    tile.end.resize(tile.start.size());
    for (std::size_t i = 0; i < tile.start.size(); ++i) tile.end[i] = tile.start[i] + sample_cycles(samples, i);
  }
  return timeline;
}

}  // namespace kivo_analysis

#include "kivo_analysis/critical_path.hpp"

#include <algorithm>

namespace kivo_analysis {

CriticalPath critical_path(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                           const CardTimeline& timeline, const std::vector<Meeting>& met, const WorkNumbering& works) {
  CriticalPath path;
  path.work_cycles.assign(works.works.size(), 0);
  path.work_samples.assign(works.works.size(), 0);
  path.run_cycles = timeline.run_cycles();

  // The tile whose last sample ends last; the first of equals.
  std::size_t tile = SIZE_MAX;
  std::uint64_t last_end = 0;
  for (std::size_t t = 0; t < timeline.tiles.size(); ++t) {
    const auto& ends = timeline.tiles[t].end;
    if (ends.empty()) continue;
    const std::uint64_t end = *std::max_element(ends.begin(), ends.end());
    if (tile == SIZE_MAX || end > last_end) {
      tile = t;
      last_end = end;
      path.ending_tied = 1;
    } else if (end == last_end) {
      ++path.ending_tied;
    }
  }
  if (tile == SIZE_MAX) return path;
  path.end_tile = report.tiles[tile].physical_tile;

  // The rendezvous of each arrival, to follow a tile's arrival back.
  std::vector<std::size_t> rendezvous_of(plan.arrivals.size(), 0);
  for (std::size_t r = 0; r < plan.size(); ++r) {
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) rendezvous_of[a] = r;
  }

  const auto add = [&](std::size_t t, std::size_t i, std::uint64_t cycles) {
    const auto& row = report.steps[report.tiles[t].samples.step[i]];
    path.kind_cycles[static_cast<std::size_t>(row.kind)] += cycles;
    const std::uint32_t work = works.of_step[report.tiles[t].samples.step[i]];
    path.work_cycles[work] += cycles;
    ++path.work_samples[work];
    path.steps.push_back({static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i), cycles});
  };

  // Back from the sample that ends last (the last of the tile's samples
  // whose end is the run's end), one sample at a time; `at` is where the
  // path stands, and the sample before it ends `between` earlier.
  const auto& ends = timeline.tiles[tile].end;
  std::size_t sample = static_cast<std::size_t>(std::find(ends.rbegin(), ends.rend(), last_end) - ends.rbegin());
  sample = ends.size() - 1 - sample;
  // The tile's arrivals are walked from its last one back.
  const auto last_arrival_before = [&](std::size_t t, std::size_t i) {
    // Returns the position in plan.of_tile of the tile's last arrival at or
    // before sample i, or SIZE_MAX.
    const auto begin = plan.of_tile.begin() + static_cast<std::ptrdiff_t>(plan.tile_first[t]);
    const auto end = plan.of_tile.begin() + static_cast<std::ptrdiff_t>(plan.tile_first[t + 1]);
    const auto after = std::upper_bound(begin, end, i, [&](std::size_t s, std::size_t a) {
      return s < plan.arrivals[a].sample;
    });
    return after == begin ? SIZE_MAX : static_cast<std::size_t>(after - plan.of_tile.begin()) - 1;
  };
  std::size_t k = last_arrival_before(tile, sample);
  std::uint64_t at = last_end;
  bool first = true;
  for (;;) {
    const TileTimeline& line = timeline.tiles[tile];
    if (!first) path.between += static_cast<std::int64_t>(at - line.end[sample]);
    first = false;
    const bool arrival = k != SIZE_MAX && plan.arrivals[plan.of_tile[k]].sample == sample;
    if (arrival) {
      // The rendezvous ended when its last tile came: the path adds what
      // the rendezvous took after that, and goes on from that tile.
      const std::size_t r = rendezvous_of[plan.of_tile[k]];
      const Meeting& m = met[r];
      ++path.rendezvous;
      if (m.tied > 1) ++path.tied_rendezvous;
      add(tile, sample, line.end[sample] - m.last_arrival);
      const Arrival& last = plan.arrivals[m.last];
      tile = last.tile;
      sample = last.sample;
      at = m.last_arrival;
      k = last_arrival_before(tile, sample);
    } else {
      add(tile, sample, line.end[sample] - line.start[sample]);
      at = line.start[sample];
    }
    // Step back to the sample before the arrival (or this sample).
    if (sample == 0) break;
    --sample;
    if (k != SIZE_MAX && plan.arrivals[plan.of_tile[k]].sample > sample) {
      k = k == plan.tile_first[tile] ? SIZE_MAX : k - 1;
    }
  }
  path.lead_in = at - timeline.first_start();
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

}  // namespace kivo_analysis

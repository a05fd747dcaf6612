#include "kivo_analysis/delay_costs.hpp"

#include <algorithm>

namespace kivo_analysis {

DelayCosts delay_costs(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                       const CardTimeline& timeline, const std::vector<Meeting>& met, const WorkNumbering& works) {
  DelayCosts costs;
  costs.direct.assign(works.works.size(), 0.0);
  costs.propagated.assign(works.works.size(), 0.0);
  costs.tile_caused.assign(report.tiles.size(), 0.0);
  costs.last_at.assign(report.tiles.size(), 0);
  costs.tied_at.assign(report.tiles.size(), 0);

  // For each arrival: the rendezvous it is at, the tile's arrival before it
  // (NONE for its first), and where the tile's stretch up to it began (its
  // previous arrival's end, or its first start).
  constexpr std::size_t NONE = SIZE_MAX;
  const std::size_t count = plan.arrivals.size();
  std::vector<std::size_t> rendezvous_of(count, 0);
  std::vector<std::size_t> previous(count, NONE);
  std::vector<std::uint64_t> stretch_start(count, 0);
  for (std::size_t r = 0; r < plan.size(); ++r) {
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) rendezvous_of[a] = r;
  }
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileTimeline& line = timeline.tiles[t];
    std::size_t before = NONE;
    for (std::size_t k = plan.tile_first[t]; k < plan.tile_first[t + 1]; ++k) {
      const std::size_t a = plan.of_tile[k];
      previous[a] = before;
      stretch_start[a] = before == NONE ? line.start.front() : line.end[plan.arrivals[before].sample];
      before = a;
    }
  }

  // Charges `direct` and `passed` (waiting carried from later rendezvous)
  // to the work tile `t` ran in the stretch that ends at arrival `a`, in
  // proportion to the samples' cycles; an empty stretch charges the arrival.
  const auto charge_stretch = [&](std::size_t a, double direct, double passed) {
    const Arrival& arrival = plan.arrivals[a];
    const auto& samples = report.tiles[arrival.tile].samples;
    const TileTimeline& line = timeline.tiles[arrival.tile];
    const std::size_t from = previous[a] == NONE ? 0 : std::size_t{plan.arrivals[previous[a]].sample} + 1;
    std::uint64_t total = 0;
    for (std::size_t i = from; i < arrival.sample; ++i) total += line.end[i] - line.start[i];
    costs.tile_caused[arrival.tile] += direct + passed;
    if (total == 0) {
      const std::uint32_t work = works.of_step[samples.step[arrival.sample]];
      costs.direct[work] += direct;
      costs.propagated[work] += passed;
      return;
    }
    for (std::size_t i = from; i < arrival.sample; ++i) {
      const double share = static_cast<double>(line.end[i] - line.start[i]) / static_cast<double>(total);
      const std::uint32_t work = works.of_step[samples.step[i]];
      costs.direct[work] += direct * share;
      costs.propagated[work] += passed * share;
    }
  };

  // Latest rendezvous first, so that what a rendezvous passes back reaches
  // an earlier one before that one is charged.
  std::vector<double> carried(plan.size(), 0.0);
  std::vector<std::size_t> last_tiles;
  for (std::size_t r = plan.size(); r-- > 0;) {
    const Meeting& m = met[r];
    costs.waited += m.waited;
    last_tiles.clear();
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) {
      const Arrival& arrival = plan.arrivals[a];
      if (timeline.tiles[arrival.tile].start[arrival.sample] == m.last_arrival) last_tiles.push_back(a);
    }
    for (const std::size_t l : last_tiles) {
      ++costs.last_at[plan.arrivals[l].tile];
      if (last_tiles.size() > 1) ++costs.tied_at[plan.arrivals[l].tile];
    }
    const double waited = static_cast<double>(m.waited);
    const double share = 1.0 / static_cast<double>(last_tiles.size());
    for (const std::size_t l : last_tiles) {
      // What tile l's lateness cost each waiting tile, split into the part
      // its later start explains and the part its longer work does.
      double direct = 0;
      double passed_back = 0;
      for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) {
        const Arrival& arrival = plan.arrivals[a];
        const std::uint64_t wait = m.last_arrival - timeline.tiles[arrival.tile].start[arrival.sample];
        if (wait == 0) continue;
        const std::uint64_t later =
            stretch_start[l] > stretch_start[a] ? std::min(wait, stretch_start[l] - stretch_start[a]) : 0;
        passed_back += static_cast<double>(later);
        direct += static_cast<double>(wait - later);
      }
      direct *= share;
      passed_back *= share;
      // What later rendezvous carried back here is charged as this one's
      // own waiting is.
      const double carried_here = carried[r];
      const double to_work = waited > 0 ? carried_here * direct / waited : carried_here * share;
      const double further = waited > 0 ? carried_here * passed_back / waited : 0.0;
      charge_stretch(l, direct, to_work);
      const double back = passed_back + further;
      if (previous[l] == NONE) {
        costs.from_start += back;
      } else {
        carried[rendezvous_of[previous[l]]] += back;
      }
    }
  }
  return costs;
}

}  // namespace kivo_analysis

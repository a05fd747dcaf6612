/*
 * Groups a report's synchronisation samples into rendezvous and measures each one on a timeline.
 * plan_rendezvous gathers the arrivals tile by tile, checks their order, then lays them out by
 * rendezvous with a per-tile index into that layout. meetings walks the same ranges and reads
 * sample starts from the timeline, so plan, report and timeline must share their tile and sample
 * places.
 */
#include "kivo_analysis/rendezvous.hpp"

#include <algorithm>

#include "kivo_records/rendezvous_rule.hpp"

namespace kivo_analysis {

kivo::Result<RendezvousPlan> plan_rendezvous(const kivo_records::ReportColumns& report) {
  RendezvousPlan plan;
  const std::vector<bool> meets = kivo_records::rendezvous_steps(report);
  // Every arrival, tile by tile in sample order; a rendezvous that no
  // sample arrives at is none, so the keys come from the arrivals.
  struct Found {
    // Holds the step's index at first; the checking loop below overwrites it with the place of the
    // step's key in `plan.keys`.
    std::size_t rendezvous;
    Arrival arrival;
  };
  std::vector<Found> found;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& steps = report.tiles[t].samples.step;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (meets[steps[i]]) found.push_back({steps[i], {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i)}});
    }
  }
  plan.keys.reserve(found.size());
  for (const Found& f : found) plan.keys.push_back(kivo_records::rendezvous_key(report.steps[f.rendezvous]));
  // Several tiles give the same key, so duplicates go here; the lower_bound below needs the sorted
  // order and finds every key, since each came from `found`.
  std::sort(plan.keys.begin(), plan.keys.end());
  plan.keys.erase(std::unique(plan.keys.begin(), plan.keys.end()), plan.keys.end());

  // Each tile must reach its rendezvous in order, each once; then they are
  // laid out rendezvous by rendezvous.
  std::vector<std::size_t> count(plan.keys.size() + 1, 0);
  for (std::size_t k = 0; k < found.size(); ++k) {
    Found& f = found[k];
    const std::uint64_t key = kivo_records::rendezvous_key(report.steps[f.rendezvous]);
    const std::size_t r =
        static_cast<std::size_t>(std::lower_bound(plan.keys.begin(), plan.keys.end(), key) - plan.keys.begin());
    f.rendezvous = r;
    // Looking one entry back is enough: `found` runs tile by tile, and the entry before already
    // holds its place in `keys`, so a strict rise between neighbours orders the tile's whole run.
    if (k > 0 && found[k - 1].arrival.tile == f.arrival.tile && found[k - 1].rendezvous >= r) {
      const std::size_t previous = found[k - 1].rendezvous;
      const std::uint32_t tile = report.tiles[f.arrival.tile].physical_tile;
      if (previous == r) {
        return kivo::fail("physical tile {} arrives twice at the rendezvous of phase {} epoch {}", tile, plan.phase(r),
                          plan.epoch(r));
      }
      return kivo::fail("physical tile {} arrives at the rendezvous of phase {} epoch {} after that of phase {} epoch {}",
                        tile, plan.phase(r), plan.epoch(r), plan.phase(previous), plan.epoch(previous));
    }
    ++count[r + 1];
  }
  plan.first.assign(plan.keys.size() + 1, 0);
  // Running totals turn counts into ranges: rendezvous with 2 and 3 arrivals give `first` = 0, 2,
  // 5.
  for (std::size_t r = 0; r < plan.keys.size(); ++r) plan.first[r + 1] = plan.first[r] + count[r + 1];
  plan.arrivals.resize(found.size());
  plan.of_tile.resize(found.size());
  plan.tile_first.assign(report.tiles.size() + 1, 0);
  std::vector<std::size_t> next(plan.first.begin(), plan.first.end() - 1);
  // `found` is in tile order, so each rendezvous's arrivals come out in
  // tile order, and each tile's own in sample order.
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::size_t at = next[found[k].rendezvous]++;
    plan.arrivals[at] = found[k].arrival;
    plan.of_tile[k] = at;
    ++plan.tile_first[found[k].arrival.tile + 1];
  }
  // Counts were stored one slot up, so summing gives the starts: tiles with 2, 0 and 1 arrivals
  // end as 0, 2, 2, 3, the second with an empty range.
  for (std::size_t t = 0; t < report.tiles.size(); ++t) plan.tile_first[t + 1] += plan.tile_first[t];
  return plan;
}

std::vector<Meeting> meetings(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                              const CardTimeline& timeline) {
  std::vector<Meeting> met;
  met.reserve(plan.size());
  for (std::size_t r = 0; r < plan.size(); ++r) {
    Meeting m;
    m.phase = plan.phase(r);
    m.epoch = plan.epoch(r);
    std::uint64_t arrivals = 0;
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) {
      const Arrival& arrival = plan.arrivals[a];
      const std::uint64_t at = timeline.tiles[arrival.tile].start[arrival.sample];
      // The test on `m.tiles` lets an arrival at cycle 0 count as the first one; the strict
      // comparison keeps the earliest tile in report order on a tie.
      if (m.tiles == 0 || at > m.last_arrival) {
        m.last_arrival = at;
        m.last = a;
        m.tied = 1;
      } else if (at == m.last_arrival) {
        ++m.tied;
      }
      m.first_arrival = m.tiles == 0 ? at : std::min(m.first_arrival, at);
      ++m.tiles;
      arrivals += at;
    }
    const Arrival& last = plan.arrivals[m.last];
    const auto& samples = report.tiles[last.tile].samples;
    m.last_tile = report.tiles[last.tile].physical_tile;
    m.held_by = last.sample == 0 ? NO_STEP : samples.step[last.sample - 1];
    // Equals the sum of the single waits: arrivals at 10, 14 and 20 give 3 * 20 - 44 = 16, which
    // is 10 + 6 + 0.
    m.waited = std::uint64_t{m.tiles} * m.last_arrival - arrivals;
    met.push_back(m);
  }
  return met;
}

}  // namespace kivo_analysis

/*
 * Recomputes a run's timing after some of its samples are scaled. CardReplay::of cuts the observed
 * timeline once into stretches between arrivals; replay then places every sample again, while
 * predicted_run only sums the change per stretch and lets run_with step from rendezvous to
 * rendezvous. Both take the rendezvous in plan order, because the end of a tile's arrival at one
 * decides when it reaches its next.
 */
#include "kivo_analysis/replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace kivo_analysis {
namespace {

/// Which samples a change touches: the steps that run one of its kernels,
/// and its tiles, by their places in the report.
struct Touched {
  std::vector<bool> step;
  std::vector<bool> tile;

  // A sample named both by its kernel and by its tile still counts once, so the factor is never
  // applied twice.
  [[nodiscard]] bool operator()(const kivo_records::ReportColumns& report, std::size_t t, std::size_t i) const {
    return tile[t] || step[report.tiles[t].samples.step[i]];
  }
};

Touched touched(const kivo_records::ReportColumns& report, const Change& change) {
  Touched touched{std::vector<bool>(report.steps.size(), false), std::vector<bool>(report.tiles.size(), false)};
  const std::unordered_set<std::string> kernels(change.kernels.begin(), change.kernels.end());
  if (!kernels.empty()) {
    for (std::size_t s = 0; s < report.steps.size(); ++s) {
      const std::string_view kernel = report.text(report.steps[s].kernel);
      touched.step[s] = !kernel.empty() && kernels.contains(std::string(kernel));
    }
  }
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    // The change names physical tiles while the flags go by place in the report; a number the
    // report lacks touches nothing.
    touched.tile[t] = std::find(change.tiles.begin(), change.tiles.end(), report.tiles[t].physical_tile) !=
                      change.tiles.end();
  }
  return touched;
}

}  // namespace

std::uint64_t changed_cycles(std::uint64_t cycles, double factor) noexcept {
  // The range test that follows is written negated so that a NaN product also saturates instead of
  // reaching the integer cast.
  const double scaled = std::round(static_cast<double>(cycles) * factor);
  // Factors are bounded by the callers; a result beyond 64 bits saturates.
  if (!(scaled < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  // 10 cycles at 0.25 give 2.5 and round to 3; 1 cycle at 0.2 rounds to 0 and is raised to 1.
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(scaled));
}

kivo::Result<CardReplay> CardReplay::of(const kivo_records::ReportColumns& report) {
  CardReplay replay;
  replay.report_ = &report;
  KIVO_TRY(replay.plan_, plan_rendezvous(report));
  replay.observed_ = card_timeline(report);
  const RendezvousPlan& plan = replay.plan_;
  const CardTimeline& timeline = replay.observed_;

  replay.last_arrival_.assign(plan.size(), 0);
  for (std::size_t r = 0; r < plan.size(); ++r) {
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) {
      const Arrival& arrival = plan.arrivals[a];
      replay.last_arrival_[r] = std::max(replay.last_arrival_[r], timeline.tiles[arrival.tile].start[arrival.sample]);
    }
  }
  replay.stretch_.assign(plan.arrivals.size(), 0);
  replay.own_.assign(plan.arrivals.size(), 0);
  for (std::size_t r = 0; r < plan.size(); ++r) {
    for (std::size_t a = plan.first[r]; a < plan.first[r + 1]; ++a) {
      const Arrival& arrival = plan.arrivals[a];
      // Kept per arrival, since tiles may leave the same rendezvous at different cycles: with the
      // last arrival at 130, ends at 135 and 137 give 5 and 7.
      replay.own_[a] = timeline.tiles[arrival.tile].end[arrival.sample] - replay.last_arrival_[r];
    }
  }
  replay.begin_.assign(report.tiles.size(), 0);
  replay.tail_.assign(report.tiles.size(), 0);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileTimeline& tile = timeline.tiles[t];
    // A tile without samples keeps 0 for both values; front() and back() below need at least one
    // sample.
    if (tile.start.empty()) continue;
    replay.begin_[t] = tile.start.front();
    std::uint64_t leave = tile.start.front();
    for (std::size_t k = plan.tile_first[t]; k < plan.tile_first[t + 1]; ++k) {
      const std::size_t a = plan.of_tile[k];
      const std::uint32_t sample = plan.arrivals[a].sample;
      // Covers the gaps between samples as well as their cycles: a first start at 100 and an
      // arrival from 160 to 175 give 60, and a next arrival starting at 200 gives 25.
      replay.stretch_[a] = tile.start[sample] - leave;
      leave = tile.end[sample];
    }
    // For a tile that arrives nowhere, `leave` is still its first start, so the tail is its whole
    // run.
    replay.tail_[t] = tile.end.back() - leave;
  }
  return replay;
}

CardTimeline CardReplay::replay(const Change& change) const {
  const kivo_records::ReportColumns& report = *report_;
  const Touched touches = touched(report, change);
  CardTimeline replayed;
  replayed.tiles.resize(observed_.tiles.size());
  for (std::size_t t = 0; t < replayed.tiles.size(); ++t) {
    replayed.tiles[t].start.resize(observed_.tiles[t].start.size());
    replayed.tiles[t].end.resize(observed_.tiles[t].end.size());
  }
  // Places sample `i` of tile `t` after the one before it, as far after its
  // end as it was observed to be; its end comes `cycles` later.
  const auto place_start = [&](std::size_t t, std::size_t i) {
    const TileTimeline& seen = observed_.tiles[t];
    TileTimeline& now = replayed.tiles[t];
    // The first sample keeps its observed start under any change. The gap is unsigned, so for
    // overlapping samples it wraps, and the addition wraps back to the right cycle.
    now.start[i] = i == 0 ? seen.start[0] : now.end[i - 1] + (seen.start[i] - seen.end[i - 1]);
  };
  const auto place = [&](std::size_t t, std::size_t i) {
    place_start(t, i);
    const TileTimeline& seen = observed_.tiles[t];
    const std::uint64_t cycles = seen.end[i] - seen.start[i];
    replayed.tiles[t].end[i] =
        replayed.tiles[t].start[i] + (touches(report, t, i) ? changed_cycles(cycles, change.factor) : cycles);
  };
  // For each tile, the first sample not yet placed. Placing must go in sample order, because each
  // start is built on the end before it.
  std::vector<std::size_t> next(observed_.tiles.size(), 0);
  const auto run_until = [&](std::size_t t, std::size_t until) {
    for (; next[t] < until; ++next[t]) place(t, next[t]);
  };
  for (std::size_t r = 0; r < plan_.size(); ++r) {
    std::uint64_t last = 0;
    for (std::size_t a = plan_.first[r]; a < plan_.first[r + 1]; ++a) {
      const Arrival& arrival = plan_.arrivals[a];
      run_until(arrival.tile, arrival.sample);
      // Only the start can be set here: the end depends on the last arrival, which is known once
      // every tile of this rendezvous has been run up to it.
      place_start(arrival.tile, arrival.sample);
      last = std::max(last, replayed.tiles[arrival.tile].start[arrival.sample]);
    }
    for (std::size_t a = plan_.first[r]; a < plan_.first[r + 1]; ++a) {
      const Arrival& arrival = plan_.arrivals[a];
      // The observed cost is added to the new last arrival, so an arrival's length follows the
      // waiting and is not scaled, even on a touched tile.
      replayed.tiles[arrival.tile].end[arrival.sample] = last + own_[a];
      // Steps over the arrival, so that run_until does not place it again and replace its end with
      // one from its observed cycles.
      next[arrival.tile] = std::size_t{arrival.sample} + 1;
    }
  }
  // Finishes what follows each tile's last arrival, and the whole run of tiles that never arrive.
  for (std::size_t t = 0; t < observed_.tiles.size(); ++t) run_until(t, observed_.tiles[t].start.size());
  return replayed;
}

CardReplay::Stretches CardReplay::unchanged_stretches() const {
  return {std::vector<std::int64_t>(plan_.arrivals.size(), 0), std::vector<std::int64_t>(observed_.tiles.size(), 0)};
}

std::uint64_t CardReplay::run_with(const Stretches& stretches) const {
  // Where each tile leaves its latest rendezvous; the stretches run in
  // rendezvous order, so the loop reads them one after another.
  std::vector<std::uint64_t> leave = begin_;
  for (std::size_t r = 0; r < plan_.size(); ++r) {
    const std::size_t first = plan_.first[r];
    const std::size_t end = plan_.first[r + 1];
    std::uint64_t last = 0;
    for (std::size_t a = first; a < end; ++a) {
      // A negative change works through unsigned wrap-around: -5 is cast to 2^64 - 5, and adding
      // that takes 5 off. `stretches` needs an entry for each arrival and each tile, as
      // unchanged_stretches sizes it.
      const std::uint64_t arrival = leave[plan_.arrivals[a].tile] + stretch_[a] +
                                    static_cast<std::uint64_t>(stretches.before_arrival[a]);
      last = std::max(last, arrival);
    }
    for (std::size_t a = first; a < end; ++a) leave[plan_.arrivals[a].tile] = last + own_[a];
  }
  std::uint64_t first_start = UINT64_MAX;
  std::uint64_t last_end = 0;
  for (std::size_t t = 0; t < observed_.tiles.size(); ++t) {
    // The placeholder start of 0 of a tile without samples would otherwise pull `first_start` down
    // to 0.
    if (observed_.tiles[t].start.empty()) continue;
    first_start = std::min(first_start, begin_[t]);
    last_end = std::max(last_end, leave[t] + tail_[t] + static_cast<std::uint64_t>(stretches.after_last[t]));
  }
  // A report without samples leaves `first_start` at its maximum and gives a length of 0.
  return first_start == UINT64_MAX || last_end < first_start ? 0 : last_end - first_start;
}

std::uint64_t CardReplay::predicted_run(const Change& change) const {
  const kivo_records::ReportColumns& report = *report_;
  const Touched touches = touched(report, change);
  Stretches stretches = unchanged_stretches();
  const std::size_t arrivals = plan_.arrivals.size();
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileTimeline& seen = observed_.tiles[t];
    // Summing per stretch is enough because the gaps stay as observed: the next arrival moves by
    // the total, wherever in the stretch the changed samples lie.
    each_stretch_sample(t, [&](std::size_t i, std::size_t stretch) {
      if (!touches(report, t, i)) return;
      const std::uint64_t cycles = seen.end[i] - seen.start[i];
      // A shortened sample wraps in the unsigned subtraction and the cast makes it negative: 100
      // cycles at 0.5 give 50 - 100, stored as -50.
      const auto more = static_cast<std::int64_t>(changed_cycles(cycles, change.factor) - cycles);
      // Numbers below `arrivals` name the arrival that ends the stretch; higher ones mean the
      // tile's tail, which is indexed by `t` itself.
      if (stretch < arrivals) {
        stretches.before_arrival[stretch] += more;
      } else {
        stretches.after_last[t] += more;
      }
    });
  }
  return run_with(stretches);
}

}  // namespace kivo_analysis

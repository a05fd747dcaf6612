/*
 * Answers what a run would become if some work took a different number of cycles, by replaying the
 * observed run through CardReplay. One entry point replays a single named change into a full
 * timeline, then sets its length, critical path and last arrivals beside the observed ones. The
 * other ranks many candidate changes without building a timeline for each. It walks the samples
 * once to collect signed cycle differences per stretch, then adds each candidate's differences to
 * one shared set of stretches, runs it and subtracts them again.
 */
#include "kivo_analysis/what_if.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace kivo_analysis {

Prediction predict(const CardReplay& replay, const WorkNumbering& works, const Change& change) {
  const auto& report = replay.report();
  const RendezvousPlan& plan = replay.plan();
  Prediction prediction;
  const std::vector<Meeting> base_met = meetings(report, plan, replay.observed());
  prediction.base_run = replay.observed().run_cycles();
  prediction.base_path = critical_path(report, plan, replay.observed(), base_met, works);
  prediction.timeline = replay.replay(change);
  const std::vector<Meeting> met = meetings(report, plan, prediction.timeline);
  prediction.predicted_run = prediction.timeline.run_cycles();
  prediction.predicted_path = critical_path(report, plan, prediction.timeline, met, works);
  // Both lists come from the same report and plan and are paired by index, so entry r must be the
  // same rendezvous in each.
  for (std::size_t r = 0; r < met.size(); ++r) {
    if (met[r].last_tile != base_met[r].last_tile) {
      prediction.new_last.push_back({met[r].phase, met[r].epoch, base_met[r].last_tile, met[r].last_tile});
    }
  }
  return prediction;
}

namespace {

/// Orders gains: the largest gain (the shortest predicted run) first, then
/// the most cycles, then by kernel name and tile.
bool ranks_before(const Gain& a, const Gain& b) {
  if (a.predicted_run != b.predicted_run) return a.predicted_run < b.predicted_run;
  if (a.cycles != b.cycles) return a.cycles > b.cycles;
  // Among kernels the tile stays 0 and the name decides; among tiles the name is empty and the
  // tile number decides.
  if (a.kernel != b.kernel) return a.kernel < b.kernel;
  return a.tile < b.tile;
}

}  // namespace

CausalProfile causal_profile(const CardReplay& replay, double factor, Ranked ranked) {
  const auto& report = replay.report();
  const CardTimeline& seen = replay.observed();
  const RendezvousPlan& plan = replay.plan();
  CausalProfile profile;
  profile.base_run = seen.run_cycles();
  profile.factor = factor;

  // Every kernel by its text, and each step's kernel number (NONE without one).
  constexpr std::uint32_t NONE = 0xFFFFFFFFU;
  std::map<std::string, std::uint32_t, std::less<>> kernel_numbers;
  std::vector<std::uint32_t> kernel_of(report.steps.size(), NONE);
  std::vector<std::string> kernels;
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const std::string_view kernel = report.text(report.steps[s].kernel);
    if (kernel.empty()) continue;
    // A new kernel takes the current size of `kernels` as its number, so the number is also its
    // index there and in the per-kernel lists below.
    const auto [at, added] = kernel_numbers.try_emplace(std::string(kernel), static_cast<std::uint32_t>(kernels.size()));
    if (added) kernels.emplace_back(kernel);
    kernel_of[s] = at->second;
  }

  // One walk over every sample: what the factor does to each kernel's
  // samples, stretch by stretch, and to each tile's.
  struct Lengthening {
    std::size_t stretch;
    std::int64_t cycles;
  };
  std::vector<std::vector<Lengthening>> by_kernel(kernels.size());
  std::vector<std::uint64_t> kernel_cycles(kernels.size(), 0);
  std::vector<std::vector<Lengthening>> by_tile(report.tiles.size());
  std::vector<std::uint64_t> tile_cycles(report.tiles.size(), 0);
  const std::size_t arrivals = plan.arrivals.size();
  const auto add = [](std::vector<Lengthening>& list, std::size_t stretch, std::int64_t cycles) {
    // Only the last entry is merged, which keeps the list short when a stretch's samples come in a
    // row. A stretch that comes back later gets a second entry, and applying the list still sums
    // both.
    if (!list.empty() && list.back().stretch == stretch) {
      list.back().cycles += cycles;
    } else {
      list.push_back({stretch, cycles});
    }
  };
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    const TileTimeline& line = seen.tiles[t];
    for (std::size_t i = 0; i < line.start.size(); ++i) profile.tile_time += line.end[i] - line.start[i];
    replay.each_stretch_sample(t, [&](std::size_t i, std::size_t stretch) {
      const std::uint64_t cycles = line.end[i] - line.start[i];
      // The unsigned difference wraps when the work gets shorter, and the cast turns it negative:
      // 100 cycles changed to 50 give -50.
      const auto more = static_cast<std::int64_t>(changed_cycles(cycles, factor) - cycles);
      add(by_tile[t], stretch, more);
      tile_cycles[t] += cycles;
      const std::uint32_t kernel = kernel_of[samples.step[i]];
      // Leaves this sample only, which by now counts towards its tile.
      if (kernel == NONE) return;
      add(by_kernel[kernel], stretch, more);
      kernel_cycles[kernel] += cycles;
    });
  }

  // Each change is put into the stretches, run, and taken out again.
  CardReplay::Stretches stretches = replay.unchanged_stretches();
  const auto apply = [&](const std::vector<Lengthening>& list, std::int64_t sign) {
    for (const Lengthening& l : list) {
      // Stretch numbers run through both arrays: with 10 arrivals, stretch 3 is before_arrival[3]
      // and stretch 12 is after_last[2].
      if (l.stretch < arrivals) {
        stretches.before_arrival[l.stretch] += sign * l.cycles;
      } else {
        stretches.after_last[l.stretch - arrivals] += sign * l.cycles;
      }
    }
  };
  const auto predicted = [&](const std::vector<Lengthening>& list) {
    // The two calls must stay paired around the run. Integer sums cancel exactly, so the next
    // candidate starts from the unchanged stretches.
    apply(list, 1);
    const std::uint64_t run = replay.run_with(stretches);
    apply(list, -1);
    return run;
  };
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    profile.kernels.push_back({kernels[k], 0, kernel_cycles[k], predicted(by_kernel[k])});
  }
  for (std::size_t t = 0; ranked == Ranked::KernelsAndTiles && t < report.tiles.size(); ++t) {
    profile.tiles.push_back({"", report.tiles[t].physical_tile, tile_cycles[t], predicted(by_tile[t])});
  }
  // Sorting waits until every prediction is made, since the loops above match kernels and tiles to
  // their lists by index.
  std::sort(profile.kernels.begin(), profile.kernels.end(), ranks_before);
  std::sort(profile.tiles.begin(), profile.tiles.end(), ranks_before);
  return profile;
}

}  // namespace kivo_analysis

#include "kivo_report/card_waiting.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_report/summaries.hpp"

namespace kivo_report {
namespace {

using kivo_package::ProfileStepKind;

/// The rendezvous a report's samples can meet at, numbered: each (phase,
/// epoch) of a synchronisation step of a tile that takes part in its epoch,
/// in (phase, epoch) order, and the number of each step's (NOT_PART for a
/// step that takes part in none).
struct RendezvousIndex {
  static constexpr std::uint32_t NOT_PART = 0xFFFFFFFFU;
  /// Each rendezvous's phase (high 32 bits) and epoch.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> of_step;
};

/// Returns the rendezvous of `report`'s steps.
RendezvousIndex index_rendezvous(const kivo_records::ReportColumns& report) {
  RendezvousIndex found;
  found.of_step.assign(report.steps.size(), RendezvousIndex::NOT_PART);
  const auto key = [](const kivo_records::StepRow& step) { return std::uint64_t{step.phase} << 32U | step.epoch; };
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const auto& step = report.steps[s];
    if (step.kind != ProfileStepKind::Synchronization) continue;
    bool part = false;
    for (const auto& entry : report.annotations[step.metadata]) {
      if (report.text(entry.name) == "active") part = report.text(entry.value) == "true";
    }
    if (!part) continue;
    found.of_step[s] = 0;
    found.keys.push_back(key(step));
  }
  std::sort(found.keys.begin(), found.keys.end());
  found.keys.erase(std::unique(found.keys.begin(), found.keys.end()), found.keys.end());
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    if (found.of_step[s] == RendezvousIndex::NOT_PART) continue;
    const auto at = std::lower_bound(found.keys.begin(), found.keys.end(), key(report.steps[s]));
    found.of_step[s] = static_cast<std::uint32_t>(at - found.keys.begin());
  }
  return found;
}

/// Returns the holders of `waiting` by who, most waiting first (then by who).
std::vector<Holder> ranked(const std::map<std::uint32_t, Holder>& by_who) {
  std::vector<Holder> holders;
  holders.reserve(by_who.size());
  for (const auto& [who, holder] : by_who) holders.push_back(holder);
  std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
    return a.waiting != b.waiting ? a.waiting > b.waiting : a.who < b.who;
  });
  return holders;
}

}  // namespace

CardWaiting card_waiting(const kivo_records::ReportColumns& report) {
  CardWaiting waiting;
  // Each rendezvous gathered in one pass over the samples, in the report's
  // order: the last arrival is the first of equals, and the waiting is the
  // tiles times the last arrival less the sum of the arrivals.
  const RendezvousIndex index = index_rendezvous(report);
  std::vector<Rendezvous> meeting(index.keys.size());
  std::vector<std::uint64_t> arrivals(index.keys.size(), 0);
  const std::uint32_t origin = kivo_analysis::card_origin(report);
  std::uint64_t first_start = UINT64_MAX;
  std::uint64_t last_end = 0;
  for (const auto& tile : report.tiles) {
    const auto& samples = tile.samples;
    const std::vector<std::uint64_t> starts = kivo_analysis::card_starts(samples, origin);
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      const auto& step = report.steps[samples.step[i]];
      const std::uint32_t cycles = kivo_analysis::sample_cycles(samples, i);
      waiting.kind_cycles[static_cast<std::size_t>(step.kind)] += cycles;
      first_start = std::min(first_start, starts[i]);
      last_end = std::max(last_end, starts[i] + cycles);
      const std::uint32_t m = index.of_step[samples.step[i]];
      if (m == RendezvousIndex::NOT_PART) continue;
      Rendezvous& r = meeting[m];
      if (r.tiles == 0 || starts[i] > r.last_arrival) {
        r.last_arrival = starts[i];
        r.last_tile = tile.physical_tile;
        r.held_by = i == 0 ? NO_STEP : samples.step[i - 1];
      }
      r.first_arrival = r.tiles == 0 ? starts[i] : std::min(r.first_arrival, starts[i]);
      ++r.tiles;
      arrivals[m] += starts[i];
    }
  }
  waiting.run_cycles = last_end > first_start ? last_end - first_start : 0;

  std::map<std::uint32_t, Holder> by_tile;
  std::map<std::uint32_t, Holder> by_group;
  std::map<std::tuple<std::uint32_t, std::uint32_t, ProfileStepKind, std::string, bool>, std::uint32_t> group_of;
  for (std::size_t m = 0; m < meeting.size(); ++m) {
    Rendezvous& r = meeting[m];
    // A rendezvous that no sample arrived at is none.
    if (r.tiles == 0) continue;
    r.phase = static_cast<std::uint32_t>(index.keys[m] >> 32U);
    r.epoch = static_cast<std::uint32_t>(index.keys[m]);
    r.waited = r.tiles * r.last_arrival - arrivals[m];
    waiting.waited += r.waited;
    Holder& tile = by_tile[r.last_tile];
    tile = {r.last_tile, tile.waiting + r.waited, tile.times + 1};
    if (r.held_by != NO_STEP) {
      const auto& step = report.steps[r.held_by];
      const std::string_view kernel = report.text(step.kernel);
      std::string work = kernel.empty() ? masked_operation(report.text(step.operation)) : std::string(kernel);
      const auto [found, added] = group_of.try_emplace(
          std::tuple(step.phase, step.epoch, step.kind, work, !kernel.empty()),
          static_cast<std::uint32_t>(waiting.groups.size()));
      if (added) waiting.groups.push_back({step.phase, step.epoch, step.kind, std::move(work), !kernel.empty()});
      Holder& group = by_group[found->second];
      group = {found->second, group.waiting + r.waited, group.times + 1};
    }
    waiting.rendezvous.push_back(r);
  }
  waiting.tiles = ranked(by_tile);
  waiting.steps = ranked(by_group);
  return waiting;
}

std::string summarize_waiting(const kivo_records::ReportColumns& report, std::size_t top) {
  const CardWaiting waiting = card_waiting(report);
  std::uint64_t tile_time = 0;
  for (const std::uint64_t cycles : waiting.kind_cycles) tile_time += cycles;
  const auto share = [&](std::uint64_t cycles) {
    return tile_time == 0 ? 0.0 : 100.0 * static_cast<double>(cycles) / static_cast<double>(tile_time);
  };
  const auto& kinds = waiting.kind_cycles;
  std::string text = fmt::format("run               {} cycles", waiting.run_cycles);
  if (report.clock_hz > 0) {
    text += fmt::format(" ({:.1f} µs)", 1e6 * static_cast<double>(waiting.run_cycles) / static_cast<double>(report.clock_hz));
  }
  text += fmt::format("\ntile time         compute {:.1f}%, exchange {:.1f}%, synchronisation {:.1f}%, idle {:.1f}%\n",
                      share(kinds[1]), share(kinds[0]), share(kinds[2]), share(kinds[3]));
  text += fmt::format("waiting           {} cycles at {} rendezvous, {:.1f}% of tile time\n", waiting.waited,
                      waiting.rendezvous.size(), share(waiting.waited));
  if (waiting.rendezvous.empty()) return text;

  std::vector<Rendezvous> most = waiting.rendezvous;
  std::stable_sort(most.begin(), most.end(), [](const Rendezvous& a, const Rendezvous& b) { return a.waited > b.waited; });
  if (most.size() > top) most.resize(top);
  text += fmt::format("\n{:>6} {:>5} {:>5} {:>10} {:>12}  {:<10} {}\n", "phase", "epoch", "tiles", "spread", "waited",
                      "last tile", "what it ran before");
  for (const Rendezvous& r : most) {
    const std::string before = r.held_by == NO_STEP ? "-" : std::string(report.text(report.steps[r.held_by].operation));
    text += fmt::format("{:>6} {:>5} {:>5} {:>10} {:>12}  {:<10} {}\n", r.phase, r.epoch, r.tiles,
                        r.last_arrival - r.first_arrival, r.waited, r.last_tile, before);
  }
  const auto list = [&](const std::vector<Holder>& holders, auto&& name) {
    std::string line;
    for (std::size_t k = 0; k < holders.size() && k < top; ++k) {
      line += fmt::format("{}{} ({} cycles at {} rendezvous)", k == 0 ? "" : ", ", name(holders[k].who),
                          holders[k].waiting, holders[k].times);
    }
    return line;
  };
  text += "\nheld by tiles     " +
          list(waiting.tiles, [](std::uint32_t tile) { return fmt::format("physical tile {}", tile); }) + "\n";
  text += "held by steps     " + list(waiting.steps, [&](std::uint32_t g) {
            const StepGroup& group = waiting.groups[g];
            return fmt::format("phase {} epoch {} {} {}", group.phase, group.epoch,
                               kivo_package::profile_step_kind_name(group.kind), group.work);
          }) + "\n";
  return text;
}

}  // namespace kivo_report

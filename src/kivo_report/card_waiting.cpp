#include "kivo_report/card_waiting.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kivo_report/card_clock.hpp"
#include "kivo_report/summaries.hpp"

namespace kivo_report {
namespace {

using kivo_package::ProfileStepKind;

/// One tile's arrival at a rendezvous.
struct Arrival {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  /// The tile's place in the report, its arrival on the card's clock, and
  /// the step it ran before.
  std::uint32_t row = 0;
  std::uint64_t at = 0;
  std::uint32_t before = NO_STEP;
};

/// Returns, for each of the report's steps, whether it is the
/// synchronisation step of a tile that takes part in its epoch.
std::vector<bool> taking_part(const kivo_records::ReportColumns& report) {
  std::vector<bool> part(report.steps.size(), false);
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const auto& step = report.steps[s];
    if (step.kind != ProfileStepKind::Synchronization) continue;
    for (const auto& entry : report.annotations[step.metadata]) {
      if (report.text(entry.name) == "active") part[s] = report.text(entry.value) == "true";
    }
  }
  return part;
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
  const std::vector<bool> part = taking_part(report);
  const std::uint32_t origin = card_origin(report);
  std::vector<Arrival> arrivals;
  std::uint64_t first_start = UINT64_MAX;
  std::uint64_t last_end = 0;
  for (std::size_t row = 0; row < report.tiles.size(); ++row) {
    const auto& samples = report.tiles[row].samples;
    const std::vector<std::uint64_t> starts = card_starts(samples, origin);
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      const auto& step = report.steps[samples.step[i]];
      const std::uint32_t cycles = sample_cycles(samples, i);
      waiting.kind_cycles[static_cast<std::size_t>(step.kind)] += cycles;
      first_start = std::min(first_start, starts[i]);
      last_end = std::max(last_end, starts[i] + cycles);
      if (part[samples.step[i]]) {
        arrivals.push_back({step.phase, step.epoch, static_cast<std::uint32_t>(row), starts[i],
                            i == 0 ? NO_STEP : samples.step[i - 1]});
      }
    }
  }
  waiting.run_cycles = last_end > first_start ? last_end - first_start : 0;
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
    return std::tie(a.phase, a.epoch) < std::tie(b.phase, b.epoch);
  });

  std::map<std::uint32_t, Holder> by_tile;
  std::map<std::uint32_t, Holder> by_group;
  std::map<std::tuple<std::uint32_t, std::uint32_t, ProfileStepKind, std::string, bool>, std::uint32_t> group_of;
  for (std::size_t first = 0; first < arrivals.size();) {
    std::size_t end = first;
    std::size_t last = first;
    while (end < arrivals.size() && arrivals[end].phase == arrivals[first].phase &&
           arrivals[end].epoch == arrivals[first].epoch) {
      // The last to arrive; the first in the report's order among equals.
      if (arrivals[end].at > arrivals[last].at) last = end;
      ++end;
    }
    Rendezvous meeting{arrivals[first].phase, arrivals[first].epoch, static_cast<std::uint32_t>(end - first),
                       arrivals[first].at, arrivals[last].at, report.tiles[arrivals[last].row].physical_tile, 0,
                       arrivals[last].before};
    for (std::size_t k = first; k < end; ++k) {
      meeting.first_arrival = std::min(meeting.first_arrival, arrivals[k].at);
      meeting.waited += meeting.last_arrival - arrivals[k].at;
    }
    waiting.waited += meeting.waited;
    Holder& tile = by_tile[meeting.last_tile];
    tile = {meeting.last_tile, tile.waiting + meeting.waited, tile.times + 1};
    if (meeting.held_by != NO_STEP) {
      const auto& step = report.steps[meeting.held_by];
      const std::string_view kernel = report.text(step.kernel);
      std::string work = kernel.empty() ? masked_operation(report.text(step.operation)) : std::string(kernel);
      const auto [at, added] = group_of.try_emplace(std::tuple(step.phase, step.epoch, step.kind, work, !kernel.empty()),
                                                    static_cast<std::uint32_t>(waiting.groups.size()));
      if (added) waiting.groups.push_back({step.phase, step.epoch, step.kind, std::move(work), !kernel.empty()});
      Holder& group = by_group[at->second];
      group = {at->second, group.waiting + meeting.waited, group.times + 1};
    }
    waiting.rendezvous.push_back(meeting);
    first = end;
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

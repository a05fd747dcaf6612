#include "kivo_report/profile_compare.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_report/summaries.hpp"

namespace kivo_report {
namespace {

/// A step group's phase, epoch, kind, work and whether the work is not a
/// kernel: a kernel and the masked name of a step without one may be the
/// same text (kernels first among equal texts, as the step table orders them).
using Key = std::tuple<std::uint32_t, std::uint32_t, kivo_package::ProfileStepKind, std::string, bool>;

/// Returns the key of a step table row.
Key key_of(const StepStatistics& step) {
  return {step.phase, step.epoch, step.kind, step.kernel.empty() ? masked_operation(step.name) : step.kernel,
          step.kernel.empty()};
}

/// Returns the step group of `key`.
StepGroup group_of(const Key& key) {
  return {std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), !std::get<4>(key)};
}

/// Returns whether the two runs have the same tiles with the same steps.
bool same_program(const kivo_records::ReportColumns& a, const kivo_records::ReportColumns& b) {
  if (a.tiles.size() != b.tiles.size()) return false;
  const auto same_step = [&](std::uint32_t x, std::uint32_t y) {
    const auto& p = a.steps[x];
    const auto& q = b.steps[y];
    return p.phase == q.phase && p.epoch == q.epoch && p.kind == q.kind && a.text(p.operation) == b.text(q.operation) &&
           a.text(p.kernel) == b.text(q.kernel);
  };
  for (std::size_t t = 0; t < a.tiles.size(); ++t) {
    const auto& x = a.tiles[t];
    const auto& y = b.tiles[t];
    if (x.physical_tile != y.physical_tile || x.samples.step.size() != y.samples.step.size()) return false;
    for (std::size_t i = 0; i < x.samples.step.size(); ++i) {
      if (!same_step(x.samples.step[i], y.samples.step[i])) return false;
    }
  }
  return true;
}

/// Returns each tile's span and each phase's time on the card, by physical
/// tile and by phase.
std::pair<std::map<std::uint32_t, std::uint64_t>, std::map<std::uint32_t, std::uint64_t>> spans(
    const kivo_records::ReportColumns& report) {
  // The phases of the report's steps, each once, and the place of each
  // step's phase among them, so that a sample finds its phase's extent by
  // index.
  std::vector<std::uint32_t> phase_list;
  std::unordered_map<std::uint32_t, std::uint32_t> place;
  std::vector<std::uint32_t> phase_of(report.steps.size());
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const auto [at, added] = place.try_emplace(report.steps[s].phase, static_cast<std::uint32_t>(phase_list.size()));
    if (added) phase_list.push_back(report.steps[s].phase);
    phase_of[s] = at->second;
  }
  // Each phase's first start and last end; a phase no sample measures keeps
  // its first start above its last end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extent(phase_list.size(), {UINT64_MAX, 0});
  std::map<std::uint32_t, std::uint64_t> tiles;
  const std::uint32_t origin = kivo_analysis::card_origin(report);
  for (const auto& tile : report.tiles) {
    const auto starts = kivo_analysis::card_starts(tile.samples, origin);
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::uint64_t end = starts[i] + kivo_analysis::sample_cycles(tile.samples, i);
      first = std::min(first, starts[i]);
      last = std::max(last, end);
      auto& [phase_first, phase_last] = extent[phase_of[tile.samples.step[i]]];
      phase_first = std::min(phase_first, starts[i]);
      phase_last = std::max(phase_last, end);
    }
    tiles[tile.physical_tile] = last > first ? last - first : 0;
  }
  std::map<std::uint32_t, std::uint64_t> phases;
  for (std::size_t p = 0; p < phase_list.size(); ++p) {
    if (extent[p].first <= extent[p].second) phases.emplace(phase_list[p], extent[p].second - extent[p].first);
  }
  return {tiles, phases};
}

/// Returns the entries of both maps, the largest change first (then by who).
std::vector<SpanChange> changes(const std::map<std::uint32_t, std::uint64_t>& before,
                                const std::map<std::uint32_t, std::uint64_t>& after) {
  std::vector<SpanChange> out;
  for (const auto& [who, cycles] : before) {
    const auto found = after.find(who);
    if (found != after.end()) out.push_back({who, cycles, found->second});
  }
  const auto size = [](const SpanChange& c) { return c.after > c.before ? c.after - c.before : c.before - c.after; };
  std::stable_sort(out.begin(), out.end(), [&](const SpanChange& a, const SpanChange& b) { return size(a) > size(b); });
  return out;
}

/// Returns the signed difference `after` less `before`.
std::int64_t difference(std::uint64_t before, std::uint64_t after) {
  return after >= before ? static_cast<std::int64_t>(after - before) : -static_cast<std::int64_t>(before - after);
}

/// Returns the steps of two runs of one program (the same tiles with the
/// same steps in the same order) whose cycles changed most, matched step
/// by step: at most MOST_STEP_CHANGES, the largest change first and, among
/// equal changes, in the report's order.
std::vector<StepChange> step_changes(const kivo_records::ReportColumns& before,
                                     const kivo_records::ReportColumns& after) {
  struct Moved {
    std::uint32_t size;
    std::uint32_t tile;
    std::uint32_t index;
  };
  // Ordered by the largest change, then the earliest place.
  const auto first = [](const Moved& a, const Moved& b) {
    return a.size != b.size ? a.size > b.size : (a.tile != b.tile ? a.tile < b.tile : a.index < b.index);
  };
  // A heap of the changes kept so far whose top is the least of them.
  std::vector<Moved> kept;
  for (std::size_t t = 0; t < before.tiles.size(); ++t) {
    const auto& x = before.tiles[t].samples;
    const auto& y = after.tiles[t].samples;
    for (std::size_t i = 0; i < x.step.size(); ++i) {
      const std::uint32_t a = kivo_analysis::sample_cycles(x, i);
      const std::uint32_t b = kivo_analysis::sample_cycles(y, i);
      const Moved moved{a > b ? a - b : b - a, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i)};
      if (moved.size == 0) continue;
      if (kept.size() < MOST_STEP_CHANGES) {
        kept.push_back(moved);
        std::push_heap(kept.begin(), kept.end(), first);
      } else if (first(moved, kept.front())) {
        std::pop_heap(kept.begin(), kept.end(), first);
        kept.back() = moved;
        std::push_heap(kept.begin(), kept.end(), first);
      }
    }
  }
  std::sort(kept.begin(), kept.end(), first);
  std::vector<StepChange> out;
  out.reserve(kept.size());
  for (const Moved& m : kept) {
    const auto& tile = before.tiles[m.tile];
    const auto& step = before.steps[tile.samples.step[m.index]];
    out.push_back({tile.physical_tile, m.index, step.phase, step.epoch, step.kind, std::string(before.text(step.operation)),
                   std::string(before.text(step.kernel)), kivo_analysis::sample_cycles(tile.samples, m.index),
                   kivo_analysis::sample_cycles(after.tiles[m.tile].samples, m.index)});
  }
  return out;
}

}  // namespace

Comparison compare_reports(const kivo_records::ReportColumns& before, const kivo_records::ReportColumns& after) {
  Comparison comparison;
  comparison.same_program = same_program(before, after);
  const CardWaiting waiting_before = card_waiting(before);
  const CardWaiting waiting_after = card_waiting(after);
  comparison.run_before = waiting_before.run_cycles;
  comparison.run_after = waiting_after.run_cycles;
  comparison.waited_before = waiting_before.waited;
  comparison.waited_after = waiting_after.waited;

  std::map<Key, StepStatistics> later;
  for (auto& step : step_statistics(after)) later.emplace(key_of(step), std::move(step));
  for (const StepStatistics& step : step_statistics(before)) {
    const Key key = key_of(step);
    const auto found = later.find(key);
    StepGroup group = group_of(key);
    if (found == later.end()) {
      comparison.only_before.push_back(std::move(group));
      continue;
    }
    const StepStatistics& next = found->second;
    const std::uint64_t moved = step.median > next.median ? step.median - next.median : next.median - step.median;
    const std::uint64_t spread = std::max(step.p99 - step.median, next.p99 - next.median);
    comparison.groups.push_back({std::move(group), step.name, step.samples, next.samples, step.median, next.median,
                                 step.total, next.total, moved > spread});
    later.erase(found);
  }
  for (const auto& [key, step] : later) comparison.only_after.push_back(group_of(key));
  std::stable_sort(comparison.groups.begin(), comparison.groups.end(), [](const GroupChange& a, const GroupChange& b) {
    return std::llabs(difference(a.total_before, a.total_after)) > std::llabs(difference(b.total_before, b.total_after));
  });
  const auto [tiles_before, phases_before] = spans(before);
  const auto [tiles_after, phases_after] = spans(after);
  comparison.tiles = changes(tiles_before, tiles_after);
  comparison.phases = changes(phases_before, phases_after);
  if (comparison.same_program) comparison.steps = step_changes(before, after);
  return comparison;
}

std::string comparison_json(const Comparison& comparison) {
  fmt::memory_buffer json;
  const auto out = std::back_inserter(json);
  fmt::format_to(out, R"({{"format":"kivo-profile-comparison","sameProgram":{},"run":[{},{}],"waited":[{},{}],"groups":[)",
                 comparison.same_program, comparison.run_before, comparison.run_after, comparison.waited_before,
                 comparison.waited_after);
  const auto group_fields = [&](const StepGroup& group) {
    fmt::format_to(out, R"("phase":{},"epoch":{},"kind":"{}","work":)", group.phase, group.epoch,
                   kivo_package::profile_step_kind_name(group.kind));
    kivo_io::append_json_string(json, group.work);
    fmt::format_to(out, R"(,"kernel":{})", group.kernel);
  };
  for (std::size_t k = 0; k < comparison.groups.size(); ++k) {
    const GroupChange& g = comparison.groups[k];
    json.append(std::string_view(k == 0 ? "{" : ",{"));
    group_fields(g.group);
    json.append(std::string_view(R"(,"name":)"));
    kivo_io::append_json_string(json, g.name);
    fmt::format_to(out, R"(,"samples":[{},{}],"median":[{},{}],"total":[{},{}],"beyondSpread":{}}})", g.samples_before,
                   g.samples_after, g.median_before, g.median_after, g.total_before, g.total_after, g.beyond_spread);
  }
  const auto groups = [&](std::string_view name, const std::vector<StepGroup>& list) {
    fmt::format_to(out, R"(],"{}":[)", name);
    for (std::size_t k = 0; k < list.size(); ++k) {
      json.append(std::string_view(k == 0 ? "{" : ",{"));
      group_fields(list[k]);
      json.push_back('}');
    }
  };
  groups("onlyBefore", comparison.only_before);
  groups("onlyAfter", comparison.only_after);
  const auto spans = [&](std::string_view name, const std::vector<SpanChange>& list) {
    fmt::format_to(out, R"(],"{}":[)", name);
    for (std::size_t k = 0; k < list.size(); ++k) {
      fmt::format_to(out, "{}[{},{},{}]", k == 0 ? "" : ",", list[k].who, list[k].before, list[k].after);
    }
  };
  spans("tiles", comparison.tiles);
  spans("phases", comparison.phases);
  json.append(std::string_view(R"(],"steps":[)"));
  for (std::size_t k = 0; k < comparison.steps.size(); ++k) {
    const StepChange& s = comparison.steps[k];
    fmt::format_to(out, R"({}{{"tile":{},"index":{},"phase":{},"epoch":{},"kind":"{}","name":)", k == 0 ? "" : ",",
                   s.physical_tile, s.index, s.phase, s.epoch, kivo_package::profile_step_kind_name(s.kind));
    kivo_io::append_json_string(json, s.name);
    json.append(std::string_view(R"(,"kernel":)"));
    kivo_io::append_json_string(json, s.kernel);
    fmt::format_to(out, R"(,"cycles":[{},{}]}})", s.before, s.after);
  }
  json.append(std::string_view("]}\n"));
  return fmt::to_string(json);
}

std::string summarize_comparison(const Comparison& comparison, std::size_t top) {
  const auto ratio = [](std::uint64_t before, std::uint64_t after) {
    return before == 0 ? std::string("-") : fmt::format("{:.3f}", static_cast<double>(after) / static_cast<double>(before));
  };
  std::string text = fmt::format("matched           {}\n",
                                 comparison.same_program ? "step by step (the same program)"
                                                         : "by phase, epoch and kind of work (different programs)");
  text += fmt::format("run               {} -> {} cycles ({:+} cycles, x{})\n", comparison.run_before, comparison.run_after,
                      difference(comparison.run_before, comparison.run_after),
                      ratio(comparison.run_before, comparison.run_after));
  text += fmt::format("waiting           {} -> {} cycles ({:+} cycles)\n", comparison.waited_before, comparison.waited_after,
                      difference(comparison.waited_before, comparison.waited_after));
  if (!comparison.only_before.empty() || !comparison.only_after.empty()) {
    text += fmt::format("unmatched         {} step groups of the base run only, {} of the new run only\n",
                        comparison.only_before.size(), comparison.only_after.size());
    const auto list = [&](const std::vector<StepGroup>& groups, std::string_view which) {
      for (std::size_t k = 0; k < groups.size() && k < top; ++k) {
        text += fmt::format("  {} phase {} epoch {} {} {}\n", which, groups[k].phase, groups[k].epoch,
                            kivo_package::profile_step_kind_name(groups[k].kind), groups[k].work);
      }
    };
    list(comparison.only_before, "base only:");
    list(comparison.only_after, "new only: ");
  }
  text += fmt::format("\n{:>6} {:>5} {:<15} {:<40} {:>9} {:>9} {:>12} {:>7}  {}\n", "phase", "epoch", "kind", "step",
                      "median", "-> median", "total change", "ratio", "beyond the spread");
  for (std::size_t k = 0; k < comparison.groups.size() && k < top; ++k) {
    const GroupChange& g = comparison.groups[k];
    std::string name = g.name;
    if (name.size() > 40) name = name.substr(0, 37) + "...";
    text += fmt::format("{:>6} {:>5} {:<15} {:<40} {:>9} {:>9} {:>+12} {:>7}  {}\n", g.group.phase, g.group.epoch,
                        kivo_package::profile_step_kind_name(g.group.kind), name, g.median_before, g.median_after,
                        difference(g.total_before, g.total_after), ratio(g.median_before, g.median_after),
                        g.beyond_spread ? "yes" : "no");
  }
  const auto spans_text = [&](const std::vector<SpanChange>& changes, std::string_view what) {
    std::string line;
    for (std::size_t k = 0; k < changes.size() && k < top; ++k) {
      line += fmt::format("{}{} {} ({:+} cycles, x{})", k == 0 ? "" : ", ", what, changes[k].who,
                          difference(changes[k].before, changes[k].after), ratio(changes[k].before, changes[k].after));
    }
    return line;
  };
  if (!comparison.steps.empty()) {
    text += fmt::format("\n{:>6} {:>6} {:>6} {:>5} {:<15} {:<40} {:>9} {:>9} {:>9} {:>7}\n", "tile", "step", "phase",
                        "epoch", "kind", "step changed most, tile by tile", "cycles", "-> cycles", "change", "ratio");
    for (std::size_t k = 0; k < comparison.steps.size() && k < top; ++k) {
      const StepChange& s = comparison.steps[k];
      std::string name = s.name;
      if (name.size() > 40) name = name.substr(0, 37) + "...";
      text += fmt::format("{:>6} {:>6} {:>6} {:>5} {:<15} {:<40} {:>9} {:>9} {:>+9} {:>7}\n", s.physical_tile, s.index,
                          s.phase, s.epoch, kivo_package::profile_step_kind_name(s.kind), name, s.before, s.after,
                          difference(s.before, s.after), ratio(s.before, s.after));
    }
  }
  text += "\ntiles changed     " + spans_text(comparison.tiles, "physical tile") + "\n";
  text += "phases changed    " + spans_text(comparison.phases, "phase") + "\n";
  return text;
}

}  // namespace kivo_report

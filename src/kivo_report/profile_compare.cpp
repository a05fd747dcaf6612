/*
 * Compares two profiled runs and renders the outcome as JSON or as terminal tables.
 * compare_reports analyses both reports, matches their results by key (kind of work, step group,
 * tile, phase) and gathers before-and-after figures into a Comparison, the matched lists sorted by
 * size of change. Helpers in the first unnamed namespace reduce one run to a keyed map, or pair
 * samples by position when both runs are of one program. comparison_json and summarize_comparison
 * read nothing but the Comparison, so the reports may be gone by then; the JSON holds its lists
 * whole, while the text cuts them at a row limit.
 */
#include "kivo_report/profile_compare.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_analysis/card_analysis.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/run_comparison.hpp"
#include "kivo_report/figures_json.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_report/text_table.hpp"

namespace kivo_report {

using kivo_analysis::difference;
namespace {

/// Returns each phase's time on the card: from the first start to the last
/// end of its samples on any tile. Every phase a sample measures has one,
/// whether it meets at a rendezvous or only computes.
std::map<std::uint32_t, std::uint64_t> phase_spans(const kivo_records::ReportColumns& report,
                                                   const kivo_analysis::CardTimeline& timeline) {
  // The phases of the report's steps, each once, and the place of each
  // step's phase among them, so that a sample finds its phase's extent by
  // index.
  std::vector<std::uint32_t> phase_list;
  // Maps a phase to its place in phase_list. Steps of phases 7, 7 and 9 give phase_list {7, 9} and
  // phase_of {0, 0, 1}.
  std::unordered_map<std::uint32_t, std::uint32_t> place;
  std::vector<std::uint32_t> phase_of(report.steps.size());
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    // try_emplace leaves an existing entry alone, so the current list size becomes the place of a
    // phase only when it is first seen. The push_back must follow at once to keep the place and
    // the list in step.
    const auto [at, added] = place.try_emplace(report.steps[s].phase, static_cast<std::uint32_t>(phase_list.size()));
    if (added) phase_list.push_back(report.steps[s].phase);
    phase_of[s] = at->second;
  }
  // Each phase's first start and last end; a phase no sample measures keeps
  // its first start above its last end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extent(phase_list.size(), {UINT64_MAX, 0});
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    // The timeline is indexed by the report's own tile and sample positions, so it has to come
    // from an analysis of this same report.
    const auto& line = timeline.tiles[t];
    const auto& steps = report.tiles[t].samples.step;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      auto& [phase_first, phase_last] = extent[phase_of[steps[i]]];
      phase_first = std::min(phase_first, line.start[i]);
      phase_last = std::max(phase_last, line.end[i]);
    }
  }
  std::map<std::uint32_t, std::uint64_t> phases;
  for (std::size_t p = 0; p < phase_list.size(); ++p) {
    // A phase without samples still holds (UINT64_MAX, 0) and is left out here. A phase whose
    // samples all start and end at one cycle passes the test and gets a span of 0.
    if (extent[p].first <= extent[p].second) phases.emplace(phase_list[p], extent[p].second - extent[p].first);
  }
  return phases;
}

/// Returns each tile's own work (see kivo_analysis::TileWork) by physical tile.
std::map<std::uint32_t, std::uint64_t> own_work(const kivo_analysis::CardAnalysis& analysis) {
  std::map<std::uint32_t, std::uint64_t> tiles;
  // Keyed by the physical tile and not by the position in the analysis, so that two runs that use
  // different sets of tiles can still be matched.
  for (const auto& tile : analysis.tiles) tiles[tile.physical_tile] = tile.cycles;
  return tiles;
}

/// Returns the cycles of each kind of work on a run's critical path.
std::map<Work, std::uint64_t> path_by_work(const kivo_analysis::CardAnalysis& analysis) {
  std::map<Work, std::uint64_t> by_work;
  for (std::size_t w = 0; w < analysis.path.work_cycles.size(); ++w) {
    // Kinds of work that spend nothing on the path get no entry, which keeps rows of 0 -> 0 out of
    // the comparison.
    if (analysis.path.work_cycles[w] != 0) by_work[analysis.works.works[w]] += analysis.path.work_cycles[w];
  }
  return by_work;
}

/// Returns the entries of both maps, the largest change first (then by who).
std::vector<SpanChange> changes(const std::map<std::uint32_t, std::uint64_t>& before,
                                const std::map<std::uint32_t, std::uint64_t>& after) {
  std::vector<SpanChange> out;
  for (const auto& [who, cycles] : before) {
    // A tile or phase found in one run only is dropped: it has no second figure to compare with.
    const auto found = after.find(who);
    if (found != after.end()) out.push_back({who, cycles, found->second});
  }
  // The figures are unsigned, so the smaller is taken from the larger; 684 -> 184 has size 500
  // just as 184 -> 684 has, where a plain subtraction would wrap.
  const auto size = [](const SpanChange& c) { return c.after > c.before ? c.after - c.before : c.before - c.after; };
  // The entries come out of the map in ascending order of who, and the stable sort keeps that
  // order among equal changes. An unstable sort would break the tie rule.
  std::stable_sort(out.begin(), out.end(), [&](const SpanChange& a, const SpanChange& b) { return size(a) > size(b); });
  return out;
}

/// Returns the steps of two runs of one program (the same tiles with the
/// same steps in the same order) whose cycles changed most, matched step
/// by step: at most MOST_STEP_CHANGES, the largest change first and, among
/// equal changes, in the report's order.
std::vector<StepChange> step_changes(const kivo_records::ReportColumns& before,
                                     const kivo_records::ReportColumns& after) {
  // A candidate holds just its size and its place. Names and cycles are looked up at the end for
  // the survivors, so no strings are copied for steps that are later pushed out.
  struct Moved {
    std::uint32_t size;
    std::uint32_t tile;
    std::uint32_t index;
  };
  // Ordered by the largest change, then the earliest place.
  const auto first = [](const Moved& a, const Moved& b) {
    // No two candidates share both tile and index, so this order has no ties and the result does
    // not depend on how the heap or the sort treats equal elements.
    return a.size != b.size ? a.size > b.size : (a.tile != b.tile ? a.tile < b.tile : a.index < b.index);
  };
  // A heap of the changes kept so far whose top is the least of them.
  std::vector<Moved> kept;
  // The tile and sample positions of the first report index the second one without a bounds check,
  // so the caller must have established that both runs are of the same program.
  for (std::size_t t = 0; t < before.tiles.size(); ++t) {
    const auto& x = before.tiles[t].samples;
    const auto& y = after.tiles[t].samples;
    for (std::size_t i = 0; i < x.step.size(); ++i) {
      // The length of a synchronisation step is time spent waiting for others; listing it would
      // name the tiles that waited instead of the step that made them wait.
      if (before.steps[x.step[i]].kind == kivo_package::ProfileStepKind::Synchronization) continue;
      const std::uint32_t a = kivo_analysis::sample_cycles(x, i);
      const std::uint32_t b = kivo_analysis::sample_cycles(y, i);
      // Taken in the direction that stays positive, since both counts are unsigned: 51 and 551
      // give 500 in either order.
      const Moved moved{a > b ? a - b : b - a, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i)};
      if (moved.size == 0) continue;
      if (kept.size() < MOST_STEP_CHANGES) {
        kept.push_back(moved);
        // With this comparator "less" means "ranks earlier", so the heap's front is the candidate
        // that ranks last: the smallest change, and among equals the latest place.
        std::push_heap(kept.begin(), kept.end(), first);
      } else if (first(moved, kept.front())) {
        // pop_heap moves the weakest to the back, where it is overwritten, and push_heap restores
        // the heap. The vector never grows past the limit.
        std::pop_heap(kept.begin(), kept.end(), first);
        kept.back() = moved;
        std::push_heap(kept.begin(), kept.end(), first);
      }
    }
  }
  // A heap is only partly ordered, so the survivors still need a sort. The same comparator puts
  // the largest change in front.
  std::sort(kept.begin(), kept.end(), first);
  std::vector<StepChange> out;
  out.reserve(kept.size());
  for (const Moved& m : kept) {
    const auto& tile = before.tiles[m.tile];
    const auto& step = before.steps[tile.samples.step[m.index]];
    // Phase, epoch, kind and names are read from the first report alone, as matching programs have
    // the same step at this place; only the cycles are taken from both. The texts are copied into
    // strings so that the result does not refer to the report.
    out.push_back({tile.physical_tile, m.index, step.phase, step.epoch, step.kind, std::string(before.text(step.operation)),
                   std::string(before.text(step.kernel)), kivo_analysis::sample_cycles(tile.samples, m.index),
                   kivo_analysis::sample_cycles(after.tiles[m.tile].samples, m.index)});
  }
  return out;
}

}  // namespace

// Works in stages: analyse both runs, stop if either analysis failed, then match paths, step
// groups, kinds of work, tiles and phases in turn. The statistics are moved out of the two sides
// along the way, so a stage added later must not expect them to be intact.
kivo::Result<Comparison> compare_reports(const kivo_records::ReportColumns& before,
                                         const kivo_records::ReportColumns& after) {
  // Each run's analyses are made on a thread of their own: they share
  // nothing but the (read-only) reports.
  struct Side {
    kivo::Result<kivo_analysis::CardAnalysis> analysis;
    std::vector<StepStatistics> steps;
    std::vector<KernelStatistics> works;
  };
  const auto side = [](const kivo_records::ReportColumns& report) {
    return Side{kivo_analysis::analyse_card(report), step_statistics(report), kernel_statistics(report)};
  };
  // launch::async forces a real thread; the default policy could put the work off until get().
  // std::cref is needed because std::async copies its arguments, which here would copy the whole
  // report. The second report must therefore stay alive and unchanged until the thread ends.
  auto later_side = std::async(std::launch::async, side, std::cref(after));
  Side base = side(before);
  // Settled before the decisions, since it selects how they are made: from pairs of samples for
  // one program, by ranks otherwise.
  const bool one_program = kivo_analysis::same_program(before, after);
  const kivo_analysis::RunDecisions decisions = kivo_analysis::decide_changes(before, after, one_program);
  // Waits for the thread and rethrows here any exception it ended with. Both sides are complete
  // from this point on.
  Side later = later_side.get();
  // The base run is checked first, so it is the one named when both analyses fail. Neither
  // analysis may be dereferenced before these two checks.
  if (!base.analysis) return kivo::fail("base run: {}", base.analysis.error().message);
  if (!later.analysis) return kivo::fail("new run: {}", later.analysis.error().message);
  const kivo_analysis::CardAnalysis& a = *base.analysis;
  const kivo_analysis::CardAnalysis& b = *later.analysis;

  Comparison comparison;
  comparison.same_program = one_program;
  comparison.run_before = a.run_cycles;
  comparison.run_after = b.run_cycles;
  comparison.waited_before = a.waited;
  comparison.waited_after = b.waited;

  // The two critical paths side by side, by kind of work.
  const auto path_before = path_by_work(a);
  // Not const, unlike its partner: matched entries are erased below, so what remains is the work
  // found only on the new path.
  auto path_after = path_by_work(b);
  for (const auto& [work, cycles] : path_before) {
    const auto found = path_after.find(work);
    // Work that has left the critical path is kept with 0 after it, and work new to the path gets
    // 0 before it. Dropping either would stop the differences from adding up to the run's change.
    comparison.path.push_back({work, cycles, found == path_after.end() ? 0 : found->second});
    if (found != path_after.end()) path_after.erase(found);
  }
  for (const auto& [work, cycles] : path_after) comparison.path.push_back({work, 0, cycles});
  // Sorted by absolute difference, so a large gain ranks as high as an equally large loss. Equal
  // ones keep the order they were added in: work on the base path first, then work only on the new
  // one.
  std::stable_sort(comparison.path.begin(), comparison.path.end(), [](const PathChange& x, const PathChange& y) {
    return std::llabs(difference(x.before, x.after)) > std::llabs(difference(y.before, y.after));
  });
  comparison.lead_in_before = a.path.lead_in;
  comparison.lead_in_after = b.path.lead_in;
  comparison.between_before = a.path.between;
  comparison.between_after = b.path.between;

  std::map<StepGroup, StepStatistics> later_groups;
  // The key is copied from step.group before the step itself is moved, because a pair builds its
  // first member before its second.
  for (auto& step : later.steps) later_groups.emplace(step.group, std::move(step));
  for (StepStatistics& step : base.steps) {
    const auto found = later_groups.find(step.group);
    if (found == later_groups.end()) {
      // The group is moved away, which is fine only because this step is not used again after the
      // continue.
      comparison.only_before.push_back(std::move(step.group));
      continue;
    }
    const StepStatistics& next = found->second;
    const auto decided = decisions.groups.find(step.group);
    comparison.groups.push_back({step.group, step.name, step.samples, next.samples, step.median, next.median,
                                 step.total, next.total,
                                 decided == decisions.groups.end() ? kivo_analysis::ChangeDecision{} : decided->second});
    // Has to come after the row is built, since next refers into the erased entry. Erasing matched
    // groups leaves exactly those of the new run for only_after.
    later_groups.erase(found);
  }
  for (const auto& [group, step] : later_groups) comparison.only_after.push_back(group);
  // Ranks by change of total cycles, not of the median: one tile's add going from 51 to 551 moves
  // the total from 150 to 650 while the median stays at 50, and it should still come first.
  std::stable_sort(comparison.groups.begin(), comparison.groups.end(), [](const GroupChange& x, const GroupChange& y) {
    return std::llabs(difference(x.total_before, x.total_after)) > std::llabs(difference(y.total_before, y.total_after));
  });

  // Each kind of work across phases, as the kernels table of each run gives it.
  std::map<Work, KernelStatistics> later_works;
  // The key is a complete temporary with its own copies before emplace moves the statistics, so
  // the name is not lost to the move.
  for (auto& work : later.works) later_works.emplace(Work{work.kind, work.name, work.kernel}, std::move(work));
  for (const KernelStatistics& work : base.works) {
    Work key{work.kind, work.name, work.kernel};
    const auto found = later_works.find(key);
    // Kinds of work found in one run only are skipped and not reported from here; only_before and
    // only_after list step groups, not these rollups.
    if (found == later_works.end()) continue;
    const KernelStatistics& next = found->second;
    const auto decided = decisions.works.find(key);
    // The key is moved into the row, so both lookups that use it must come first.
    comparison.works.push_back({std::move(key), work.samples, next.samples, work.median, next.median, work.total,
                                next.total,
                                decided == decisions.works.end() ? kivo_analysis::ChangeDecision{} : decided->second});
  }
  std::stable_sort(comparison.works.begin(), comparison.works.end(), [](const WorkChange& x, const WorkChange& y) {
    return std::llabs(difference(x.total_before, x.total_after)) > std::llabs(difference(y.total_before, y.total_after));
  });

  comparison.tiles = changes(own_work(a), own_work(b));
  // Each report goes with the timeline of its own replay, because phase_spans reads the two by the
  // same positions.
  comparison.phases = changes(phase_spans(before, a.replay.observed()), phase_spans(after, b.replay.observed()));
  // This guard upholds the precondition of step_changes. For two different programs the list stays
  // empty.
  if (comparison.same_program) comparison.steps = step_changes(before, after);
  return comparison;
}

namespace {

/// Writes a decision's members: "ratio", "interval" ([low, high], paired
/// decisions only), "pairs" or "ranked" (the pairs, or the samples of the
/// smaller run, it rests on), "changed".
void decision_members(FiguresJson& json, const kivo_analysis::ChangeDecision& d) {
  // A script can tell the two kinds of decision apart by their members: "interval" and "pairs"
  // appear together, "ranked" appears without them.
  json.member("ratio", d.ratio);
  if (d.paired) {
    json.key("interval").array().value(d.low).value(d.high).end();
    json.member("pairs", d.count);
  } else {
    json.member("ranked", d.count);
  }
  json.member("changed", d.changed);
}

/// Writes the members that name a kind of work: "kind", "work", "kernel".
void work_members(FiguresJson& json, kivo_package::ProfileStepKind kind, std::string_view work, bool kernel) {
  // The kernel flag is part of the identity: a kernel "relu" and a step without a kernel whose
  // operation is named "relu" differ in nothing else here.
  json.member("kind", kivo_package::profile_step_kind_name(kind)).member("work", work).member("kernel", kernel);
}

/// Writes a pair of figures, before and after, as an array.
template <class T>
void pair_member(FiguresJson& json, std::string_view name, T before, T after) {
  // Both values share the one deduced type T, so a call that mixes two integer types does not
  // compile.
  json.key(name).array().value(before).value(after).end();
}

std::string ratio_text(std::uint64_t before, std::uint64_t after) {
  // A ratio to 0 has no value and is shown as "-". Otherwise 150 -> 650 gives "x4.333".
  return before == 0 ? std::string("-") : fmt::format("x{:.3f}", static_cast<double>(after) / static_cast<double>(before));
}

/// A decision said in a table: "changed" or "within noise", with the
/// median ratio and, when paired, its interval.
std::string decision_text(const kivo_analysis::ChangeDecision& d) {
  const std::string verdict = d.changed ? "changed" : "within noise";
  // Tested before the formats below, so a decision that rests on no samples shows neither a
  // verdict nor a ratio.
  if (d.count == 0) return "-";
  if (!d.paired) return fmt::format("{} (ranks, x{:.4f})", verdict, d.ratio);
  return fmt::format("{} (x{:.4f}, x{:.4f}..x{:.4f})", verdict, d.ratio, d.low, d.high);
}

}  // namespace

// The writer is stateful: every object() and array() needs its own end(), in reverse order of
// opening. A missing or extra end() would put all later members at the wrong level.
std::string comparison_json(const Comparison& comparison) {
  FiguresJson json;
  json.object().member("format", "kivo-profile-comparison").member("sameProgram", comparison.same_program);
  pair_member(json, "run", comparison.run_before, comparison.run_after);
  pair_member(json, "waited", comparison.waited_before, comparison.waited_after);
  json.key("criticalPath").object();
  pair_member(json, "leadIn", comparison.lead_in_before, comparison.lead_in_after);
  pair_member(json, "between", comparison.between_before, comparison.between_after);
  json.key("works").array();
  for (const PathChange& p : comparison.path) {
    json.object();
    work_members(json, p.work.kind, p.work.name, p.work.kernel);
    pair_member(json, "cycles", p.before, p.after);
    json.end();
  }
  // Closes the "works" array, then "criticalPath". The "works" written further down is a separate
  // member of the outermost object.
  json.end().end();
  const auto group_members = [&](const StepGroup& group) {
    json.member("phase", group.phase).member("epoch", group.epoch);
    work_members(json, group.kind, group.work, group.kernel);
  };
  json.key("groups").array();
  for (const GroupChange& g : comparison.groups) {
    json.object();
    group_members(g.group);
    json.member("name", std::string_view(g.name));
    pair_member(json, "samples", g.samples_before, g.samples_after);
    pair_member(json, "median", g.median_before, g.median_after);
    pair_member(json, "total", g.total_before, g.total_after);
    decision_members(json, g.decision);
    json.end();
  }
  json.end().key("works").array();
  for (const WorkChange& w : comparison.works) {
    json.object();
    work_members(json, w.work.kind, w.work.name, w.work.kernel);
    pair_member(json, "samples", w.samples_before, w.samples_after);
    pair_member(json, "median", w.median_before, w.median_after);
    pair_member(json, "total", w.total_before, w.total_after);
    decision_members(json, w.decision);
    json.end();
  }
  json.end();
  // The lists are passed by pointer because a braced list copies its elements, which would copy
  // both vectors. std::pair turns the literals into plain character pointers, so names of
  // different lengths still have one type.
  for (const auto& [name, list] : {std::pair{"onlyBefore", &comparison.only_before}, std::pair{"onlyAfter", &comparison.only_after}}) {
    json.key(name).array();
    for (const StepGroup& group : *list) {
      json.object();
      group_members(group);
      json.end();
    }
    json.end();
  }
  for (const auto& [name, list] : {std::pair{"tiles", &comparison.tiles}, std::pair{"phases", &comparison.phases}}) {
    json.key(name).array();
    // Each entry is a bare triple of who, before and after, such as [5,184,684] for physical tile
    // 5.
    for (const SpanChange& c : *list) json.array().value(c.who).value(c.before).value(c.after).end();
    json.end();
  }
  // Written even when empty. An empty array means either two different programs or no changed
  // step, and "sameProgram" tells which.
  json.key("steps").array();
  for (const StepChange& step : comparison.steps) {
    json.object()
        .member("tile", step.physical_tile)
        .member("index", step.index)
        .member("phase", step.phase)
        .member("epoch", step.epoch)
        .member("kind", kivo_package::profile_step_kind_name(step.kind))
        .member("name", std::string_view(step.name))
        .member("kernel", std::string_view(step.kernel));
    pair_member(json, "cycles", step.before, step.after);
    json.end();
  }
  // Closes the "steps" array and then the outermost object, so the text is taken from a finished
  // document.
  json.end().end();
  return json.text();
}

// Each table and list is cut at top on its own. The lists arrive sorted, so the first rows are the
// largest changes and nothing is sorted here.
std::string summarize_comparison(const Comparison& comparison, std::size_t top) {
  std::string text = fmt::format("matched           {}\n",
                                 comparison.same_program ? "step by step (the same program)"
                                                         : "by phase, epoch and kind of work (different programs)");
  text += fmt::format("run               {} -> {} cycles ({:+} cycles, {})\n", comparison.run_before,
                      comparison.run_after, difference(comparison.run_before, comparison.run_after),
                      ratio_text(comparison.run_before, comparison.run_after));
  text += fmt::format("waiting           {} -> {} cycles ({:+} cycles)\n", comparison.waited_before, comparison.waited_after,
                      difference(comparison.waited_before, comparison.waited_after));
  text += fmt::format("decided           {}\n",
                      comparison.same_program
                          ? "from pairs: each step on each tile gives the ratio of its cycles; a change is the median "
                            "ratio, \"changed\" when its 99 % interval leaves out x1"
                          : "by a rank test of each group's samples in both runs, \"changed\" at the 1 % level");
  if (!comparison.only_before.empty() || !comparison.only_after.empty()) {
    text += fmt::format("unmatched         {} step groups of the base run only, {} of the new run only\n",
                        comparison.only_before.size(), comparison.only_after.size());
    const auto list = [&](const std::vector<StepGroup>& groups, std::string_view which) {
      for (std::size_t k = 0; k < groups.size() && k < top; ++k) {
        // The newline is added after terminal_text has returned, so it does not pass through that
        // call.
        text += terminal_text(fmt::format("  {} phase {} epoch {} {} {}", which, groups[k].phase, groups[k].epoch,
                                          kivo_package::profile_step_kind_name(groups[k].kind), groups[k].work)) +
                '\n';
      }
    };
    list(comparison.only_before, "base only:");
    // The trailing space makes this label as wide as "base only:", so the two lists line up.
    list(comparison.only_after, "new only: ");
  }

  // What the run's change is made of: the critical paths side by side.
  TextTable path({{"the run's change, by work on the critical paths", TextTable::Align::Left, 48},
                  {"base path", TextTable::Align::Right},
                  {"new path", TextTable::Align::Right},
                  {"change", TextTable::Align::Right}});
  // Gathers the signed changes of the rows past the limit, so that the change column still adds up
  // to the run's change when the table is cut. Gains and losses among them cancel.
  std::int64_t rest = 0;
  for (std::size_t k = 0; k < comparison.path.size(); ++k) {
    const PathChange& p = comparison.path[k];
    if (k < top) {
      path.add({kivo_analysis::work_label(p.work), fmt::format("{}", p.before), fmt::format("{}", p.after),
                fmt::format("{:+}", difference(p.before, p.after))});
    } else {
      rest += difference(p.before, p.after);
    }
  }
  // With 8 kinds of work and a top of 5 this adds "3 other kinds of work". The row has only a
  // change, as its two path cells are left blank.
  if (comparison.path.size() > top) {
    path.add({fmt::format("{} other kinds of work", comparison.path.size() - top), "", "", fmt::format("{:+}", rest)});
  }
  // This row and the next are added whatever top is, since the column would not add up to the
  // run's change without them.
  path.add({"before the path's first step", fmt::format("{}", comparison.lead_in_before),
            fmt::format("{}", comparison.lead_in_after),
            fmt::format("{:+}", difference(comparison.lead_in_before, comparison.lead_in_after))});
  // The between figures are signed already and are subtracted directly, unlike the unsigned ones
  // around them.
  path.add({"between steps", fmt::format("{}", comparison.between_before), fmt::format("{}", comparison.between_after),
            fmt::format("{:+}", comparison.between_after - comparison.between_before)});
  text += '\n' + path.render();

  TextTable works({{"kind of work, across phases", TextTable::Align::Left, 48},
                   {"median", TextTable::Align::Right},
                   {"-> median", TextTable::Align::Right},
                   {"total change", TextTable::Align::Right},
                   {"total ratio", TextTable::Align::Right},
                   {"decision", TextTable::Align::Left}});
  // Unlike the path table, this one has no row for the remainder: its totals cover all samples and
  // are not meant to add up to the run's change.
  for (std::size_t k = 0; k < comparison.works.size() && k < top; ++k) {
    const WorkChange& w = comparison.works[k];
    works.add({kivo_analysis::work_label(w.work), fmt::format("{}", w.median_before), fmt::format("{}", w.median_after),
               fmt::format("{:+}", difference(w.total_before, w.total_after)), ratio_text(w.total_before, w.total_after),
               decision_text(w.decision)});
  }
  text += '\n' + works.render();

  TextTable groups({{"phase", TextTable::Align::Right},
                    {"epoch", TextTable::Align::Right},
                    {"kind", TextTable::Align::Left},
                    {"step", TextTable::Align::Left, 40},
                    {"median", TextTable::Align::Right},
                    {"-> median", TextTable::Align::Right},
                    {"total change", TextTable::Align::Right},
                    {"decision", TextTable::Align::Left}});
  for (std::size_t k = 0; k < comparison.groups.size() && k < top; ++k) {
    const GroupChange& g = comparison.groups[k];
    groups.add({fmt::format("{}", g.group.phase), fmt::format("{}", g.group.epoch),
                std::string(kivo_analysis::kind_word(g.group.kind)), g.name, fmt::format("{}", g.median_before),
                fmt::format("{}", g.median_after), fmt::format("{:+}", difference(g.total_before, g.total_after)),
                decision_text(g.decision)});
  }
  text += '\n' + groups.render();

  // The whole table is left out for two different programs, and also for one program when no
  // step's cycles changed.
  if (!comparison.steps.empty()) {
    TextTable steps({{"tile", TextTable::Align::Right},
                     {"step", TextTable::Align::Right},
                     {"phase", TextTable::Align::Right},
                     {"epoch", TextTable::Align::Right},
                     {"kind", TextTable::Align::Left},
                     {"step changed most, tile by tile (waiting aside)", TextTable::Align::Left, 48},
                     {"cycles", TextTable::Align::Right},
                     {"-> cycles", TextTable::Align::Right},
                     {"change", TextTable::Align::Right},
                     {"ratio", TextTable::Align::Right}});
    for (std::size_t k = 0; k < comparison.steps.size() && k < top; ++k) {
      const StepChange& s = comparison.steps[k];
      steps.add({fmt::format("{}", s.physical_tile), fmt::format("{}", s.index), fmt::format("{}", s.phase),
                 fmt::format("{}", s.epoch), std::string(kivo_analysis::kind_word(s.kind)), s.name,
                 fmt::format("{}", s.before), fmt::format("{}", s.after), fmt::format("{:+}", difference(s.before, s.after)),
                 ratio_text(s.before, s.after)});
    }
    text += '\n' + steps.render();
  }
  // Joins the first entries with commas on one line; tile 5 going from 184 to 684 ends in
  // "x3.717". Entries that did not change are listed too when top reaches them, because changes()
  // keeps them.
  const auto spans_text = [&](const std::vector<SpanChange>& changes, std::string_view what) {
    std::string line;
    for (std::size_t k = 0; k < changes.size() && k < top; ++k) {
      line += fmt::format("{}{} {} ({:+} cycles, {})", k == 0 ? "" : ", ", what, changes[k].who,
                          difference(changes[k].before, changes[k].after), ratio_text(changes[k].before, changes[k].after));
    }
    return line;
  };
  text += "\ntiles changed     " + spans_text(comparison.tiles, "physical tile") + " (by own work)\n";
  text += "phases changed    " + spans_text(comparison.phases, "phase") + "\n";
  return text;
}

}  // namespace kivo_report

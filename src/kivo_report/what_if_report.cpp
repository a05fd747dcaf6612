/*
 * Turns the results of a what-if analysis into terminal text and JSON; the replaying and ranking
 * are done before it is called. The text for one prediction compares the run, the critical paths
 * and the last tiles of rendezvous, while the text for a causal profile lists gains by kernel and
 * by tile. Both cut their tables at `top` rows, whereas the JSON writes its lists in full. Work
 * kinds are held as indices: a path's cycles and step counts at index w belong to entry w of the
 * analysis's list of works, so paths can only be shown with the analysis they came from.
 */
#include "kivo_report/what_if_report.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "kivo_analysis/change_decision.hpp"
#include "kivo_report/card_waiting.hpp"
#include "kivo_report/figures_json.hpp"
#include "kivo_report/text_table.hpp"

namespace kivo_report {
namespace {

using kivo_analysis::difference;

// Gives the new value as a multiple of the old: 2000 to 1500 reads "x0.7500". A zero baseline has
// no ratio and gives "-" instead of an infinity or NaN.
std::string ratio_text(std::uint64_t before, std::uint64_t after) {
  return before == 0 ? std::string("-") : fmt::format("x{:.4f}", static_cast<double>(after) / static_cast<double>(before));
}

// The sign is always printed: -50 of 2000 reads "-2.50 %". A whole of zero or less gives "-".
std::string percent(double part, double whole) {
  return whole <= 0 ? std::string("-") : fmt::format("{:+.2f} %", 100.0 * part / whole);
}

/// The change named, in words.
std::string change_text(const kivo_analysis::Change& change) {
  // Kernels come first, then tiles, in one list; the separator depends on `named` being empty, so
  // it is right when either list is. One kernel a and tile 3 at factor 0.5 read "kernel a,
  // physical tile 3 at x0.5 of its cycles".
  std::string named;
  for (const auto& kernel : change.kernels) named += fmt::format("{}kernel {}", named.empty() ? "" : ", ", kernel);
  for (const auto tile : change.tiles) named += fmt::format("{}physical tile {}", named.empty() ? "" : ", ", tile);
  return fmt::format("{} at x{} of its cycles", named, change.factor);
}

/// The two critical paths side by side by kind of work, the largest change
/// first, then the time before their first steps and between their steps.
std::string paths_table(const kivo_analysis::CardAnalysis& analysis, const kivo_analysis::CriticalPath& before,
                        const kivo_analysis::CriticalPath& after, std::size_t top) {
  // Holds indices of works, not rows, so sorting leaves the cycle arrays untouched. The loop is
  // bounded by `before`, so `after` must have at least as many entries.
  std::vector<std::size_t> order;
  for (std::size_t w = 0; w < before.work_cycles.size(); ++w) {
    // Work found on just one of the two paths stays in, since appearing or vanishing is itself a
    // change; work on neither is left out.
    if (before.work_cycles[w] != 0 || after.work_cycles[w] != 0) order.push_back(w);
  }
  const auto change = [&](std::size_t w) { return std::llabs(difference(before.work_cycles[w], after.work_cycles[w])); };
  // Ranks by the size of the change whatever its sign, then by the cycles on the present path. The
  // stable sort leaves full ties in index order, so the same input gives the same table.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return change(a) != change(b) ? change(a) > change(b) : before.work_cycles[a] > before.work_cycles[b];
  });
  TextTable table({{"kind of work on the critical path", TextTable::Align::Left, 48},
                   {"now", TextTable::Align::Right},
                   {"predicted", TextTable::Align::Right},
                   {"change", TextTable::Align::Right}});
  // Signed sum of the changes that get no row of their own; rises and falls cancel. With top = 2
  // and changes of -500, +200, -40 and +10, the closing row stands for 2 other kinds and shows
  // -30.
  std::int64_t rest = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t w = order[k];
    // Goes on past `top` instead of stopping, because the remaining changes must still reach
    // `rest`.
    if (k >= top) {
      rest += difference(before.work_cycles[w], after.work_cycles[w]);
      continue;
    }
    table.add({kivo_analysis::work_label(analysis.works.works[w]), fmt::format("{}", before.work_cycles[w]),
               fmt::format("{}", after.work_cycles[w]), fmt::format("{:+}", difference(before.work_cycles[w], after.work_cycles[w]))});
  }
  if (order.size() > top) table.add({fmt::format("{} other kinds of work", order.size() - top), "", "", fmt::format("{:+}", rest)});
  table.add({"before the path's first step", fmt::format("{}", before.lead_in), fmt::format("{}", after.lead_in),
             fmt::format("{:+}", difference(before.lead_in, after.lead_in))});
  // Subtracted directly, unlike the rows above, so `between` has to be a signed count: with an
  // unsigned one a decrease would wrap.
  table.add({"between steps", fmt::format("{}", before.between), fmt::format("{}", after.between),
             fmt::format("{:+}", after.between - before.between)});
  return table.render("  ");
}

// Writes exactly one object as the value of a key the caller has just written, and closes all it
// opens, so the caller goes on at its own level.
void path_json(FiguresJson& json, const kivo_analysis::CardAnalysis& analysis, const kivo_analysis::CriticalPath& path) {
  json.object()
      .member("run", path.run_cycles)
      .member("leadIn", path.lead_in)
      .member("between", path.between)
      .member("endTile", path.end_tile)
      .member("endingTied", path.ending_tied)
      .member("rendezvous", path.rendezvous)
      .member("tiedRendezvous", path.tied_rendezvous);
  json.key("kinds").object();
  // The order must match the indices of `kind_cycles`; reordering either one would put cycles
  // under the wrong name without any error.
  const char* names[] = {"exchange", "compute", "synchronisation", "idle"};
  for (std::size_t k = 0; k < 4; ++k) json.member(names[k], path.kind_cycles[k]);
  json.end();
  json.key("works").array();
  for (std::size_t w = 0; w < path.work_cycles.size(); ++w) {
    // Kinds of work without cycles on this path are skipped, so the lists before and after can
    // differ in length and have to be matched by their fields, not by position.
    if (path.work_cycles[w] == 0) continue;
    const auto& work = analysis.works.works[w];
    json.object()
        .member("kind", kivo_package::profile_step_kind_name(work.kind))
        .member("work", std::string_view(work.name))
        .member("kernel", work.kernel)
        .member("cycles", path.work_cycles[w])
        .member("steps", path.work_samples[w])
        .end();
  }
  // Closes the array of works, then the path's object.
  json.end().end();
}

}  // namespace

std::string summarize_prediction(const kivo_analysis::CardAnalysis& analysis, const kivo_analysis::Change& change,
                                 const kivo_analysis::Prediction& prediction, std::size_t top) {
  std::string text = "change            " + terminal_text(change_text(change)) + "\n";
  // A run going from 2000 to 1900 cycles reads "x0.9500" and "-5.00 % of the run". With a base run
  // of 0, both the ratio and the share become "-".
  text += fmt::format("run               {} -> {} cycles ({:+} cycles, {}, {} of the run)\n", prediction.base_run,
                      prediction.predicted_run, difference(prediction.base_run, prediction.predicted_run),
                      ratio_text(prediction.base_run, prediction.predicted_run),
                      percent(static_cast<double>(difference(prediction.base_run, prediction.predicted_run)),
                              static_cast<double>(prediction.base_run)));
  text += fmt::format("critical path     now {} rendezvous and {} steps ending on physical tile {}; predicted {} and {} "
                      "ending on physical tile {}\n",
                      prediction.base_path.rendezvous, prediction.base_path.steps.size(),
                      with_ties(prediction.base_path.end_tile, prediction.base_path.ending_tied),
                      prediction.predicted_path.rendezvous, prediction.predicted_path.steps.size(),
                      with_ties(prediction.predicted_path.end_tile, prediction.predicted_path.ending_tied));
  text += paths_table(analysis, prediction.base_path, prediction.predicted_path, top);
  // Counts every moved rendezvous, so the total stays right when the table below is cut at `top`.
  text += fmt::format("\nnew last tiles    {} of {} rendezvous have another last tile\n", prediction.new_last.size(),
                      analysis.meetings.size());
  // Without this test a change that moves nothing would print a table of headings alone.
  if (!prediction.new_last.empty()) {
    TextTable moved({{"phase", TextTable::Align::Right},
                     {"epoch", TextTable::Align::Right},
                     {"last tile now", TextTable::Align::Right},
                     {"predicted", TextTable::Align::Right}});
    for (std::size_t k = 0; k < prediction.new_last.size() && k < top; ++k) {
      const auto& m = prediction.new_last[k];
      moved.add({fmt::format("{}", m.phase), fmt::format("{}", m.epoch), fmt::format("{}", m.before),
                 fmt::format("{}", m.after)});
    }
    text += moved.render("  ");
  }
  return text;
}

std::string summarize_causal_profile(const kivo_analysis::CardAnalysis& analysis,
                                     const kivo_analysis::CausalProfile& causal, std::size_t top) {
  std::string text = fmt::format(
      "causal profile    what the run ({} cycles) would gain if one kernel's or one tile's work took x{} of its cycles\n",
      causal.base_run, causal.factor);
  const double tile_time = static_cast<double>(causal.tile_time);
  // One layout serves both rankings; `kernels` picks the heading, the alignment and which field of
  // the gain names the row. Rows keep the order they arrive in, so the gains must already be
  // ranked for the cut at `top` to keep the largest.
  const auto table = [&](const std::vector<kivo_analysis::Gain>& gains, bool kernels) {
    TextTable out({{kernels ? "kernel" : "physical tile", kernels ? TextTable::Align::Left : TextTable::Align::Right, 48},
                   {"of tile time", TextTable::Align::Right},
                   {"predicted run", TextTable::Align::Right},
                   {"gain", TextTable::Align::Right},
                   {"of the run", TextTable::Align::Right}});
    for (std::size_t k = 0; k < gains.size() && k < top; ++k) {
      const auto& g = gains[k];
      // The predicted run is passed first, the reverse of the run line in summarize_prediction, so
      // a shorter run shows up here as a gain and not as a negative change.
      const std::int64_t gain = difference(g.predicted_run, causal.base_run);
      // The share of tile time is formatted here and not with percent(), which would put a sign on
      // it: 250 of 1000 cycles is "25.00 %", not "+25.00 %".
      out.add({kernels ? g.kernel : fmt::format("{}", g.tile),
               tile_time <= 0 ? std::string("-")
                              : fmt::format("{:.2f} %", 100.0 * static_cast<double>(g.cycles) / tile_time),
               fmt::format("{}", g.predicted_run), fmt::format("{:+}", gain),
               percent(static_cast<double>(gain), static_cast<double>(causal.base_run))});
    }
    return out.render("  ");
  };
  text += "\n" + table(causal.kernels, true);
  text += "\n" + table(causal.tiles, false);
  const auto& path = analysis.path;
  // A run without cycles has no path worth a table, so the whole section is left out.
  if (path.run_cycles > 0) {
    text += fmt::format("\ncritical path     {} cycles through {} rendezvous and {} steps, ending on physical tile {}\n",
                        path.run_cycles, path.rendezvous, path.steps.size(), with_ties(path.end_tile, path.ending_tied));
    text += critical_path_table(analysis, path, top);
  }
  return text;
}

// Either pointer may be null, and its sections are then missing altogether. The change is written
// in any case, with empty arrays when it names nothing. Every object() and array() needs its own
// end() in the right order, as the nesting is kept by these calls alone.
std::string what_if_json(const kivo_analysis::CardAnalysis& analysis, const kivo_analysis::Change& change,
                         const kivo_analysis::Prediction* prediction, const kivo_analysis::CausalProfile* causal) {
  FiguresJson json;
  json.object().member("format", "kivo-what-if").member("factor", change.factor);
  json.key("change").object();
  json.key("kernels").array();
  for (const auto& kernel : change.kernels) json.value(std::string_view(kernel));
  json.end().key("tiles").array();
  for (const auto tile : change.tiles) json.value(tile);
  json.end().end();
  json.key("run").object().member("base", analysis.run_cycles);
  // Without a prediction the run stays as it is, so "base" and "predicted" are equal and a script
  // can read both in either case.
  json.member("predicted", prediction != nullptr ? prediction->predicted_run : analysis.run_cycles).end();
  json.key("criticalPath").object().key("before");
  path_json(json, analysis, analysis.path);
  if (prediction != nullptr) {
    json.key("after");
    path_json(json, analysis, prediction->predicted_path);
  }
  json.end();
  // An empty "newLast" means the change moved no last tile; a missing one means no change was
  // replayed.
  if (prediction != nullptr) {
    json.key("newLast").array();
    for (const auto& m : prediction->new_last) {
      json.object().member("phase", m.phase).member("epoch", m.epoch).member("before", m.before).member("after", m.after).end();
    }
    json.end();
  }
  // Writes the whole ranking in the order given, with the gain taken the same way round as in the
  // text.
  if (causal != nullptr) {
    json.key("ranking").object().member("tileTime", causal->tile_time);
    json.key("kernels").array();
    for (const auto& g : causal->kernels) {
      json.object()
          .member("kernel", std::string_view(g.kernel))
          .member("cycles", g.cycles)
          .member("predicted", g.predicted_run)
          .member("gain", difference(g.predicted_run, causal->base_run))
          .end();
    }
    json.end().key("tiles").array();
    for (const auto& g : causal->tiles) {
      json.object()
          .member("tile", g.tile)
          .member("cycles", g.cycles)
          .member("predicted", g.predicted_run)
          .member("gain", difference(g.predicted_run, causal->base_run))
          .end();
    }
    // Closes the array of tiles, then "ranking".
    json.end().end();
  }
  // The outermost object must be closed before the text is taken.
  json.end();
  return json.text();
}

}  // namespace kivo_report

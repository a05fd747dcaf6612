/*
 * Formats the results of a finished card analysis as aligned plain text; the cycles, costs and
 * path are taken as given, and only shares, sums, rankings and cut-offs are worked out here. The
 * summary grows one string from top to bottom, and its sections depend on the data: a path of zero
 * length is skipped, and a card without rendezvous ends after the path. Tables rank by indexes
 * instead of moving rows, because several parallel arrays share one index per kind of work or per
 * tile. The report supplies what the analysis refers to by index, such as operation names and
 * physical tile numbers.
 */
#include "kivo_report/card_waiting.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kivo_report/text_table.hpp"

namespace kivo_report {
namespace {

using kivo_analysis::CardAnalysis;
using kivo_analysis::CriticalPath;
using kivo_analysis::Meeting;

// A `whole` of zero or less gives "-" instead of a division by zero, so an empty run still prints
// a table.
std::string percent(double part, double whole) {
  return whole <= 0 ? std::string("-") : fmt::format("{:.1f} %", 100.0 * part / whole);
}

/// The indexes of `values` that are not 0, the largest first (then by index),
/// at most `top`.
template <class T>
std::vector<std::size_t> largest_first(const std::vector<T>& values, std::size_t top) {
  // Indexes are returned, not values, so that the caller can read every array that runs parallel
  // to `values`. For {70, 200, 0} the result is {1, 0}.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (values[k] != T{}) order.push_back(k);
  }
  // The indexes went in ascending, so a stable sort is what keeps equal values in index order and
  // the output repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  // Guarded because resize would otherwise pad a short list with index 0 and show that row again.
  if (order.size() > top) order.resize(top);
  return order;
}

}  // namespace

// A `tied` of 0 or 1 gives the bare number, since a single last tile shares its place with nobody.
std::string with_ties(std::uint32_t tile, std::uint32_t tied) {
  return tied > 1 ? fmt::format("{} ({} tied)", tile, tied) : fmt::format("{}", tile);
}

// An index w means the same kind of work in the path's arrays, in the analysis's work_cycles and
// in works.works, so one ranking serves all columns.
std::string critical_path_table(const CardAnalysis& analysis, const CriticalPath& path, std::size_t top) {
  // The two share columns have different denominators: the path's own length, and the time of all
  // tiles together. A kind of work far larger in the first than in the second holds up the run
  // more than its total suggests.
  const double run = static_cast<double>(path.run_cycles);
  const double tile_time = static_cast<double>(analysis.tile_time());
  TextTable table({{"kind of work on the path", TextTable::Align::Left, 48},
                   {"cycles", TextTable::Align::Right},
                   {"steps", TextTable::Align::Right},
                   {"of the path", TextTable::Align::Right},
                   {"of tile time", TextTable::Align::Right}});
  const auto order = largest_first(path.work_cycles, top);
  // Summed while the rows are added, so that what `top` cuts off can be given as one remainder.
  std::uint64_t shown = 0;
  for (const std::size_t w : order) {
    shown += path.work_cycles[w];
    table.add({kivo_analysis::work_label(analysis.works.works[w]), fmt::format("{}", path.work_cycles[w]),
               fmt::format("{}", path.work_samples[w]), percent(static_cast<double>(path.work_cycles[w]), run),
               percent(static_cast<double>(analysis.work_cycles[w]), tile_time)});
  }
  // The typed initial value makes the sum 64-bit; a plain 0 would accumulate in int.
  const std::uint64_t on_steps = std::accumulate(path.work_cycles.begin(), path.work_cycles.end(), std::uint64_t{0});
  // Needed for the rows to add up when `top` hides some kinds. With cycles {50, 0, 30, 20} and
  // `top` 2, the rows show 80 of 100, and this one reads 1 other kind (3 not zero less 2 shown)
  // with 20 cycles.
  if (shown < on_steps) {
    table.add({fmt::format("{} other kinds of work", std::count_if(path.work_cycles.begin(), path.work_cycles.end(),
                                                                    [](std::uint64_t c) { return c != 0; }) -
                                                          static_cast<std::ptrdiff_t>(order.size())),
               fmt::format("{}", on_steps - shown), "", percent(static_cast<double>(on_steps - shown), run), ""});
  }
  // This row and the next belong to no step, so their step and tile time cells stay blank. They
  // are added even at 0 and do not count towards `top`.
  table.add({"before the path's first step", fmt::format("{}", path.lead_in), "",
             percent(static_cast<double>(path.lead_in), run), ""});
  table.add({"between steps (reading the counter)", fmt::format("{}", path.between), "",
             percent(static_cast<double>(path.between), run), ""});
  return table.render("  ");
}

std::string summarize_waiting(const kivo_records::ReportColumns& report, const CardAnalysis& analysis,
                              std::size_t top) {
  const double tile_time = static_cast<double>(analysis.tile_time());
  // Indexed by kind of step: 0 exchange, 1 compute, 2 synchronisation, 3 idle. The text puts
  // compute first, so the indexes below are out of order on purpose.
  const auto& kinds = analysis.kind_cycles;
  std::string text = fmt::format("run               {} cycles", analysis.run_cycles);
  // Without a clock rate only cycles are given. At 1 Hz, 5 cycles read as 5000000.0 µs.
  if (report.clock_hz > 0) {
    text += fmt::format(" ({:.1f} µs)", 1e6 * static_cast<double>(analysis.run_cycles) / static_cast<double>(report.clock_hz));
  }
  const auto share = [&](std::uint64_t cycles) { return percent(static_cast<double>(cycles), tile_time); };
  text += fmt::format("\ntile time         compute {}, exchange {}, synchronisation {}, idle {}\n", share(kinds[1]),
                      share(kinds[0]), share(kinds[2]), share(kinds[3]));
  text += fmt::format("waiting           {} cycles at {} rendezvous, {} of tile time", analysis.waited,
                      analysis.meetings.size(), share(analysis.waited));
  if (analysis.tied_rendezvous > 0) {
    text += fmt::format("; at {} of them several tiles arrived last together", analysis.tied_rendezvous);
  }
  text += '\n';

  const CriticalPath& path = analysis.path;
  if (path.run_cycles > 0) {
    text += fmt::format("\ncritical path     {} cycles through {} rendezvous and {} steps, ending on physical tile {}",
                        path.run_cycles, path.rendezvous, path.steps.size(), with_ties(path.end_tile, path.ending_tied));
    if (path.tied_rendezvous > 0) {
      text += fmt::format("; {} of its rendezvous had tied last tiles (it follows the first)", path.tied_rendezvous);
    }
    text += '\n' + critical_path_table(analysis, path, top);
  }
  // Everything below ranks or explains waiting, so a card without a rendezvous stops here, which
  // also leaves out the table of own work.
  if (analysis.meetings.empty()) return text;

  // Sorted as a copy because the analysis is const; rendezvous that waited equally long keep the
  // analysis's order.
  std::vector<Meeting> most = analysis.meetings;
  std::stable_sort(most.begin(), most.end(), [](const Meeting& a, const Meeting& b) { return a.waited > b.waited; });
  if (most.size() > top) most.resize(top);
  TextTable rendezvous({{"phase", TextTable::Align::Right},
                        {"epoch", TextTable::Align::Right},
                        {"tiles", TextTable::Align::Right},
                        {"spread", TextTable::Align::Right},
                        {"waited", TextTable::Align::Right},
                        {"last tile", TextTable::Align::Left},
                        {"what it ran before", TextTable::Align::Left, 60}});
  for (const Meeting& m : most) {
    // `held_by` is an index into the report's steps, or NO_STEP, which must be tested before
    // indexing. The spread is the last arrival less the first: arrivals at 100 and 300 give 200.
    rendezvous.add({fmt::format("{}", m.phase), fmt::format("{}", m.epoch), fmt::format("{}", m.tiles),
                    fmt::format("{}", m.last_arrival - m.first_arrival), fmt::format("{}", m.waited),
                    with_ties(m.last_tile, m.tied),
                    m.held_by == kivo_analysis::NO_STEP ? "-" : std::string(report.text(report.steps[m.held_by].operation))});
  }
  text += "\nrendezvous that waited most\n" + rendezvous.render("  ");

  // Delay costs: what each kind of work and each tile made the others wait.
  const auto& costs = analysis.costs;
  const double waited = static_cast<double>(costs.waited);
  // Ranked by both parts together, so work whose delay shows up only at later rendezvous is still
  // listed.
  std::vector<double> total(costs.direct.size());
  for (std::size_t w = 0; w < total.size(); ++w) total[w] = costs.direct[w] + costs.propagated[w];
  TextTable caused({{"kind of work", TextTable::Align::Left, 48},
                    {"direct", TextTable::Align::Right},
                    {"propagated", TextTable::Align::Right},
                    {"of the waiting", TextTable::Align::Right}});
  for (const std::size_t w : largest_first(total, top)) {
    caused.add({kivo_analysis::work_label(analysis.works.works[w]), fmt::format("{:.0f}", costs.direct[w]),
                fmt::format("{:.0f}", costs.propagated[w]), percent(total[w], waited)});
  }
  // Waiting that comes from the tiles' starts belongs to no kind of work and gets its own row.
  // Below half a cycle it would print as 0, so it is left out.
  if (costs.from_start >= 0.5) caused.add({"the tiles' different starts", "", fmt::format("{:.0f}", costs.from_start), percent(costs.from_start, waited)});
  text += "\nwaiting caused, by kind of work (direct: at the next rendezvous; propagated: passed on to later ones;"
          " tiles that arrive last together share)\n" +
          caused.render("  ");

  TextTable tiles({{"physical tile", TextTable::Align::Right},
                   {"caused", TextTable::Align::Right},
                   {"of the waiting", TextTable::Align::Right},
                   {"last at", TextTable::Align::Right},
                   {"of those tied", TextTable::Align::Right}});
  // Here t is the tile's position in the report, not its number on the card; report.tiles
  // translates it for the first column.
  for (const std::size_t t : largest_first(costs.tile_caused, top)) {
    tiles.add({fmt::format("{}", report.tiles[t].physical_tile), fmt::format("{:.0f}", costs.tile_caused[t]),
               percent(costs.tile_caused[t], waited), fmt::format("{}", costs.last_at[t]),
               fmt::format("{}", costs.tied_at[t])});
  }
  text += "\nwaiting caused, by tile\n" + tiles.render("  ");

  const auto slowest = kivo_analysis::slowest_by_own_work(analysis.tiles);
  TextTable own({{"physical tile", TextTable::Align::Right},
                 {"median ratio", TextTable::Align::Right},
                 {"worst ratio", TextTable::Align::Right},
                 {"worst in phase", TextTable::Align::Right},
                 {"own work", TextTable::Align::Right}});
  // The rows keep the order slowest_by_own_work returns; only their number is limited here.
  for (std::size_t k = 0; k < slowest.size() && k < top; ++k) {
    const auto& tile = slowest[k];
    own.add({fmt::format("{}", tile.physical_tile), fmt::format("x{:.3f}", tile.median_ratio),
             fmt::format("x{:.3f}", tile.worst_ratio), fmt::format("{}", tile.worst_phase),
             fmt::format("{}", tile.cycles)});
  }
  text += "\ntiles by own work against the median of each step across tiles (synchronisation aside; a consistently slow tile leads)\n" +
          own.render("  ");
  return text;
}

}  // namespace kivo_report

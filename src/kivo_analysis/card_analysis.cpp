/*
 * Builds the whole analysis of one report in dependency order. The replay comes first and supplies
 * the timeline and the plan; the meetings are derived from these, and the path and the delay costs
 * then read all three together with the work numbering.
 */
#include "kivo_analysis/card_analysis.hpp"

#include <utility>

namespace kivo_analysis {

kivo::Result<CardAnalysis> analyse_card(const kivo_records::ReportColumns& report) {
  KIVO_TRY(CardReplay replay, CardReplay::of(report));
  // The initialisers are positional and must follow the field order of CardAnalysis.
  CardAnalysis analysis{std::move(replay), number_works(report), {}, 0, {}, {}, 0, 0, {}, {}, {}};
  // Both references are taken from `analysis.replay`, since the local `replay` has been moved
  // from.
  const CardTimeline& timeline = analysis.replay.observed();
  const RendezvousPlan& plan = analysis.replay.plan();
  analysis.meetings = meetings(report, plan, timeline);
  analysis.run_cycles = timeline.run_cycles();
  analysis.work_cycles.assign(analysis.works.works.size(), 0);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& steps = report.tiles[t].samples.step;
    const TileTimeline& line = timeline.tiles[t];
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::uint64_t cycles = line.end[i] - line.start[i];
      analysis.kind_cycles[static_cast<std::size_t>(report.steps[steps[i]].kind)] += cycles;
      // Steps that share a work number add up in one slot.
      analysis.work_cycles[analysis.works.of_step[steps[i]]] += cycles;
    }
  }
  for (const Meeting& m : analysis.meetings) {
    analysis.waited += m.waited;
    if (m.tied > 1) ++analysis.tied_rendezvous;
  }
  analysis.path = critical_path(report, plan, timeline, analysis.meetings, analysis.works);
  analysis.costs = delay_costs(report, plan, timeline, analysis.meetings, analysis.works);
  analysis.tiles = tile_work(report, analysis.works);
  return analysis;
}

}  // namespace kivo_analysis

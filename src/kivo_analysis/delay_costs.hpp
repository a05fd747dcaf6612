// What the waiting at the card's rendezvous costs, charged to the work that
// caused it. At a rendezvous every tile waits for the last to arrive; the
// tiles that arrive last together share its waiting equally. A last tile is
// late for two reasons: it started its stretch since its previous
// rendezvous later than a waiting tile started its own (the delay passed on
// from that earlier rendezvous), or it worked longer in that stretch. The
// first part is carried back to the earlier rendezvous and charged as that
// one's waiting is; the second is the direct cost of the work the last tile
// ran in the stretch, in proportion to its cycles. Work thus carries a
// direct cost, the waiting it caused at the rendezvous it ran before, and a
// propagated one, the waiting it caused later through the delay it passed
// on (a tile delayed at one rendezvous arrives late at the next). All of
// the run's waiting is charged: the costs and the part that goes back to
// the tiles' different starts add up to it.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/rendezvous.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// The waiting of a run charged to the work and the tiles that caused it.
struct DelayCosts {
  /// The waiting of every rendezvous together.
  std::uint64_t waited = 0;
  /// By kind of work, indexed as the WorkNumbering given: the waiting it
  /// caused directly, and through the delay it passed on.
  std::vector<double> direct;
  std::vector<double> propagated;
  /// By tile (its place in the report): the waiting its own work caused,
  /// directly and passed on.
  std::vector<double> tile_caused;
  /// By tile: the rendezvous it arrived last at, alone or with others, and
  /// of those the ones where others arrived last with it.
  std::vector<std::uint32_t> last_at;
  std::vector<std::uint32_t> tied_at;
  /// Waiting that goes back to the tiles' different starts, before their
  /// first rendezvous.
  double from_start = 0;
};

/// Returns the delay costs of the run of `timeline`, with `met` its
/// meetings of `plan`'s rendezvous and `works` the kinds of work of
/// `report`'s steps.
[[nodiscard]] DelayCosts delay_costs(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                                     const CardTimeline& timeline, const std::vector<Meeting>& met,
                                     const WorkNumbering& works);

}  // namespace kivo_analysis

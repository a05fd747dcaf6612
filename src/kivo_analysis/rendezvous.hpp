// The rendezvous of a profiled run: each (phase, epoch) at which the tiles
// that take part in an exchange epoch meet, who arrives at each, and, on a
// timeline of the run, when the last of them arrived and how long the rest
// waited. The card runs through its rendezvous in (phase, epoch) order, so
// each tile must reach its own in that order and each at most once; a
// report in which a tile does not is refused, since no run could give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One tile's arrival at a rendezvous: its synchronisation sample.
struct Arrival {
  /// The tile, by its place in the report.
  std::uint32_t tile = 0;
  /// The synchronisation sample, by its place in the tile's samples.
  std::uint32_t sample = 0;

  friend bool operator==(const Arrival&, const Arrival&) = default;
};

/// Who arrives at each rendezvous of a report.
struct RendezvousPlan {
  /// Each rendezvous's phase (high 32 bits) and epoch, in (phase, epoch) order.
  std::vector<std::uint64_t> keys;
  /// Every arrival, rendezvous by rendezvous in `keys` order, and within one
  /// in the report's tile order.
  std::vector<Arrival> arrivals;
  /// Where each rendezvous's arrivals begin in `arrivals`; one more entry
  /// than `keys`, the last being the number of arrivals.
  std::vector<std::size_t> first;
  /// For each tile, the numbers in `arrivals` of its own, in sample order
  /// (which is also rendezvous order), from tile_first[t] to tile_first[t + 1].
  std::vector<std::size_t> of_tile;
  std::vector<std::size_t> tile_first;

  [[nodiscard]] std::size_t size() const noexcept { return keys.size(); }
  [[nodiscard]] std::uint32_t phase(std::size_t r) const noexcept { return static_cast<std::uint32_t>(keys[r] >> 32U); }
  [[nodiscard]] std::uint32_t epoch(std::size_t r) const noexcept { return static_cast<std::uint32_t>(keys[r]); }
};

/// Returns the rendezvous of `report`: a synchronisation step of a tile that
/// takes part in its epoch is the tile's arrival at the rendezvous of its
/// phase and epoch. Fails with "physical tile {} arrives twice at the
/// rendezvous of phase {} epoch {}" when one tile has two such samples, and
/// with "physical tile {} arrives at the rendezvous of phase {} epoch {}
/// after that of phase {} epoch {}" when its samples reach them out of order.
[[nodiscard]] kivo::Result<RendezvousPlan> plan_rendezvous(const kivo_records::ReportColumns& report);

/// One rendezvous as a run met it.
struct Meeting {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  /// Tiles that met in it.
  std::uint32_t tiles = 0;
  /// The first and the last arrival (the starts of the synchronisation
  /// samples), in cycles from the card's origin.
  std::uint64_t first_arrival = 0;
  std::uint64_t last_arrival = 0;
  /// The tile that arrived last (physical); the first in the report's order
  /// when several arrived together.
  std::uint32_t last_tile = 0;
  /// The arrival (a number of RendezvousPlan::arrivals) of `last_tile`.
  std::size_t last = 0;
  /// How many tiles arrived last together: 1 when one did.
  std::uint32_t tied = 1;
  /// The cycles every tile spent waiting for the last: the sum over the
  /// tiles of the last arrival less its own.
  std::uint64_t waited = 0;
  /// The step the last tile ran just before it arrived (an index into the
  /// report's steps), or NO_STEP when the synchronisation step was its first.
  std::uint32_t held_by = 0;

  friend bool operator==(const Meeting&, const Meeting&) = default;
};

/// Marks a rendezvous whose last tile ran no step before it.
inline constexpr std::uint32_t NO_STEP = 0xFFFFFFFFU;

/// Returns every rendezvous of `plan` as the run of `timeline` met it, in
/// the plan's order.
[[nodiscard]] std::vector<Meeting> meetings(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                                            const CardTimeline& timeline);

}  // namespace kivo_analysis

// The replay of a profiled run: each tile runs its samples in order, and a
// tile's arrival at a rendezvous ends when the last tile has arrived, plus
// what the rendezvous itself took (the sample's end less the last arrival,
// read from the report). Every other sample keeps its cycles and its gap to
// the sample before it. Replaying a report unchanged gives back every start
// and end exactly; replaying it with some work made faster or slower gives
// the run that change would make, since only the rendezvous after a change
// can move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/rendezvous.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// A change to some of a run's work: every sample of a step that runs one
/// of `kernels`, and every sample of one of `tiles` (physical numbers),
/// takes `factor` times its cycles (see changed_cycles).
struct Change {
  std::vector<std::string> kernels;
  std::vector<std::uint32_t> tiles;
  double factor = 1.0;

  [[nodiscard]] bool names_nothing() const noexcept { return kernels.empty() && tiles.empty(); }
};

/// The cycles of a changed sample: `cycles` times `factor`, rounded to the
/// nearest cycle (halves away from zero), and at least 1 cycle.
[[nodiscard]] std::uint64_t changed_cycles(std::uint64_t cycles, double factor) noexcept;

/// A report made ready to replay: its timeline, its rendezvous, and each
/// tile's run cut at its arrivals into stretches that a change lengthens or
/// shortens.
class CardReplay {
 public:
  /// Prepares the replay of `report`, which must outlive the result. Fails
  /// as plan_rendezvous does, for a report that no run of the card gives.
  [[nodiscard]] static kivo::Result<CardReplay> of(const kivo_records::ReportColumns& report);

  [[nodiscard]] const kivo_records::ReportColumns& report() const noexcept { return *report_; }
  [[nodiscard]] const CardTimeline& observed() const noexcept { return observed_; }
  [[nodiscard]] const RendezvousPlan& plan() const noexcept { return plan_; }

  /// Returns every sample's start and end in the run that `change` would
  /// make: the observed timeline itself for a change that touches nothing.
  [[nodiscard]] CardTimeline replay(const Change& change) const;

  /// Returns the length of the run that `change` would make, as
  /// replay(change).run_cycles() gives it, without placing every sample.
  [[nodiscard]] std::uint64_t predicted_run(const Change& change) const;

  /// How a change lengthens each stretch of the tiles' runs, in cycles: for
  /// each arrival (as numbered in plan().arrivals) the stretch that ends at
  /// it, and for each tile its stretch after its last arrival.
  struct Stretches {
    std::vector<std::int64_t> before_arrival;
    std::vector<std::int64_t> after_last;
  };

  /// Returns stretches that a change leaves as they are.
  [[nodiscard]] Stretches unchanged_stretches() const;

  /// Returns the run's length with every stretch lengthened as `stretches` say.
  [[nodiscard]] std::uint64_t run_with(const Stretches& stretches) const;

  /// Calls `visit(sample, stretch)` for each sample of tile `tile` in order
  /// but its arrivals (which lengthen nothing): `stretch` is the arrival the
  /// sample's stretch ends at (a number of plan().arrivals), or
  /// plan().arrivals.size() + tile for the stretch after its last arrival.
  template <class Visit>
  void each_stretch_sample(std::size_t tile, Visit&& visit) const {
    std::size_t k = plan_.tile_first[tile];
    const std::size_t end = plan_.tile_first[tile + 1];
    for (std::size_t i = 0; i < observed_.tiles[tile].start.size(); ++i) {
      if (k < end && plan_.arrivals[plan_.of_tile[k]].sample == i) {
        ++k;
        continue;
      }
      visit(i, k < end ? plan_.of_tile[k] : plan_.arrivals.size() + tile);
    }
  }

 private:
  CardReplay() = default;

  const kivo_records::ReportColumns* report_ = nullptr;
  CardTimeline observed_;
  RendezvousPlan plan_;
  /// For each rendezvous, its last arrival on the observed timeline.
  std::vector<std::uint64_t> last_arrival_;
  /// For each arrival: the cycles from the tile's previous leaving (the end
  /// of its previous arrival, or its first start) to this arrival, and what
  /// the rendezvous took after its last arrival (the arrival's end less it).
  std::vector<std::uint64_t> stretch_;
  std::vector<std::uint64_t> own_;
  /// For each tile: its first start, and the cycles from its last leaving
  /// to its last end (0 without samples).
  std::vector<std::uint64_t> begin_;
  std::vector<std::uint64_t> tail_;
};

}  // namespace kivo_analysis

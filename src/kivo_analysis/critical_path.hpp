// The critical path of a run: the chain of samples that sets its length.
// It starts at the last end of any sample and goes back along that tile's
// samples; at a rendezvous it goes on from the tile that arrived last, since
// the rendezvous ended when that tile came. What lies on it, by kind and by
// kind of work, adds up exactly to the run's length, so it tells which work
// a change must shorten to shorten the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/rendezvous.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One sample on the critical path and the cycles it adds to it: its own,
/// or for an arrival at a rendezvous, what the rendezvous took after the
/// last arrival.
struct PathStep {
  /// The tile, by its place in the report.
  std::uint32_t tile = 0;
  /// The sample, by its place in the tile's samples.
  std::uint32_t sample = 0;
  std::uint64_t cycles = 0;

  friend bool operator==(const PathStep&, const PathStep&) = default;
};

/// The critical path of a run.
struct CriticalPath {
  /// The run's length, which the figures below add up to.
  std::uint64_t run_cycles = 0;
  /// From the earliest start of any sample to the path's first start: the
  /// tiles do not all start together.
  std::uint64_t lead_in = 0;
  /// The cycles between one sample's end and the next one's start on the
  /// path, all together (reading the counter takes a few; negative only for
  /// a report whose samples overlap).
  std::int64_t between = 0;
  /// The path's cycles by kind of step (Exchange, Compute, Synchronization,
  /// Idle, as ProfileStepKind numbers them).
  std::array<std::uint64_t, 4> kind_cycles{};
  /// The path's cycles and samples by kind of work, indexed as the
  /// WorkNumbering given.
  std::vector<std::uint64_t> work_cycles;
  std::vector<std::uint64_t> work_samples;
  /// The samples on the path, in time order.
  std::vector<PathStep> steps;
  /// The tile the path ends on (physical), and how many tiles end the run
  /// together (1 when one does; the path follows the first of them).
  std::uint32_t end_tile = 0;
  std::uint32_t ending_tied = 0;
  /// The rendezvous the path passes through, and of those the ones whose
  /// last arrival was a tie (the path follows the first of the tiles).
  std::uint32_t rendezvous = 0;
  std::uint32_t tied_rendezvous = 0;

  friend bool operator==(const CriticalPath&, const CriticalPath&) = default;
};

/// Returns the critical path of the run of `timeline` (the observed one, or
/// a replayed one), with `met` its meetings of `plan`'s rendezvous and
/// `works` the kinds of work of `report`'s steps.
[[nodiscard]] CriticalPath critical_path(const kivo_records::ReportColumns& report, const RendezvousPlan& plan,
                                         const CardTimeline& timeline, const std::vector<Meeting>& met,
                                         const WorkNumbering& works);

}  // namespace kivo_analysis

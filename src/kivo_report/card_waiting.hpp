// Where the card waits: every exchange epoch opens with a rendezvous of the
// tiles that take part in it, and the card goes only as fast as the last of
// them to arrive. From a report's samples: the run's length, the share of
// tile time each kind of step takes, and, per rendezvous, how long the
// tiles waited and which tile they waited for, with the tiles and the steps
// that hold the card most.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_records/report_columns.hpp"

namespace kivo_report {

/// One rendezvous: the synchronisation steps of one phase and epoch whose
/// tiles take part in it (metadata "active" = "true").
struct Rendezvous {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  /// Tiles that met in it.
  std::uint32_t tiles = 0;
  /// The first and the last arrival (the starts of the synchronisation
  /// steps), in cycles from the card's origin.
  std::uint64_t first_arrival = 0;
  std::uint64_t last_arrival = 0;
  /// The tile that arrived last (physical; the first in the report's order
  /// among equals): the card waited for it.
  std::uint32_t last_tile = 0;
  /// The cycles every tile spent waiting for the last one: the sum over the
  /// tiles of the last arrival less its own.
  std::uint64_t waited = 0;
  /// The step the last tile ran just before it arrived (an index into the
  /// report's steps), or NO_STEP when the synchronisation step was its first.
  std::uint32_t held_by = 0;

  friend bool operator==(const Rendezvous&, const Rendezvous&) = default;
};

/// What a tile or a kind of step holds the card for: the waiting it causes
/// on the other tiles, summed over the rendezvous where it arrived last.
struct Holder {
  /// A physical tile, or a step group's index into CardWaiting::steps.
  std::uint32_t who = 0;
  std::uint64_t waiting = 0;
  /// Rendezvous where it arrived last.
  std::uint32_t times = 0;

  friend bool operator==(const Holder&, const Holder&) = default;
};

/// A step as the step table groups them: phase, epoch, kind and the kind of
/// work (its kernel, or its operation's name with "*" for every number).
struct StepGroup {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Compute;
  std::string work;
  /// Whether `work` is a kernel: a kernel and the masked name of a step
  /// without one may be the same text, and are two kinds of work.
  bool kernel = false;

  friend bool operator==(const StepGroup&, const StepGroup&) = default;
};

/// Where a report's card waits.
struct CardWaiting {
  /// From the earliest start to the latest end of any sample, in cycles.
  std::uint64_t run_cycles = 0;
  /// The cycles of every tile's samples by kind (Exchange, Compute,
  /// Synchronization, Idle, as ProfileStepKind numbers them).
  std::array<std::uint64_t, 4> kind_cycles{};
  /// Every rendezvous in (phase, epoch) order.
  std::vector<Rendezvous> rendezvous;
  /// The tiles and the step groups that arrived last, most waiting caused first.
  std::vector<Holder> tiles;
  std::vector<Holder> steps;
  /// The step groups that `steps` names.
  std::vector<StepGroup> groups;
  /// The waiting of every rendezvous together.
  std::uint64_t waited = 0;
};

/// Marks a rendezvous whose last tile ran no step before it.
inline constexpr std::uint32_t NO_STEP = 0xFFFFFFFFU;

/// Returns where the card of `report` waits.
[[nodiscard]] CardWaiting card_waiting(const kivo_records::ReportColumns& report);

/// Returns the card's waiting said for the terminal: the run's length, the
/// share of tile time by kind of step, the waiting in all, the `top`
/// rendezvous that waited most, and the `top` tiles and steps that held the
/// card most.
[[nodiscard]] std::string summarize_waiting(const kivo_records::ReportColumns& report, std::size_t top);

}  // namespace kivo_report

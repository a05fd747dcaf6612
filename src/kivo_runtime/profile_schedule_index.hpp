// What describing a tile's profiled steps reads of the schedule, gathered
// once for every tile. A phase of a whole-card schedule holds a transfer or a
// call for every tile, so finding one tile's part by scanning the phase costs
// the card's size for each tile; with this index describing every tile costs
// the schedule's size once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivo_compiler/schedule.hpp"

namespace kivo_runtime {

/// Per exchange phase, the transfers each tile sends and receives; per
/// compute phase, the calls each tile makes and the annotations that every
/// call of the phase carries. Everything keeps schedule order. Holds pointers
/// into `schedule`, which must outlive the index and stay unchanged; it is
/// only read once built, so threads may share it.
class ProfileScheduleIndex {
 public:
  /// An annotation of a call: its key and value.
  using Annotation = std::pair<const std::string, std::string>;

  /// Indexes every phase of `schedule`. Cannot fail.
  explicit ProfileScheduleIndex(const kivo_compiler::Schedule& schedule);

  /// The schedule this index was built from.
  [[nodiscard]] const kivo_compiler::Schedule& schedule() const noexcept { return *schedule_; }

  /// The transfers of phase `phase` whose source is `tile`; none when the
  /// phase does not exchange or does not exist.
  [[nodiscard]] std::span<const kivo_compiler::Transfer* const> sent(std::uint64_t phase, std::uint16_t tile) const;
  /// The transfers of phase `phase` whose destination is `tile`.
  [[nodiscard]] std::span<const kivo_compiler::Transfer* const> received(std::uint64_t phase,
                                                                         std::uint16_t tile) const;
  /// The calls of phase `phase` that run on `tile`; none when the phase does
  /// not compute or does not exist.
  [[nodiscard]] std::span<const kivo_compiler::KernelCommand* const> calls(std::uint64_t phase,
                                                                           std::uint16_t tile) const;
  /// The annotations of the first call of compute phase `phase`, except
  /// "label", that every call of the phase carries with the same value, in
  /// key order; none when the phase has no calls.
  [[nodiscard]] std::span<const Annotation* const> shared_annotations(std::uint64_t phase) const;

 private:
  // Items of one phase grouped by tile: `tiles` ascending and `items` in the
  // same order, so one tile's items are a contiguous, schedule-ordered run.
  template <class T>
  struct ByTile {
    std::vector<std::uint16_t> tiles;
    std::vector<const T*> items;

    [[nodiscard]] std::span<const T* const> of(std::uint16_t tile) const;
  };
  struct PhaseIndex {
    ByTile<kivo_compiler::Transfer> by_source;
    ByTile<kivo_compiler::Transfer> by_destination;
    ByTile<kivo_compiler::KernelCommand> by_tile;
    std::vector<const Annotation*> shared;
  };

  const kivo_compiler::Schedule* schedule_;
  std::vector<PhaseIndex> phases_;
};

/// Returns the annotations of the first of `commands`, except "label", that
/// every one of them carries with the same value, in key order; none when
/// there are no commands. What an idle tile's step of the phase shows.
[[nodiscard]] std::vector<const ProfileScheduleIndex::Annotation*> shared_annotations(
    std::span<const kivo_compiler::KernelCommand> commands);

}  // namespace kivo_runtime

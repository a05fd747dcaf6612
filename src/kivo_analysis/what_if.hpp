// What a change of some work would gain: the run replayed with that work
// made faster or slower. With a change named, the predicted run and its
// critical path, and the rendezvous whose last tile changed; with none, the
// card's causal profile: every kernel and every tile ranked by what the run
// would gain if that work alone took `factor` times its cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_analysis/critical_path.hpp"
#include "kivo_analysis/rendezvous.hpp"
#include "kivo_analysis/replay.hpp"
#include "kivo_analysis/step_group.hpp"

namespace kivo_analysis {

/// The least and the largest factor a change may name.
inline constexpr double LEAST_FACTOR = 0.1;
inline constexpr double LARGEST_FACTOR = 100.0;

/// A rendezvous whose last tile a change moves to another tile.
struct NewLast {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  /// The last tile (physical) before and after, each the first of equals.
  std::uint32_t before = 0;
  std::uint32_t after = 0;

  friend bool operator==(const NewLast&, const NewLast&) = default;
};

/// A change replayed.
struct Prediction {
  std::uint64_t base_run = 0;
  std::uint64_t predicted_run = 0;
  CriticalPath base_path;
  CriticalPath predicted_path;
  /// The rendezvous whose last tile changed, in (phase, epoch) order.
  std::vector<NewLast> new_last;
  /// Every sample as the change would place it.
  CardTimeline timeline;
};

/// Returns what `change` would make of the run that `replay` holds, with
/// `works` the kinds of work of its report.
[[nodiscard]] Prediction predict(const CardReplay& replay, const WorkNumbering& works, const Change& change);

/// One kernel or tile of a causal profile, and what the run would be if its
/// work took `factor` times its cycles.
struct Gain {
  /// The kernel ("" for a tile).
  std::string kernel;
  /// The tile (physical), for a tile.
  std::uint32_t tile = 0;
  /// The cycles of the samples the change touches, over every tile (an
  /// arrival's waiting not among them).
  std::uint64_t cycles = 0;
  std::uint64_t predicted_run = 0;

  friend bool operator==(const Gain&, const Gain&) = default;
};

/// Every kernel and every tile ranked by what the run would gain.
struct CausalProfile {
  std::uint64_t base_run = 0;
  double factor = 1.0;
  /// The cycles of every sample together (an arrival's waiting among them):
  /// what each Gain::cycles is a share of.
  std::uint64_t tile_time = 0;
  /// Kernels and tiles, the largest gain first (equal gains: most cycles
  /// first, then by kernel name or tile number).
  std::vector<Gain> kernels;
  std::vector<Gain> tiles;
};

/// What to rank in a causal profile.
enum class Ranked { KernelsAndTiles, KernelsOnly };

/// Returns the causal profile of the run that `replay` holds: every kernel,
/// and unless `ranked` says kernels only, every tile.
[[nodiscard]] CausalProfile causal_profile(const CardReplay& replay, double factor,
                                           Ranked ranked = Ranked::KernelsAndTiles);

}  // namespace kivo_analysis

// Example compiled programs shaped like a transformer encoder spread over the
// k770 card: the same per-layer work rotated across tiles, with the schedule,
// every tile's lowered program and the per-tile placement and template inputs.
// They feed demonstrations, benchmarks and tests of the tool; nothing here
// claims to be what a real compiler emits.
#pragma once

#include <cstdint>

#include "kivo/result.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_records/program.hpp"

namespace kivo_workload {

/// Most encoder layers an example program may have: the exchange plans and
/// template storage of more layers would not fit beside the buffers in tile memory.
inline constexpr std::uint32_t MAX_EXAMPLE_LAYERS = 512;

/// Phases one encoder layer takes on a tile, alternating exchange and compute.
inline constexpr std::uint32_t EXAMPLE_PHASES_PER_LAYER = 40;

/// The size and seed of an example program.
struct ExampleParameters {
  /// Number of tiles, 1 .. 1472 (kivo_exchange::K770_TILE_COUNT).
  std::uint16_t tiles = 1472;
  /// Number of encoder layers, 1 .. MAX_EXAMPLE_LAYERS.
  std::uint32_t layers = 24;
  /// Chooses the rotation offsets, activity, sizes and jitter.
  std::uint64_t seed = 1;

  friend bool operator==(const ExampleParameters&, const ExampleParameters&) = default;
};

/// Returns the example program of `parameters`, its tiles built on up to
/// `options.jobs` threads (0: one per core); the same parameters give equal
/// programs on every machine, whatever the threads. Fails with "example tile
/// count {} is outside 1..=1472" or "example layer count {} is outside
/// 1..={}" on bad parameters.
///
/// **Example**: `KIVO_TRY(auto program, generate_example_program({.tiles = 64, .layers = 4}));`
[[nodiscard]] kivo::Result<kivo_records::Program> generate_example_program(const ExampleParameters& parameters,
                                                                           const kivo_io::RunOptions& options = {});

}  // namespace kivo_workload

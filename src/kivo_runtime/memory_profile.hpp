// The memory profile of a compiled graph: for every logical tile, its
// physical number and the regions that the compiler's allocations occupy,
// named after the host bindings, kernel calls or kinds they belong to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_runtime/executable_graph.hpp"

namespace kivo_runtime {

/// Returns the memory profile of `graph` on the k770 card: one entry per
/// logical tile of the schedule, with every allocation of that tile as a
/// region ordered by address, then lifetime, then schedule order. Fails with
/// "logical tile {} is out of range" when the schedule has more tiles than the
/// card, and with "binding {} has a slice on physical tile {}, but the card
/// has {} tiles" when a host binding lies on a tile the card lacks.
///
/// **Example**: `KIVO_TRY(auto profile, allocator_memory_profile(graph));`
[[nodiscard]] kivo::Result<kivo_package::memory_profile::MemoryProfile> allocator_memory_profile(
    const ExecutableGraph& graph);

/// The memory profile of a graph built a tile at a time: the card-wide
/// indexes that name every tile's regions are made once, then each logical
/// tile's entry is built on its own, in any order or several at once, and the
/// entries are put together. allocator_memory_profile is the same, tile after
/// tile.
class TileMemoryProfiler {
 public:
  /// Makes the indexes of `graph`, which must outlive the profiler. Fails as
  /// allocator_memory_profile does, before any tile is profiled.
  [[nodiscard]] static kivo::Result<TileMemoryProfiler> prepare(const ExecutableGraph& graph);

  TileMemoryProfiler(TileMemoryProfiler&&) noexcept;
  TileMemoryProfiler& operator=(TileMemoryProfiler&&) noexcept;
  TileMemoryProfiler(const TileMemoryProfiler&) = delete;
  TileMemoryProfiler& operator=(const TileMemoryProfiler&) = delete;
  ~TileMemoryProfiler();

  /// The logical tiles of the graph's schedule.
  [[nodiscard]] std::uint16_t tile_count() const noexcept;
  /// Returns the entry of logical tile `tile`, below tile_count(): its
  /// physical number and every allocation on it as a region, in region order.
  /// Calls may run on several threads at once.
  [[nodiscard]] kivo_package::memory_profile::TileMemory tile(std::uint16_t tile) const;
  /// Returns the profile of `tiles`, the entries of every logical tile in order.
  [[nodiscard]] kivo_package::memory_profile::MemoryProfile assemble(
      std::vector<kivo_package::memory_profile::TileMemory> tiles) const;

 private:
  struct Indexes;
  explicit TileMemoryProfiler(std::unique_ptr<const Indexes> indexes);
  std::unique_ptr<const Indexes> indexes_;
};

}  // namespace kivo_runtime

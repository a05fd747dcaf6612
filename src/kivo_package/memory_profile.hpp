// The records of a memory profile: for every tile, the byte ranges that the
// compiler's allocations occupy, each with a category, a readable name, the
// tensor and its lifetime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo_package::memory_profile {

/// The bytes one allocation occupies on one tile.
struct MemoryRegion {
  /// First byte of the region.
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  /// "home", "home_alias" or "exchange_staging".
  std::string category;
  /// Human-readable name of what the region holds.
  std::string name;
  /// Index of the tensor held.
  std::optional<std::uint64_t> tensor;
  /// The allocation's lifetime, copied unchanged.
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;

  friend bool operator==(const MemoryRegion&, const MemoryRegion&) = default;
};

/// The regions of one tile.
struct TileMemory {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  /// Ordered by address, then lifetime, then schedule order.
  std::vector<MemoryRegion> regions;

  friend bool operator==(const TileMemory&, const TileMemory&) = default;
};

/// The memory use of every tile of a compiled graph.
struct MemoryProfile {
  /// First byte of tile memory.
  std::uint32_t memory_base = 0;
  /// Bytes of memory per tile.
  std::uint32_t memory_size = 0;
  /// One entry per logical tile, in logical order.
  std::vector<TileMemory> tiles;

  friend bool operator==(const MemoryProfile&, const MemoryProfile&) = default;
};

}  // namespace kivo_package::memory_profile

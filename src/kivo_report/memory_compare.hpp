// What changed between two memory profiles, for example of two builds of one
// program: each tile's peak of live bytes before and after, and the regions
// that grew, shrank, moved, appeared or disappeared. A region of the base
// profile is the same region in the new one when it lies on the same logical
// tile and has the same category and name (a name made of the tensor number
// alone counting as none); regions that share all three are told apart by
// their lifetimes (memory_compare.cpp says why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_package/memory_profile.hpp"

namespace kivo_report {

/// A tile of both profiles: its peak of live bytes in each.
struct TilePeakChange {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::uint64_t peak_before = 0;
  std::uint64_t peak_after = 0;

  friend bool operator==(const TilePeakChange&, const TilePeakChange&) = default;
};

/// A tile of one profile only: its peak of live bytes there.
struct TilePeak {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::uint64_t peak = 0;

  friend bool operator==(const TilePeak&, const TilePeak&) = default;
};

/// Where a region lies in one profile, its size, its lifetime and the
/// tensor it holds there.
struct RegionPlace {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  std::optional<std::uint64_t> tensor;

  friend bool operator==(const RegionPlace&, const RegionPlace&) = default;
};

/// A region that changed: its identity and its place in the profiles that
/// have it (no `before` when it appeared, no `after` when it disappeared).
struct RegionChange {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::string category;
  /// Its name in the base profile (in the new one when it appeared); a
  /// region named by its numbers alone may have another in the new one.
  std::string name;
  std::optional<RegionPlace> before;
  std::optional<RegionPlace> after;

  friend bool operator==(const RegionChange&, const RegionChange&) = default;
};

/// What changed between two memory profiles.
struct MemoryComparison {
  /// Each tile of both profiles, the largest change of its peak first (then
  /// by logical tile).
  std::vector<TilePeakChange> tiles;
  /// The tiles of one profile only, by logical tile.
  std::vector<TilePeak> only_before;
  std::vector<TilePeak> only_after;
  /// Regions in both profiles that are larger, smaller, or at another
  /// address in the new one (a region that grew and moved is in both
  /// lists), the largest change of size first, or for `moved` the largest
  /// region first.
  std::vector<RegionChange> grew;
  std::vector<RegionChange> shrank;
  std::vector<RegionChange> moved;
  /// Regions of the new profile only and of the base profile only (a tile
  /// of one profile only brings all its regions), the largest first.
  std::vector<RegionChange> appeared;
  std::vector<RegionChange> disappeared;
  /// Regions of each profile, to say how many of them changed.
  std::uint64_t regions_before = 0;
  std::uint64_t regions_after = 0;
};

/// Checks that `profile` lists each logical tile once. Fails with "logical
/// tile {} is listed twice".
[[nodiscard]] kivo::Result<void> check_memory_tiles(const kivo_package::memory_profile::MemoryProfile& profile);

/// Returns what changed from `before` to `after`: the tiles matched by
/// logical number, the regions by tile, category and name. Fails as
/// check_memory_tiles does, the message beginning "base profile: " or "new
/// profile: ".
[[nodiscard]] kivo::Result<MemoryComparison> compare_memory(const kivo_package::memory_profile::MemoryProfile& before,
                                                            const kivo_package::memory_profile::MemoryProfile& after);

/// Returns `comparison` as a JSON document for scripts: every tile and every
/// region that changed (not only the first few). Its "largestPeak" and
/// "regions" hold the figure before and after; "tiles" holds [logical tile,
/// physical tile, peak before, peak after] and "onlyBefore" and "onlyAfter"
/// [logical tile, physical tile, peak]; "grew", "shrank", "moved",
/// "appeared" and "disappeared" hold objects with "tile", "physicalTile",
/// "category", "name", "before" and "after", each side [address, size,
/// live_from, live_until, tensor] or null.
[[nodiscard]] std::string memory_comparison_json(const MemoryComparison& comparison);

/// Returns `comparison` said for the terminal, `top` rows of each table.
[[nodiscard]] std::string summarize_memory_comparison(const MemoryComparison& comparison, std::size_t top);

}  // namespace kivo_report

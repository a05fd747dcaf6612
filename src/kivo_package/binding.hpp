// Host-visible tensor descriptions: where the pieces of a tensor that the host
// reads or writes lie in tile memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_package {

/// One piece of a host-visible tensor in one tile's memory.
struct RegionSlice {
  /// Physical number of the tile holding the piece.
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  /// Byte offset of the piece within the binding's host-side data.
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const RegionSlice&, const RegionSlice&) = default;
};

/// A tensor as the host sees it.
struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;

  friend bool operator==(const Binding&, const Binding&) = default;
};

}  // namespace kivo_package

// Placement of a tile's static data anywhere in its free memory
// [TILE_MEMORY_BASE, 0xE8000): one contiguous region found first-fit from the
// bottom, or object by object over every free gap, so that objects can spread
// over several small gaps when no single gap is large enough.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_runtime/gap_packing.hpp"
#include "kivo_runtime/memory_map.hpp"

namespace kivo_runtime {

/// Returns the lowest multiple of `alignment` at which `required_size` bytes
/// fit in tile memory clear of the first 24 bytes, the block [0x50000,
/// 0x58000), the runtime [0x58000, runtime_end), `allocation_ranges` and
/// `additional_reserved` (the interleaved region is usable). Fails with "data
/// region size must be nonzero and alignment must be a power of two" before
/// anything else; with "data region address overflow" when the region end
/// passes 0xFFFFFFFF while the scan is still among the reserved ranges; or
/// with "no tile-memory interval can hold {} bytes of static data on tile {}:
/// {} free bytes, {}-byte largest gap" when nothing fits.
///
/// **Example**: with no allocations and `runtime_end` 0x58000, 16 bytes aligned
/// to 4 go at 0x4C018.
[[nodiscard]] kivo::Result<std::uint32_t> data_region_base_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::uint32_t required_size, std::uint32_t alignment,
    std::span<const AddressRange> additional_reserved);

/// Packs `objects` with the gap packer, under the name "static data", into
/// the 8-aligned free gaps of tile memory left by the first 24 bytes, the
/// block [0x50000, 0x58000), the runtime [0x58000, runtime_end), the
/// interleaved region unless `allow_interleaved`, `allocation_ranges` and
/// `additional_reserved`. Fails with the gap packer's message when an object
/// fits nowhere.
[[nodiscard]] kivo::Result<GapPacking> pack_data_objects_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const AddressRange> objects, bool allow_interleaved,
    std::span<const AddressRange> additional_reserved);

}  // namespace kivo_runtime

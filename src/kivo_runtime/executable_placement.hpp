// Placement of executable code in a tile's memory: the free intervals of
// whole 16 KiB memory elements below EXECUTABLE_MEMORY_END, a code region
// base for one tile or common to all tiles, and object-wise packing of a
// tile's executable objects reported in whole elements.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_runtime/executable_graph.hpp"
#include "kivo_runtime/memory_map.hpp"

namespace kivo_runtime {

/// Where a tile's executable objects went, and the memory elements they occupy.
struct ExecutablePacking {
  /// Object start -> placed address, in ascending object start.
  std::map<std::uint32_t, std::uint32_t> relocations;
  /// Ascending, disjoint byte ranges the placed objects cover.
  std::vector<AddressRange> placed;
  /// The whole memory elements covering `placed`, ascending, with overlapping
  /// or touching elements joined.
  std::vector<AddressRange> elements;

  friend bool operator==(const ExecutablePacking&, const ExecutablePacking&) = default;
};

/// Returns the ascending, disjoint, element-aligned intervals of
/// [0x50000, EXECUTABLE_MEMORY_END) that no reserved range touches: the fixed
/// reserved ranges, the runtime [0x58000, runtime_end), `allocation_ranges`
/// and `additional_reserved`, each widened to whole memory elements. Cannot
/// fail; a tile without a free element gives an empty list.
[[nodiscard]] std::vector<AddressRange> executable_regions_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint32_t runtime_end,
    std::span<const AddressRange> additional_reserved);

/// Returns the start of the first executable interval that holds
/// `required_size` bytes rounded up to whole memory elements. Fails with "no
/// {}tile-memory interval can hold {} bytes of executable code: {} executable
/// bytes free, {}-byte largest gap", naming "tile {tile} " or, without a
/// tile, "common ", when no interval is large enough.
[[nodiscard]] kivo::Result<std::uint32_t> executable_region_base_for_tile(
    std::span<const AddressRange> allocation_ranges, std::optional<std::uint16_t> tile,
    std::uint32_t runtime_end, std::uint32_t required_size,
    std::span<const AddressRange> additional_reserved);

/// Returns a code region base that is free on every tile of `graph` at once,
/// reserving every allocation of its schedule whatever its tile or lifetime.
/// Fails with "allocation address overflow" for the first allocation whose
/// end passes 0xFFFFFFFF, or with the "common " interval message when no
/// interval is large enough.
///
/// **Example**: with one allocation [0x60000, 0x60004), `runtime_end` 0x5A000
/// and 16385 bytes of code, the base is 0x64000.
[[nodiscard]] kivo::Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph,
                                                                 std::uint32_t runtime_end,
                                                                 std::uint32_t required_size);

/// Packs `objects` into the tile's executable intervals followed by
/// `additional_available` (taken as they are: not widened, not checked
/// against any reservation), with the gap packer under the name "static
/// executable", and reports the whole memory elements the placed bytes
/// occupy. Fails with the gap packer's message when an object fits nowhere.
[[nodiscard]] kivo::Result<ExecutablePacking> pack_executable_objects_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const AddressRange> objects,
    std::span<const AddressRange> additional_reserved,
    std::span<const AddressRange> additional_available);

}  // namespace kivo_runtime

// Packs objects (byte ranges of an input image) into the free gaps of one
// tile's memory: longest object first, each into the gap it fits most
// tightly. Executable code and static data placement both build on it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_runtime/memory_map.hpp"

namespace kivo_runtime {

/// Where each object went and which bytes of tile memory the objects now use.
struct GapPacking {
  /// Object start -> placed address, in ascending object start.
  std::map<std::uint32_t, std::uint32_t> relocations;
  /// Ascending, disjoint ranges covering the placed objects; ranges that
  /// overlap or touch are joined, bytes skipped for alignment are left out.
  std::vector<AddressRange> used;

  friend bool operator==(const GapPacking&, const GapPacking&) = default;
};

/// Returns `ranges` sorted by (start, end) with overlapping or touching ranges
/// joined into one. Cannot fail.
[[nodiscard]] std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges);

/// Places every object at an 8-aligned address inside one of `gaps`, longest
/// object first (equal lengths keep their input order), each into the gap it
/// leaves least room in (ties go to the earlier gap); a gap's bytes before a
/// placed object are given up. Fails with "no tile-memory gap can hold a
/// {size}-byte {description} object on tile {tile}: {free} free bytes,
/// {largest}-byte largest gap" when an object fits in no gap, and then returns
/// nothing placed. `tile` and `description` only feed that message.
///
/// **Example**: `pack_objects_in_gaps(0, {{0x1000, 0x1080}}, {{0x90000, 0x900A0}}, "static data")`
/// relocates 0x1000 to 0x90000 and reports [0x90000, 0x90080) as used.
[[nodiscard]] kivo::Result<GapPacking> pack_objects_in_gaps(std::uint16_t tile,
                                                            std::span<const AddressRange> objects,
                                                            std::vector<AddressRange> gaps,
                                                            std::string_view description);

}  // namespace kivo_runtime

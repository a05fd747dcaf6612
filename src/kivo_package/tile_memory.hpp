// The size of one tile's memory, as the package reports it.
#pragma once

#include <cstdint>

namespace kivo_package {

/// Bytes of memory per tile (624 KiB).
inline constexpr std::uint32_t TILE_MEMORY_SIZE = 0x9C000;

}  // namespace kivo_package

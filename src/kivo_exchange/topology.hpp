// Logical and physical tile numbers. The compiler and every record of the
// runtime use logical numbers; the device addresses tiles by physical ones.
// Also the one-word `sans` instruction encoder used to build exchange rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_exchange/exchange_error.hpp"

namespace kivo_exchange {

/// Number of tiles of the k770 card.
inline constexpr std::uint16_t K770_TILE_COUNT = 1472;

/// The `sans` instruction word with selector 0; as the first word of an
/// exchange row it marks an epoch in which the tile is idle.
inline constexpr std::uint32_t SANS_BASE = 0x40C00000;

/// The mapping from logical to physical tile numbers of one card.
struct Topology {
  /// Entry i is the physical number of logical tile i.
  std::vector<std::uint16_t> logical_to_physical;

  /// Returns the topology of the k770 card.
  [[nodiscard]] static Topology k770();

  /// Returns the number of logical tiles.
  [[nodiscard]] std::size_t tile_count() const noexcept { return logical_to_physical.size(); }

  /// Returns the physical number of `logical`; fails with ExchangeError::Tile
  /// when `logical` is not below the tile count.
  [[nodiscard]] kivo::Result<std::uint16_t, ExchangeError> physical(std::uint16_t logical) const;

  /// Returns the inverse map: entry p is the logical number of the tile
  /// whose physical number is p, or -1 where no logical tile has it; the
  /// map is as long as the largest physical number plus one.
  [[nodiscard]] std::vector<std::int32_t> physical_to_logical() const;

  friend bool operator==(const Topology&, const Topology&) = default;
};

/// Returns the physical number of k770 logical tile `logical` (0 .. 1471).
/// Consecutive logical pairs walk the 23 rows of a column; odd columns run
/// the rows in reverse. Larger inputs give numbers that are not tiles of the
/// card; Topology::physical guards against them.
[[nodiscard]] constexpr std::uint16_t k770_logical_to_physical(std::uint16_t logical) noexcept {
  const unsigned pair = logical / 2U;
  const unsigned side = logical % 2U;
  const unsigned column = pair / 23U;
  unsigned row = pair % 23U;
  if (column % 2U == 1U) row = 22U - row;
  // Bits 6 and up: row; bits 2..5: column / 2; bit 1: side; bit 0: column parity.
  return static_cast<std::uint16_t>(64U * row + 4U * (column / 2U) + (column % 2U) + 2U * side);
}

/// Returns the `sans` instruction word with `selector` in bits 0 to 7.
[[nodiscard]] constexpr std::uint32_t sans(std::uint8_t selector) noexcept {
  return SANS_BASE | selector;
}

}  // namespace kivo_exchange

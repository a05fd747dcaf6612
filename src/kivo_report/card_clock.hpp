// One timeline for the whole card from the tiles' 32-bit cycle counters: the
// card's origin, and each sample's start counted from it with the counter's
// turns unwrapped.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_package/profile_report.hpp"

namespace kivo_report {

/// Returns the card's origin: the earliest first start of any tile. The
/// tiles share one clock, so their first starts lie close together, but the
/// counter may wrap between them: the earliest is the one after the widest
/// gap between first starts around the 32-bit circle, which is simply the
/// smallest unless the starts straddle the wrap. 0 when no tile has samples.
[[nodiscard]] std::uint32_t card_origin(const kivo_package::ProfileReport& report);

/// Returns each sample's start in cycles from `origin` on the tile's 64-bit
/// timeline: the tile begins at its first start less the origin modulo 2^32,
/// and a start below the previous one means the counter turned once more.
/// The starts never decrease.
[[nodiscard]] std::vector<std::uint64_t> card_starts(const kivo_package::TileProfile& tile, std::uint32_t origin);

/// The cycles of `sample`: its end less its start modulo 2^32.
[[nodiscard]] constexpr std::uint32_t sample_cycles(const kivo_package::CycleSample& sample) noexcept {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}

}  // namespace kivo_report

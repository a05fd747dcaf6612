/*
 * Builds the table from logical to physical tiles, looks tiles up in it with a range check, and
 * inverts it.
 */
#include "kivo_exchange/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo_exchange {

Topology Topology::k770() {
  Topology topology;
  topology.logical_to_physical.reserve(K770_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < K770_TILE_COUNT; ++logical) {
    // Pushing in ascending order is what makes the index the logical number.
    topology.logical_to_physical.push_back(k770_logical_to_physical(logical));
  }
  return topology;
}

kivo::Result<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical.size()) {
    return kivo::unexpected(ExchangeError{ExchangeError::Tile{logical}});
  }
  return logical_to_physical[logical];
}

std::vector<std::int32_t> Topology::physical_to_logical() const {
  std::vector<std::int32_t> logical_of;
  for (std::size_t logical = 0; logical < logical_to_physical.size(); ++logical) {
    const std::uint16_t physical = logical_to_physical[logical];
    // Grows only as larger numbers turn up, filling gaps with -1. If two logical tiles shared a
    // physical number, the later one would stay.
    if (physical >= logical_of.size()) logical_of.resize(std::size_t{physical} + 1, -1);
    logical_of[physical] = static_cast<std::int32_t>(logical);
  }
  return logical_of;
}

}  // namespace kivo_exchange

#include "kivo_exchange/topology.hpp"

namespace kivo_exchange {

Topology Topology::k770() {
  Topology topology;
  topology.logical_to_physical.reserve(K770_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < K770_TILE_COUNT; ++logical) {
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

}  // namespace kivo_exchange

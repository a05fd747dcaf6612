// A caller of the installed package: maps a tile, places an allocation and
// encodes a block of weights, through the exported targets and the one
// umbrella header alone.
#include <array>
#include <cstdint>
#include <cstdio>

#include "kivo_runtime/runtime.hpp"

int main() {
  const auto topology = kivo_exchange::Topology::k770();
  const auto physical = topology.physical(46);

  kivo_compiler::Allocation allocation;
  allocation.address = 0x60000;
  allocation.size = 4;
  const auto range = kivo_runtime::allocation_range(allocation);

  const std::array<float, 2> weights = {1.0F, -1.0F};
  std::array<std::uint8_t, 2> bytes{};
  const auto scale = kivo_runtime::blocked_data::f143_scale(weights);
  const auto encoded = kivo_runtime::blocked_data::f143_encode(weights, scale, bytes);

  if (!physical || *physical != 1409 || !range || range->end != 0x60004 || scale != -7 || !encoded ||
      bytes[0] != 0x78 || bytes[1] != 0xF8) {
    std::puts("installed kivo package gave unexpected results");
    return 1;
  }
  std::puts("installed kivo package works");
  return 0;
}

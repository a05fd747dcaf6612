// A caller of the installed package: builds a topology and places a region.
#include <cstdio>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/memory_map.hpp"

int main() {
  const auto topology = kivo_exchange::Topology::k770();
  const auto physical = topology.physical(46);
  kivo_compiler::Allocation allocation;
  allocation.address = 0x60000;
  allocation.size = 4;
  const auto range = kivo_runtime::allocation_range(allocation);
  if (!physical || *physical != 1409 || !range || range->end != 0x60004) {
    std::puts("installed kivo package gave unexpected results");
    return 1;
  }
  std::puts("installed kivo package works");
  return 0;
}

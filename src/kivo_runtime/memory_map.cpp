/*
 * Builds the range with a checked addition, so an end past 0xFFFFFFFF becomes an error instead of
 * wrapping round.
 */
#include "kivo_runtime/memory_map.hpp"

#include "kivo/checked.hpp"

namespace kivo_runtime {

kivo::Result<AddressRange> allocation_range(const kivo_compiler::Allocation& allocation) {
  KIVO_TRY(const std::uint32_t end,
           kivo::checked_add(allocation.address, allocation.size, "allocation address overflow"));
  return AddressRange{allocation.address, end};
}

}  // namespace kivo_runtime

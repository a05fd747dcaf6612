// The memory profile of a compiled graph: for every logical tile, its
// physical number and the regions that the compiler's allocations occupy,
// named after the host bindings, kernel calls or kinds they belong to.
#pragma once

#include "kivo/result.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_runtime/executable_graph.hpp"

namespace kivo_runtime {

/// Returns the memory profile of `graph` on the k770 card: one entry per
/// logical tile of the schedule, with every allocation of that tile as a
/// region ordered by address, then lifetime, then schedule order. Fails with
/// "logical tile {} is out of range" when the schedule has more tiles than the
/// card, and with "binding {} has a slice on physical tile {}, but the card
/// has {} tiles" when a host binding lies on a tile the card lacks.
///
/// **Example**: `KIVO_TRY(auto profile, allocator_memory_profile(graph));`
[[nodiscard]] kivo::Result<kivo_package::memory_profile::MemoryProfile> allocator_memory_profile(
    const ExecutableGraph& graph);

}  // namespace kivo_runtime

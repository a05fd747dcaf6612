// Human-readable names of the compiler's allocations, as a memory profile
// shows them: a host binding's name, the kernel call that produces or reads
// the tensor, or the allocation's kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "kivo_compiler/ids.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_runtime/executable_graph.hpp"

namespace kivo_runtime {

/// A tensor on one logical tile: the key of the kernel-output names.
struct TileTensor {
  std::uint16_t tile = 0;
  kivo_compiler::TensorId tensor;

  friend bool operator==(const TileTensor&, const TileTensor&) = default;
};

/// Hashes a TileTensor from its tile and its tensor index.
struct TileTensorHash {
  std::size_t operator()(const TileTensor& key) const noexcept {
    // Mixes the tile into the index's hash so that equal indexes on
    // different tiles land in different buckets.
    const std::size_t tensor = std::hash<kivo_compiler::TensorId>{}(key.tensor);
    const std::size_t tile = std::hash<std::uint16_t>{}(key.tile);
    return tensor ^ (tile + 0x9E3779B97F4A7C15ULL + (tensor << 6U) + (tensor >> 2U));
  }
};

/// For each tile and produced tensor, the name of the kernel call producing it.
using OutputNames = std::unordered_map<TileTensor, std::string, TileTensorHash>;

/// Returns the name of what `command` produces: "GEMM accumulator block
/// ({row}, {column})" for a "gemm_" kernel that carries both block
/// coordinates, otherwise "output of {label}". Cannot fail.
[[nodiscard]] std::string allocation_command_name(const kivo_compiler::KernelCommand& command);

/// Returns the name of `allocation`: `binding_names` joined with ", " when
/// there are any, else its entry in `output_names`, else "input to {label}"
/// for a staging buffer read in the next compute phase, else a name built
/// from its kind. Cannot fail.
[[nodiscard]] std::string allocation_profile_name(const ExecutableGraph& graph,
                                                  const kivo_compiler::Allocation& allocation,
                                                  std::span<const std::string> binding_names,
                                                  const OutputNames& output_names);

/// Returns the call that reads the staging buffer of `tensor` on `tile` for
/// exchange phase `phase`: the first call of phase `phase` + 1 that runs on
/// `tile` and takes `tensor` as an input; nullptr when that phase is missing,
/// exchanges, or has no such call.
[[nodiscard]] const kivo_compiler::KernelCommand* staging_reader(const kivo_compiler::Schedule& schedule,
                                                                 std::uint64_t phase, std::uint16_t tile,
                                                                 kivo_compiler::TensorId tensor);

/// Returns the same name as the overload above, given the first call that
/// produces the allocation's tensor on its tile (`producer`, nullptr when
/// none; its name is what `output_names` would hold) and the staging reader
/// that `staging_reader` finds for it (read only for a staging buffer). A
/// caller naming many allocations can then find every producer and reader
/// in one pass over the schedule instead of a lookup or search per allocation.
[[nodiscard]] std::string allocation_profile_name(const kivo_compiler::Allocation& allocation,
                                                  std::span<const std::string> binding_names,
                                                  const kivo_compiler::KernelCommand* producer,
                                                  const kivo_compiler::KernelCommand* staging_reader);

}  // namespace kivo_runtime

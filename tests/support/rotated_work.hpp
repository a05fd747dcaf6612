// Rotated work on tile 7, the program that the template planner's tests and
// self-check share: instance 0 exchanges in phase 0 and makes two kernel calls
// in phase 1; instance 1 does the same in phases 2 and 3 but lacks the first
// call, and its exchange is idle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "support/kernel_calls.hpp"

namespace kivo_testing {

/// An exchange step whose row is the single word `word`.
inline kivo_compiler::LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch, std::uint32_t word) {
  return kivo_compiler::LoweredTileStep{
      kivo_compiler::LoweredTileStep::Exchange{phase, epoch, kivo_compiler::make_row({word})}};
}

/// A kernel call writing 0x80000 from 0x50000 and `second_input`, with no
/// arguments; every other field is the same in all calls.
inline kivo_compiler::LoweredTileStep compute_step(std::uint64_t phase, std::string operation,
                                                   std::uint32_t second_input) {
  return KernelCall(std::move(operation))
      .phase(phase)
      .tensors(3, {1, 2})
      .addresses(0x80000, {0x50000, second_input})
      .specialized({12, 64, 64}, 6, "inner-block", 32)
      .step();
}

/// The program, its exchange plan data, one region "encoder_layer" with the
/// instances 0..2 and 2..4, and the cursor 0x53002; tests change fields first.
struct RotatedWork {
  kivo_compiler::LoweredTileProgram program{
      7,
      {exchange_step(0, 0, kivo_exchange::sans(1)), compute_step(1, "gemm_f16_accumulate", 0x54000),
       compute_step(1, "add_f16", 0x58000), exchange_step(2, 0, kivo_exchange::sans(0)),
       compute_step(3, "add_f16", 0x5C000)}};
  std::vector<std::uint32_t> plan_addresses = {0x52000, 0x52020};
  std::vector<std::vector<std::uint32_t>> plan_rows = {{1, 2, 3}, {1, 2, 4}};
  std::vector<std::optional<kivo_runtime::static_codegen::StaticPlanPatch>> plan_patches = {
      kivo_runtime::static_codegen::StaticPlanPatch{0x52004, 1, 0x78001238}, std::nullopt};
  std::vector<kivo_runtime::StaticTemplateRegion> regions = {{"encoder_layer", {{0, 2}, {2, 4}}}};
  std::uint32_t cursor = 0x53002;

  [[nodiscard]] kivo::Result<kivo_runtime::static_codegen::StaticTemplatePlans> plan() const {
    return kivo_runtime::static_codegen::plan_static_templates(program, plan_addresses, plan_rows, plan_patches,
                                                               regions, cursor);
  }
};

}  // namespace kivo_testing

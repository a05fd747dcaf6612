// Fuzzes the profiled steps of every tile of a program file at a granularity
// from the first byte: one boundary per lowered step, one set flag per
// profiled step, local indexes 0, 1, 2, ...; a failure gives a message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "program_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto granularity = static_cast<kivo_runtime::ProfileGranularity>(data[0] % 3);
  const auto program = kivo_fuzz::program_file(data + 1, size - 1);
  if (!program) return 0;
  for (const auto& tile : program->tile_programs) {
    const auto profiled = kivo_runtime::profile_steps(program->graph.schedule, tile, granularity);
    if (!profiled) {
      kivo_fuzz::require(!profiled.error().message.empty(), "a failure carries a message");
      continue;
    }
    kivo_fuzz::require(profiled->boundaries.size() == tile.steps.size(), "one boundary per lowered step");
    std::size_t flags = 0;
    for (const auto boundary : profiled->boundaries) flags += (boundary.after_sync ? 1U : 0U) + (boundary.after_step ? 1U : 0U);
    if (granularity != kivo_runtime::ProfileGranularity::Graph) {
      kivo_fuzz::require(flags == profiled->steps.size(), "one boundary flag per profiled step");
    }
    for (std::size_t index = 0; index < profiled->steps.size(); ++index) {
      kivo_fuzz::require(profiled->steps[index].local_index == index, "local indexes count up from 0");
    }
  }
  return 0;
}

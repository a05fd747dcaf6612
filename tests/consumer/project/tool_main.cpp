// A caller of the installed tool layer: stores a program, reads it back and
// places it on every tile, through the exported tool component.
#include <cstdio>

#include "kivo_records/program.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"

int main() {
  kivo_records::Program program;
  program.graph.schedule.tile_count = 1;
  program.tile_programs.push_back({0, {}});
  kivo_records::TileInputs inputs;
  inputs.runtime_end = 0x5A000;
  inputs.data_objects = {{0, 0x80}};
  program.tile_inputs.push_back(inputs);

  const auto bytes = kivo_store::encode(program, kivo_store::Encoding::Binary);
  if (!bytes) return 1;
  const auto read = kivo_store::decode<kivo_records::Program>(*bytes, "memory");
  if (!read || *read != program) return 1;
  const auto placement = kivo_tool::place_program(*read, {1, {}});
  if (!placement || placement->tiles.size() != 1 || kivo_report::summarize_placement(program.graph, program.tile_inputs, *placement).empty()) {
    std::puts("installed kivo tool component gave unexpected results");
    return 1;
  }
  std::puts("installed kivo tool component works");
  return 0;
}

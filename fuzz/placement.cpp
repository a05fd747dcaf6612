// Fuzzes placement of a whole program file: on success every tile's data
// objects land 8-aligned and disjoint, each inside the used ranges, and the
// code packing (where there is one) places every executable object; a
// failure gives a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "program_file.hpp"

// Decodes the bytes into a program, places it with one job, and checks the result tile by tile.
// Bytes that give no program end the run early, and a refused placement needs only a message. For
// a placed tile, each data object is looked up by its original start, checked alone, then compared
// with its neighbours.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto program = kivo_fuzz::program_file(data, size);
  if (!program) return 0;
  const auto placed = kivo_tool::place_program(*program, kivo_io::RunOptions{.jobs = 1, .progress = {}});
  if (!placed) {
    kivo_fuzz::require(!placed.error().message.empty(), "a failure carries a message");
    return 0;
  }
  kivo_fuzz::require(placed->tiles.size() == program->tile_inputs.size(), "one placement per tile");
  for (std::size_t tile = 0; tile < placed->tiles.size(); ++tile) {
    const auto& inputs = program->tile_inputs[tile];
    const auto& data_packing = placed->tiles[tile].data;
    std::vector<kivo_runtime::AddressRange> objects;
    for (const auto object : inputs.data_objects) {
      const auto found = data_packing.relocations.find(object.start);
      kivo_fuzz::require(found != data_packing.relocations.end(), "every data object is placed");
      // The sum is taken in 64 bits so that an end past 0xFFFFFFFF stays large and fails the range
      // check below, instead of wrapping to a small address.
      const std::uint64_t end = std::uint64_t{found->second} + object.length();
      kivo_fuzz::require(found->second % 8 == 0, "data objects are 8-aligned");
      kivo_fuzz::require(std::any_of(data_packing.used.begin(), data_packing.used.end(),
                                     [&](auto used) { return used.start <= found->second && end <= used.end; }),
                         "used ranges cover every data object");
      // Empty objects stay out of the overlap check: one at 16 inside [8, 24) shares no byte with
      // it, yet would fail the comparison of neighbours.
      if (object.length() > 0) objects.push_back({found->second, static_cast<std::uint32_t>(end)});
    }
    // Once sorted by start, comparing neighbours is enough, since none of the kept objects is
    // empty.
    std::sort(objects.begin(), objects.end(), [](auto l, auto r) { return l.start < r.start; });
    for (std::size_t index = 1; index < objects.size(); ++index) {
      kivo_fuzz::require(objects[index - 1].end <= objects[index].start, "data objects are disjoint");
    }
    if (const auto& code = placed->tiles[tile].executable) {
      for (const auto object : inputs.executable_objects) {
        kivo_fuzz::require(code->relocations.contains(object.start), "every executable object is placed");
      }
    }
  }
  return 0;
}

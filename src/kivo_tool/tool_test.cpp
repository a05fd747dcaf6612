/*
 * Exercises the card operations on a small hand-built program, and the f143 block functions on
 * short value lists. The placement, record pairing and profile layout cases start from the same
 * two-tile program and damage or enlarge it where a failure is wanted. The f143 cases take the
 * single-value conversions as the reference for the block versions. Error texts are compared word
 * for word or by prefix, so a changed message shows up here.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/f143_blocks.hpp"
#include "support/kernel_calls.hpp"

namespace {

using kivo_compiler::LoweredTileStep;

// Two tiles, each with one idle exchange epoch and one kernel call; tile 1's
// static data object is larger than any free gap when `oversized` is set.
kivo_records::Program two_tile_program(bool oversized) {
  kivo_records::Program program;
  auto& schedule = program.graph.schedule;
  schedule.tile_count = 2;
  kivo_compiler::Phase::Compute compute;
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    compute.commands.push_back(kivo_testing::KernelCall("add_f16").on(tile).scheduled());
  }
  // Phase 0 is the exchange and phase 1 the compute phase, the same numbers that the lowered steps
  // below carry.
  schedule.phases = {kivo_compiler::Phase{kivo_compiler::Phase::Exchange{}}, kivo_compiler::Phase{compute}};
  const auto idle_row = kivo_compiler::make_row({kivo_exchange::sans(0)});
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    const LoweredTileStep call =
        kivo_testing::KernelCall("add_f16").phase(1).addresses(0x60000, {0x61000, 0x62000}).step();
    program.tile_programs.push_back({tile, {LoweredTileStep{LoweredTileStep::Exchange{0, 0, idle_row}}, call}});
    kivo_records::TileInputs inputs;
    inputs.tile = tile;
    inputs.runtime_end = 0x5A000;
    inputs.executable_objects = {{0, 0x100}};
    // 0x100000 is the 1048576 bytes that the placement error is expected to quote; the normal size
    // is 128 bytes.
    inputs.data_objects = {{0, tile == 1 && oversized ? 0x100000U : 0x80U}};
    // The addresses, rows and patches run in parallel with one entry per exchange step, so this
    // tile's single exchange gives one of each.
    inputs.plan_addresses = {0x52000};
    inputs.plan_rows = {{1, 2}};
    inputs.plan_patches = {std::nullopt};
    inputs.template_cursor = 0x53000;
    program.tile_inputs.push_back(inputs);
  }
  return program;
}

}  // namespace

TEST_CASE("placement of a program names every failing tile and returns nothing else") {
  const auto good = kivo_tool::place_program(two_tile_program(false), {2, {}});
  REQUIRE_MESSAGE(good, good.error().message);
  // Both tiles list the same executable objects; the test expects one common code base and no
  // executable entry on tile 1.
  CHECK(good->common_code_base.has_value());
  REQUIRE(good->tiles.size() == 2);
  CHECK(good->tiles[1].tile == 1);
  CHECK_FALSE(good->tiles[1].executable.has_value());

  const auto bad = kivo_tool::place_program(two_tile_program(true), {2, {}});
  REQUIRE_FALSE(bad);
  // rfind with position 0 tests for a prefix, so further text may follow in the message.
  CHECK(bad.error().message.rfind("tile 1: no tile-memory gap can hold a 1048576-byte static data object on tile 1", 0) == 0);
  // Tile 0 keeps its 128-byte object and fits, so the message must not name it.
  CHECK(bad.error().message.find("tile 0:") == std::string::npos);
}

TEST_CASE("a program whose records do not pair up with its tiles is refused") {
  auto program = two_tile_program(false);
  program.tile_inputs.pop_back();
  const auto placed = kivo_tool::place_program(program, {1, {}});
  REQUIRE_FALSE(placed);
  CHECK(placed.error().message == "the program has 1 tile input records for the 2 tiles of its schedule");

  program = two_tile_program(false);
  // The record at index 1 now claims tile 0; a program's position and its tile number have to
  // agree.
  program.tile_programs[1].tile = 0;
  const auto planned = kivo_tool::plan_program_templates(program, {1, {}});
  REQUIRE_FALSE(planned);
  CHECK(planned.error().message == "lowered tile program 1 is for tile 0");
}

TEST_CASE("a profile layout puts each tile's samples after the previous tile's, with physical numbers") {
  const auto layout = kivo_tool::build_profile_layout(two_tile_program(false), kivo_runtime::ProfileGranularity::Step, {2, {}});
  REQUIRE_MESSAGE(layout, layout.error().message);
  REQUIRE(layout->tiles.size() == 2);
  // One synchronisation, one exchange and one compute step per tile: four
  // shared timestamps of four bytes each.
  CHECK(layout->tiles[0].steps.size() == 3);
  CHECK(layout->tiles[0].file_offset == 0);
  CHECK(layout->tiles[1].file_offset == 16);
  CHECK(layout->tiles[1].physical_tile == kivo_exchange::k770_logical_to_physical(1));
  // Neighbouring steps share the timestamp between them, so three steps take 3 + 1 words instead
  // of two words each.
  CHECK(layout->tiles[1].boundary_samples);
}

TEST_CASE("granularity names") {
  CHECK(*kivo_tool::parse_granularity("phase") == kivo_runtime::ProfileGranularity::Phase);
  // Names are matched with their case, so the capital letter makes this one unknown.
  const auto unknown = kivo_tool::parse_granularity("Phase");
  REQUIRE_FALSE(unknown);
  CHECK(unknown.error().message == "unknown granularity Phase: expected graph, phase or step");
}

TEST_CASE("f143 blocks give each value the single-value result under its block's scale") {
  // Blocks of three split these into {0.1, -0.1, 1000}, {3, -7.5, 0} and {NaN}: small values under
  // a scale shared with a large one, a zero, and a short block with no number in it.
  const std::vector<float> values = {0.1F, -0.1F, 1000.0F, 3.0F, -7.5F, 0.0F, NAN};
  const auto scales = kivo_tool::f143_block_scales(values, 3);
  REQUIRE(scales);
  REQUIRE(scales->size() == 3);  // the last block holds one value
  const auto bytes = kivo_tool::f143_encode_blocks(values, *scales, 3);
  REQUIRE(bytes);
  const auto decoded = kivo_tool::f143_decode_blocks(*bytes, *scales, 3);
  REQUIRE(decoded);
  for (std::size_t i = 0; i < values.size(); ++i) {
    CAPTURE(i);
    // Integer division finds the block: index 5 uses scale 1, index 6 uses scale 2.
    const std::int8_t scale = (*scales)[i / 3];
    CHECK((*bytes)[i] == kivo_runtime::blocked_data::f143_from_f32(values[i], scale));
    const float expected = kivo_runtime::blocked_data::f143_to_f32((*bytes)[i], scale);
    // Bits are compared because NaN is unequal to itself and == would take -0 for +0.
    CHECK(std::bit_cast<std::uint32_t>((*decoded)[i]) == std::bit_cast<std::uint32_t>(expected));
  }
}

TEST_CASE("f143 blocks refuse a scale count that does not match, a zero block and a ragged f32 file") {
  const std::vector<float> values(5, 1.0F);
  // Five values in blocks of four make one full block and one of a single value, so two scales are
  // needed and one is given.
  const std::vector<std::int8_t> scales(1, 0);
  const auto mismatched = kivo_tool::f143_encode_blocks(values, scales, 4);
  REQUIRE_FALSE(mismatched);
  CHECK(mismatched.error().message == "5 values in blocks of 4 need 2 scales, but 1 are given");
  CHECK(kivo_tool::f143_block_scales(values, 0).error().message == "f143 block size must be at least 1");
  // Six bytes are one four-byte value and two bytes left over.
  const std::vector<std::uint8_t> ragged(6);
  CHECK(kivo_tool::f32_values(ragged, "w.f32").error().message == "w.f32: 6 bytes is not a whole number of f32 values");
  const std::vector<float> round = {1.5F, -2.0F};
  CHECK(*kivo_tool::f32_values(kivo_tool::f32_bytes(round), "x") == round);
}

/*
 * Builds small compiled graphs by hand or from random picks, passes each to
 * allocator_memory_profile, and compares the tiles, regions, names or error message that come
 * back. The helpers below fill in just the parts of a graph a test needs, so phases and host
 * bindings stay empty unless a test sets them. Allocations carry logical tile numbers while
 * binding slices carry physical ones, and many expected values depend on that difference. Two of
 * the tests work out the expected names by a plain one-at-a-time method and require the profile to
 * agree with it.
 */
#include "kivo_runtime/memory_profile.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_runtime/allocation_labels.hpp"
#include "support/kernel_calls.hpp"
#include "support/random_picks.hpp"

using namespace kivo_runtime;
using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::KernelCommand;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::TensorId;
using kivo_package::Binding;
using kivo_package::RegionSlice;
using kivo_package::memory_profile::MemoryProfile;
using kivo_package::memory_profile::MemoryRegion;

namespace {

// `tile` is the logical tile. The default lifetime, 0 to 10, is for tests in which lifetime plays
// no part; as it is equal for all such allocations, it cannot decide their order.
Allocation home(std::uint16_t tile, std::uint64_t tensor, std::uint32_t address, std::uint32_t size,
                std::uint64_t live_from = 0, std::uint64_t live_until = 10) {
  return Allocation{TensorId{tensor}, tile, address, size, live_from, live_until, AllocationKind{AllocationKind::Home{}}};
}

Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return Binding{std::move(name), "f32", {}, std::move(slices)};
}

// `tile` is the physical number, unlike the one home() takes: logical tile 2 is reached with
// slice(64, ...). The two numberings agree on tile 0, which is why the single-tile tests can use 0
// for both.
RegionSlice slice(std::uint32_t tile, std::uint32_t address, std::uint64_t size) {
  return RegionSlice{tile, address, 0, size};
}

ExecutableGraph graph_with(std::uint16_t tile_count, std::vector<Allocation> allocations) {
  ExecutableGraph graph;
  graph.schedule.tile_count = tile_count;
  graph.schedule.allocations = std::move(allocations);
  return graph;
}

// `tile` is the logical number, used as the index into the profile's tiles; at() throws when it is
// out of range. The result refers into `profile`, so the profile has to outlive it.
const std::vector<MemoryRegion>& regions_of(const MemoryProfile& profile, std::size_t tile) {
  return profile.tiles.at(tile).regions;
}

}  // namespace

// Logical numbers are consecutive but their physical ones are not: 2 maps to 64 and 46 to 1409.
// The expected values are written out instead of computed, so a change in the mapping shows up
// here.
TEST_CASE("tiles follow logical order and carry their physical numbers") {
  const auto profile = allocator_memory_profile(graph_with(47, {}));
  REQUIRE_MESSAGE(profile, profile.error().message);
  CHECK(profile->memory_base == 0x4C000);
  CHECK(profile->memory_size == 0x9C000);
  REQUIRE(profile->tiles.size() == 47);
  CHECK(profile->tiles[2].logical_tile == 2);
  CHECK(profile->tiles[2].physical_tile == 64);
  CHECK(profile->tiles[46].logical_tile == 46);
  CHECK(profile->tiles[46].physical_tile == 1409);

  // A schedule of zero tiles succeeds with no entries, even though one allocation names tile 0:
  // the tile count decides which entries exist, not the allocations.
  const auto empty = allocator_memory_profile(graph_with(0, {home(0, 1, 0x60000, 4)}));
  REQUIRE(empty);
  CHECK(empty->tiles.empty());
}

TEST_CASE("a binding names an allocation only when a slice shares a byte with it") {
  // The allocation covers [0x60000, 0x60100) on logical tile 2, physical tile 64.
  struct Case {
    const char* what;
    std::uint32_t start;
    std::uint64_t size;
    const char* name;
  };
  // Both ranges are half-open. A slice of 0x100 bytes at 0x5FF00 ends at 0x60000 and shares
  // nothing, while 0x101 bytes reach 0x60001 and so cover the allocation's first byte. In the 1 <<
  // 40 case a 32-bit sum would drop the size entirely and leave an end of 0x5FFFF, making the
  // slice look as if it stopped before the allocation.
  const Case cases[] = {
      {"ends at the allocation's address", 0x5FF00, 0x100, "tensor 1 home"},
      {"starts at the allocation's end", 0x60100, 0x100, "tensor 1 home"},
      {"overlaps its first byte", 0x5FF00, 0x101, "input"},
      {"overlaps its last byte", 0x600FF, 0x100, "input"},
      {"lies inside it", 0x60010, 0x10, "input"},
      {"covers it", 0x50000, 0x20000, "input"},
      {"reaches past the address space", 0x5FFFF, std::uint64_t{1} << 40, "input"},
      {"ends at the top of the address space", 0xFFFFFF00, 0xFF, "tensor 1 home"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    ExecutableGraph graph = graph_with(3, {home(2, 1, 0x60000, 0x100)});
    // The slice goes on physical tile 64 because the allocation is on logical tile 2; with 2 here
    // no case would overlap.
    graph.host_inputs = {binding("input", {slice(64, c.start, c.size)})};
    const auto profile = allocator_memory_profile(graph);
    REQUIRE_MESSAGE(profile, profile.error().message);
    // Checked with REQUIRE, which ends the test on failure, since the next line indexes the first
    // region.
    REQUIRE(regions_of(*profile, 2).size() == 1);
    CHECK(regions_of(*profile, 2)[0].name == c.name);
  }
}

// The slice covers exactly the allocation's addresses, so the tile number alone keeps them apart.
// A lookup by logical number would name the region "elsewhere".
TEST_CASE("bindings are looked up on the allocation's physical tile") {
  ExecutableGraph graph = graph_with(3, {home(2, 1, 0x60000, 0x100)});
  // Physical tile 2 is logical tile 1, not logical tile 2.
  graph.host_inputs = {binding("elsewhere", {slice(2, 0x60000, 0x100)})};
  const auto profile = allocator_memory_profile(graph);
  REQUIRE(profile);
  CHECK(regions_of(*profile, 2)[0].name == "tensor 1 home");
}

TEST_CASE("overlapping binding names are sorted, distinct and found past earlier short slices") {
  ExecutableGraph graph = graph_with(1, {home(0, 1, 0x60000, 0x100), home(0, 2, 0x70000, 0x10)});
  // "long" covers [0x50000, 0x70008), so it overlaps the first allocation and the first 8 bytes of
  // the second.
  graph.host_inputs = {binding("b", {slice(0, 0x60080, 0x10)}), binding("long", {slice(0, 0x50000, 0x20008)})};
  // Both slices of "a" overlap the first allocation, at its start and at 0x600F0, yet the name
  // must appear once. The slices of "short" overlap neither allocation.
  graph.host_outputs = {binding("a", {slice(0, 0x5FFF0, 0x20), slice(0, 0x600F0, 0x8)}),
                        binding("short", {slice(0, 0x58000, 0x10), slice(0, 0x6F000, 0x10)})};
  // Bindings are spread over host_inputs, host_outputs and outputs, so the expected list also
  // shows that names from all three are merged before sorting.
  graph.outputs = {binding("B", {slice(0, 0x60000, 1)})};
  const auto profile = allocator_memory_profile(graph);
  REQUIRE_MESSAGE(profile, profile.error().message);
  REQUIRE(regions_of(*profile, 0).size() == 2);
  // Byte-wise order puts upper case first.
  CHECK(regions_of(*profile, 0)[0].name == "B, a, b, long");
  // The long slice starts before several short ones that end below the allocation.
  CHECK(regions_of(*profile, 0)[1].name == "long");
}

TEST_CASE("binding names agree with a check of every slice, whole-tile slices included") {
  // Slices of a few bindings at random places, some covering the whole tile,
  // over allocations at random places: each allocation is named by exactly
  // the distinct bindings with a slice sharing a byte with it.
  kivo_testing::RandomPicks pick(3);
  for (int round = 0; round < 200; ++round) {
    CAPTURE(round);
    std::vector<Allocation> allocations;
    for (std::uint64_t tensor = 0; tensor < 40; ++tensor) {
      // Addresses are multiples of 0x100 and sizes may exceed that, so allocations can overlap or
      // share an address. The check below therefore works from each region's own address and size
      // instead of looking up the allocation it came from.
      allocations.push_back(home(0, tensor, 0x4C000 + 0x100 * pick(64), 1 + pick(0x300)));
    }
    ExecutableGraph graph = graph_with(1, allocations);
    // Already in alphabetical order, which lets the expected string be joined in binding order
    // without sorting.
    const char* const names[] = {"w", "x", "y", "z"};
    for (const char* name : names) {
      std::vector<RegionSlice> slices;
      for (std::uint32_t count = pick(6); count > 0; --count) {
        if (pick(10) == 0) {
          // A size of 2^32 does not fit 32 bits; it would become 0 if narrowed, and the slice
          // would cover nothing.
          slices.push_back(slice(0, 0, std::uint64_t{1} << 32));
        } else {
          slices.push_back(slice(0, 0x4C000 + 0x40 * pick(256), pick(0x200)));
        }
      }
      graph.host_inputs.push_back(binding(name, std::move(slices)));
    }
    const auto profile = allocator_memory_profile(graph);
    REQUIRE_MESSAGE(profile, profile.error().message);
    for (const MemoryRegion& region : regions_of(*profile, 0)) {
      std::string expected;
      for (const Binding& bound : graph.host_inputs) {
        // any_of counts a binding once however many of its slices overlap, which gives the
        // distinct names the profile must show.
        const bool overlaps = std::any_of(bound.slices.begin(), bound.slices.end(), [&](const RegionSlice& s) {
          // The sum is made in 64 bits and then capped, so the whole-tile slice ends at 0xFFFFFFFF
          // instead of wrapping to 0.
          const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.tile_address} + s.size, 0xFFFFFFFF);
          return s.tile_address < std::uint64_t{region.address} + region.size && end > region.address;
        });
        if (overlaps) expected += (expected.empty() ? "" : ", ") + bound.name;
      }
      CAPTURE(region.address);
      CAPTURE(region.size);
      // With no overlapping binding, the region must fall back to the name of its tensor and kind.
      if (expected.empty()) {
        CHECK(region.name == fmt::format("tensor {} home", *region.tensor));
      } else {
        CHECK(region.name == expected);
      }
    }
  }
}

TEST_CASE("regions are ordered by address, then lifetime, then schedule order") {
  // Tensor 1 comes first in the schedule but has the highest address, so it must end up last.
  // Tensors 3 and 5 tie on address and lifetime, and just their schedule order separates them.
  // Tensor 8 is on tile 2, beyond the two tiles of the schedule, and must not make the call fail.
  ExecutableGraph graph = graph_with(2, {
                                            home(1, 1, 0x70000, 4, 0, 5),
                                            home(1, 2, 0x60000, 4, 3, 9),
                                            home(1, 3, 0x60000, 4, 3, 4),
                                            home(0, 9, 0x50000, 4),
                                            home(1, 4, 0x60000, 4, 1, 20),
                                            home(1, 5, 0x60000, 4, 3, 4),
                                            home(2, 8, 0x60000, 4),
                                        });
  const auto profile = allocator_memory_profile(graph);
  REQUIRE(profile);
  std::vector<std::uint64_t> tensors;
  for (const MemoryRegion& region : regions_of(*profile, 1)) tensors.push_back(*region.tensor);
  // At 0x60000, tensor 4 leads because it is live from 1; tensors 3, 5 and 2 are all live from 3
  // and are ordered by their ends, 4, 4 and 9.
  CHECK(tensors == std::vector<std::uint64_t>{4, 3, 5, 2, 1});
  CHECK(regions_of(*profile, 0).size() == 1);
}

TEST_CASE("regions carry their category, size, tensor and lifetime") {
  // The largest 64-bit value as a lifetime end must come through unchanged. The schedule has no
  // phases, so the staging buffer for phase 0 has no call to be named after and keeps its plain
  // name.
  ExecutableGraph graph = graph_with(1, {
                                            home(0, 1, 0x60000, 16, 2, std::numeric_limits<std::uint64_t>::max()),
                                            Allocation{TensorId{2}, 0, 0x61000, 8, 0, 1,
                                                       AllocationKind{AllocationKind::HomeAlias{TensorId{1}}}},
                                            Allocation{TensorId{3}, 0, 0x62000, 4, 1, 2,
                                                       AllocationKind{AllocationKind::ExchangeStaging{0}}},
                                        });
  const auto profile = allocator_memory_profile(graph);
  REQUIRE(profile);
  const auto& regions = regions_of(*profile, 0);
  REQUIRE(regions.size() == 3);
  CHECK(regions[0] == MemoryRegion{0x60000, 16, "home", "tensor 1 home", 1, 2,
                                   std::numeric_limits<std::uint64_t>::max()});
  CHECK(regions[1] == MemoryRegion{0x61000, 8, "home_alias", "tensor 2 alias of 1", 2, 0, 1});
  CHECK(regions[2] == MemoryRegion{0x62000, 4, "exchange_staging", "tensor 3 staging for phase 0", 3, 1, 2});
}

TEST_CASE("the first call producing a tensor on a tile names its allocation there") {
  // `later` repeats this call's tile and output under another operation name, so the two compete
  // for tensor 5 on tile 0. `elsewhere` keeps the operation name but produces tensor 6 on tile 1.
  const KernelCommand first = kivo_testing::KernelCall("first_kernel").on(0).tensors(5, {}).scheduled();
  KernelCommand later = first;
  later.specialization.operation = "later_kernel";
  KernelCommand elsewhere = first;
  elsewhere.tile = 1;
  elsewhere.output = TensorId{6};

  ExecutableGraph graph = graph_with(2, {home(0, 5, 0x60000, 4), home(0, 6, 0x61000, 4), home(1, 6, 0x60000, 4)});
  graph.schedule.phases = {Phase{Phase::Exchange{}}, Phase{Phase::Compute{{first, elsewhere}, OpId{1}}},
                           Phase{Phase::Compute{{later}, OpId{2}}}};
  const auto profile = allocator_memory_profile(graph);
  REQUIRE(profile);
  CHECK(regions_of(*profile, 0)[0].name == "output of first_kernel");
  // Tensor 6 is produced on tile 1 alone, so its allocation on tile 0 keeps the plain name:
  // producers are matched by tile and tensor together.
  CHECK(regions_of(*profile, 0)[1].name == "tensor 6 home");
  CHECK(regions_of(*profile, 1)[0].name == "output of first_kernel");
}

TEST_CASE("allocations are named after their first producer or the first call reading them next") {
  // Random phases of random calls on four tiles, producing and reading the
  // same few tensors, and staging buffers for every phase, including the last
  // and past the end: each region's name is what naming its allocation alone
  // gives, with the first producer of each tensor on each tile.
  kivo_testing::RandomPicks pick(11);
  for (int round = 0; round < 50; ++round) {
    CAPTURE(round);
    ExecutableGraph graph = graph_with(4, {});
    for (std::uint32_t phase = 0; phase < 12; ++phase) {
      // Exchange phases hold no kernel calls, so mixing them in leaves gaps that the search for
      // the next reading call must step over.
      if (pick(3) == 0) {
        graph.schedule.phases.push_back(Phase{Phase::Exchange{}});
        continue;
      }
      std::vector<KernelCommand> commands(pick(8));
      for (KernelCommand& command : commands) {
        command.tile = static_cast<std::uint16_t>(pick(4));
        command.output = TensorId{pick(8)};
        command.inputs = {TensorId{pick(6)}, TensorId{pick(6)}};
        // Names drawn from a wide range make it likely that choosing the wrong call gives a
        // different name and fails the check.
        command.specialization.operation = fmt::format("kernel_{}", pick(1000));
      }
      graph.schedule.phases.push_back(Phase{Phase::Compute{commands, OpId{phase}}});
    }
    for (std::uint32_t i = 0; i < 60; ++i) {
      // Each allocation gets its own address, 0x100 apart and 16 bytes long, so the address alone
      // identifies its region in the lookup below.
      Allocation staging = home(static_cast<std::uint16_t>(pick(4)), pick(6), 0x60000 + 0x100 * i, 16);
      staging.kind = AllocationKind{AllocationKind::ExchangeStaging{pick(14)}};
      graph.schedule.allocations.push_back(staging);
    }
    const auto profile = allocator_memory_profile(graph);
    REQUIRE_MESSAGE(profile, profile.error().message);
    OutputNames outputs;
    for (const Phase& phase : graph.schedule.phases) {
      if (const auto* compute = std::get_if<Phase::Compute>(&phase.kind)) {
        for (const KernelCommand& command : compute->commands) {
          // try_emplace leaves an existing entry alone, so walking the phases and their commands
          // in order keeps the first producer of each tensor on each tile.
          outputs.try_emplace(TileTensor{command.tile, command.output}, allocation_command_name(command));
        }
      }
    }
    for (const Allocation& allocation : graph.schedule.allocations) {
      const auto& regions = regions_of(*profile, allocation.tile);
      const auto region = std::find_if(regions.begin(), regions.end(),
                                       [&](const MemoryRegion& r) { return r.address == allocation.address; });
      REQUIRE(region != regions.end());
      // The empty third argument matches a graph without host bindings, leaving producers and
      // reading calls to decide the name.
      CHECK(region->name == allocation_profile_name(graph, allocation, {}, outputs));
    }
  }
}

TEST_CASE("a schedule or binding beyond the card's tiles is refused") {
  struct Case {
    const char* what;
    ExecutableGraph graph;
    const char* message;
  };
  ExecutableGraph outside_binding = graph_with(2, {});
  // The first binding sits on 1471, the last tile of the card, and is accepted. The second has one
  // valid slice before the bad one, so checking just the first slice of a binding would not be
  // enough.
  outside_binding.outputs = {binding("fine", {slice(1471, 0x60000, 4)}),
                             binding("result", {slice(0, 0x60000, 4), slice(1472, 0x60000, 4)})};
  ExecutableGraph far_binding = graph_with(2, {});
  // The slice is empty but is still refused: the tile number is checked whatever the size.
  far_binding.host_inputs = {binding("far", {slice(std::numeric_limits<std::uint32_t>::max(), 0, 0)})};
  // Both oversized schedules report tile 1472, the first one past the card, and not their own last
  // tile, which for 65535 tiles would be 65534.
  const Case cases[] = {
      {"one tile too many", graph_with(1473, {home(0, 1, 0x60000, 4)}), "logical tile 1472 is out of range"},
      {"largest tile count", graph_with(65535, {}), "logical tile 1472 is out of range"},
      {"slice just past the card", outside_binding,
       "binding result has a slice on physical tile 1472, but the card has 1472 tiles"},
      {"slice on the largest tile number", far_binding,
       "binding far has a slice on physical tile 4294967295, but the card has 1472 tiles"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const auto profile = allocator_memory_profile(c.graph);
    REQUIRE_FALSE(profile);
    CHECK(profile.error().message == c.message);
  }
  // A schedule that fills the card exactly is accepted, which together with the 1473 case fixes
  // the limit from both sides.
  CHECK(allocator_memory_profile(graph_with(1472, {})));
}

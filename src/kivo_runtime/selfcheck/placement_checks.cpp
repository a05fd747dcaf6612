// Named self-checks of tile memory placement.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_runtime/data_placement.hpp"
#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "support/placement_printers.hpp"

using namespace kivo_runtime;

namespace {

/// Returns whether [address, address + size) lies inside one of `ranges`.
bool inside_one_of(const std::vector<AddressRange>& ranges, std::uint32_t address,
                   std::uint32_t size) {
  // The address is tested against the end first, so range.end - address cannot wrap, and no
  // address + size is formed that could overflow. Address 0x58080 with size 0x80 just fits
  // {0x58000, 0x58100}, since 0x80 <= 0x80.
  for (const AddressRange& range : ranges) {
    if (address >= range.start && address <= range.end && size <= range.end - address) return true;
  }
  return false;
}

}  // namespace

TEST_CASE("tests::executable_objects_reserve_complete_memory_elements") {
  // An element is 0x4000 bytes. The 0x80 allocated bytes at 0x60080 therefore close the whole
  // element from 0x60000 to 0x64000, which splits the space for code in two.
  const std::vector<AddressRange> allocations{{0x60080, 0x60100}};
  CHECK(executable_regions_for_tile(allocations, 0x58000, {}) ==
        std::vector<AddressRange>{{0x58000, 0x60000}, {0x64000, 0x80000}});

  // The two 0x80-byte objects are laid end to end, at 0x58000 and 0x58080, and merge into one
  // placed range of 0x100 bytes. What is reserved is still the full element up to 0x5C000.
  const auto packing = pack_executable_objects_for_tile(
      allocations, 0, 0x58000, std::vector<AddressRange>{{0x1000, 0x1080}, {0x2000, 0x2080}}, {}, {});
  REQUIRE_MESSAGE(packing, packing.error().message);
  CHECK(packing->relocations ==
        std::map<std::uint32_t, std::uint32_t>{{0x1000, 0x58000}, {0x2000, 0x58080}});
  CHECK(packing->placed == std::vector<AddressRange>{{0x58000, 0x58100}});
  CHECK(packing->elements == std::vector<AddressRange>{{0x58000, 0x5C000}});
  for (const AddressRange& element : packing->elements) {
    CAPTURE(element);
    CHECK(element.start % MEMORY_ELEMENT_SIZE == 0);
    CHECK(element.end % MEMORY_ELEMENT_SIZE == 0);
    CHECK_FALSE(ranges_overlap(element.start, element.end, 0x60080, 0x60100));
  }
  for (const auto& relocation : packing->relocations) {
    CAPTURE(relocation.second);
    CHECK(inside_one_of(packing->placed, relocation.second, 0x80));
  }
}

TEST_CASE("tests::executable_placement_reserves_complete_memory_elements") {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  kivo_compiler::Allocation allocation;
  allocation.tensor = kivo_compiler::TensorId{1};
  allocation.tile = 0;
  allocation.address = 0x60000;
  // Four bytes are enough to close their whole element to code.
  allocation.size = 4;
  allocation.live_from = 0;
  allocation.live_until = 1;
  allocation.kind = kivo_compiler::AllocationKind{kivo_compiler::AllocationKind::Home{}};
  graph.schedule.allocations.push_back(allocation);

  // One byte more than an element takes two, 0x8000 bytes. 0x5A000 rounds up to 0x5C000, but
  // 0x8000 bytes from there run over the allocation at 0x60000, so the base moves on to 0x64000.
  const std::uint32_t required_size = 16385;
  CHECK(align_up(required_size, MEMORY_ELEMENT_SIZE) == 0x8000);
  const auto base = executable_region_base(graph, 0x5A000, required_size);
  REQUIRE_MESSAGE(base, base.error().message);
  CHECK(*base == 0x64000);
  CHECK(*base % MEMORY_ELEMENT_SIZE == 0);
  CHECK(*base >= align_up(0x5A000, MEMORY_ELEMENT_SIZE));
  CHECK_FALSE(ranges_overlap(*base, *base + 0x8000, 0x60000, 0x64000));
}

TEST_CASE("tests::static_data_placement_uses_multiple_available_intervals") {
  // The gap from 0x59000 to 0x59014 holds 20 bytes. The first region takes 16 of them; the 4 left
  // are too few for the second, which goes behind the next allocation, at 0x5A014.
  const std::vector<AddressRange> allocations{{0x4C008, 0x50000}, {0x59014, 0x5A014}};
  const std::uint32_t size = 16;

  const auto first = data_region_base_for_tile(allocations, 0, 0x59000, size, 4, {});
  REQUIRE_MESSAGE(first, first.error().message);
  CHECK(*first == 0x59000);

  // The first region has to be handed in as taken, because the allocation list does not contain
  // it.
  const AddressRange first_region{*first, *first + size};
  const auto second =
      data_region_base_for_tile(allocations, 0, 0x59000, size, 4, std::span(&first_region, 1));
  REQUIRE_MESSAGE(second, second.error().message);
  CHECK(*second == 0x5A014);

  for (const std::uint32_t base : {*first, *second}) {
    CAPTURE(base);
    CHECK(base % 4 == 0);
    CHECK(base >= TILE_MEMORY_BASE);
    CHECK(base + size <= TILE_MEMORY_BASE + TILE_MEMORY_SIZE);
    for (const AddressRange& allocation : allocations) {
      CHECK_FALSE(ranges_overlap(base, base + size, allocation.start, allocation.end));
    }
  }
  CHECK_FALSE(ranges_overlap(*first, *first + size, *second, *second + size));
}

TEST_CASE("tests::static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough") {
  // The allocations leave two gaps of 0xA0 bytes, at 0x90000 and 0x90200. Both objects together
  // need 0x100; after one of 0x80 only 0x20 is left, so the second must use the other gap.
  const std::vector<AddressRange> allocations{
      {0x4C000, 0x90000}, {0x900A0, 0x90200}, {0x902A0, 0xE8000}};
  const std::vector<AddressRange> objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  const auto packing = pack_data_objects_for_tile(allocations, 0, 0x58000, objects, false, {});
  REQUIRE_MESSAGE(packing, packing.error().message);
  CHECK(packing->relocations ==
        std::map<std::uint32_t, std::uint32_t>{{0x1000, 0x90000}, {0x2000, 0x90200}});
  CHECK(packing->used.size() == 2);
  for (const AddressRange& object : objects) {
    CAPTURE(object);
    // at() throws on a missing key, so presence is required first.
    REQUIRE(packing->relocations.count(object.start) == 1);
    CHECK(inside_one_of(packing->used, packing->relocations.at(object.start), object.length()));
  }
}

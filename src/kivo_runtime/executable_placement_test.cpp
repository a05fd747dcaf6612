/*
 * Checks where code may go in a tile: the free 16 KiB elements below 0x80000, the base chosen for
 * one code region, and the packing of separate objects. The first test fixes the interval list,
 * from which both the base search and the packer start, so a fault there tends to show up in the
 * later tests too. Tables with worked results cover the boundaries. At the end a second way of
 * computing the intervals, sorting and sweeping, is compared with the real one on random ranges.
 */
#include "kivo_runtime/executable_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "support/placement_printers.hpp"
#include "support/random_picks.hpp"

using namespace kivo_runtime;
using Relocations = std::map<std::uint32_t, std::uint32_t>;
using Ranges = std::vector<AddressRange>;

namespace {

/// A graph whose schedule holds one allocation per entry of `ranges`, tile by
/// tile in order: placement must keep code clear of all of them at once.
ExecutableGraph graph_with_allocations(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // The pairs are address and size, not start and end: {0x58000, 0x4000} becomes the allocation
  // [0x58000, 0x5C000).
  ExecutableGraph graph;
  std::uint16_t tile = 0;
  for (const auto& range : ranges) {
    kivo_compiler::Allocation allocation;
    allocation.tensor = kivo_compiler::TensorId{tile};
    // The increment must come after the tensor id above has read the counter, so that entry n gets
    // both tile n and tensor n, counted from 0.
    allocation.tile = tile++;
    allocation.address = range.first;
    allocation.size = range.second;
    graph.schedule.allocations.push_back(allocation);
  }
  // After the loop the counter equals the number of allocations, one per tile.
  graph.schedule.tile_count = tile;
  return graph;
}

}  // namespace

// Widened to elements of 0x4000 bytes, the header ends at 0x50000 and the reserved block takes the
// first two elements after it. At most ten elements, from 0x58000 to 0x80000, can therefore be
// free.
TEST_CASE("executable intervals are the free whole elements between 0x50000 and 0x80000") {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    Ranges additional_reserved;
    Ranges intervals;
  };
  // Widening decides these rows: [0x60080, 0x60100) blocks [0x60000, 0x64000), and a runtime
  // ending at 0x5A000 blocks up to 0x5C000. The last two rows differ only in where the empty range
  // lies. At 0x70000, an element boundary, it covers nothing but splits the free run in two; at
  // 0x70010 it widens to [0x70000, 0x74000) and takes that element away.
  const Case cases[] = {
      {"nothing reserved but the fixed ranges", {}, 0x58000, {}, {{0x58000, 0x80000}}},
      {"an allocation blocks the whole element it touches",
       {{0x60080, 0x60100}}, 0x58000, {},
       {{0x58000, 0x60000}, {0x64000, 0x80000}}},
      {"the runtime is reserved in whole elements", {}, 0x5A000, {}, {{0x5C000, 0x80000}}},
      {"a runtime reaching 0x80000 leaves nothing", {}, 0x80000, {}, {}},
      {"a runtime ending at the top of the address space leaves nothing", {}, 0xFFFFFFFF, {}, {}},
      {"a runtime end below 0x58000 is an empty runtime", {}, 0x40000, {}, {{0x58000, 0x80000}}},
      {"a runtime end of 0 is an empty runtime", {}, 0, {}, {{0x58000, 0x80000}}},
      {"overlapping reservations need no merging",
       {{0x60000, 0x62000}, {0x61000, 0x66000}}, 0x58000, {},
       {{0x58000, 0x60000}, {0x68000, 0x80000}}},
      {"an allocation straddling 0x80000 ends the list at its element start",
       {{0x7E000, 0x81000}}, 0x58000, {}, {{0x58000, 0x7C000}}},
      {"additional reserved ranges count like allocations",
       {}, 0x58000, {{0x6C000, 0x6C001}}, {{0x58000, 0x6C000}, {0x70000, 0x80000}}},
      {"reserved ranges wholly outside tile memory change nothing",
       {{0x0, 0x1000}, {0xF0000, 0xF1000}}, 0x58000, {{0xFFFFF000, 0xFFFFFFFF}},
       {{0x58000, 0x80000}}},
      {"a range from below tile memory reaches up to its element end",
       {{0x1000, 0x5C001}}, 0x58000, {}, {{0x60000, 0x80000}}},
      {"a range ending at 0xFFFFFFFF closes the list at its start",
       {{0x70000, 0xFFFFFFFF}}, 0x58000, {}, {{0x58000, 0x70000}}},
      {"a range whose end lies below its start is the empty range at its start",
       {{0x70000, 0x60000}}, 0x58000, {}, {{0x58000, 0x70000}, {0x70000, 0x80000}}},
      {"an empty range inside an element still reserves that element",
       {{0x70010, 0x10}}, 0x58000, {}, {{0x58000, 0x70000}, {0x74000, 0x80000}}},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const Ranges intervals =
        executable_regions_for_tile(c.allocations, c.runtime_end, c.additional_reserved);
    CHECK(intervals == c.intervals);
    // Rules for any result, whatever the table says: whole elements, no empty interval, ascending
    // order. The last check allows equality because a split leaves two intervals that touch.
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      CHECK(intervals[i].start % MEMORY_ELEMENT_SIZE == 0);
      CHECK(intervals[i].end % MEMORY_ELEMENT_SIZE == 0);
      CHECK(intervals[i].start < intervals[i].end);
      if (i > 0) CHECK(intervals[i - 1].end <= intervals[i].start);
    }
  }
}

TEST_CASE("the region base is the first interval holding the size in whole elements") {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    std::uint32_t required_size;
    std::uint32_t base;
  };
  // In the 16385-byte row the size rounds up to 0x8000. The runtime leaves [0x5C000, 0x60000), one
  // element, so the search moves on to 0x64000, just after the element of the allocation. A size
  // of 0 needs 0 bytes, which the first interval satisfies; with no interval at all it would fail
  // too.
  const Case cases[] = {
      {"a size of 0 takes the first interval", {{0x60080, 0x60100}}, 0x58000, 0, 0x58000},
      {"one element fits the first interval", {{0x60080, 0x60100}}, 0x58000, 0x4000, 0x58000},
      {"16385 bytes need two elements and skip a one-element interval",
       {{0x60000, 0x60004}}, 0x5A000, 16385, 0x64000},
      {"an exact fit of the first interval", {{0x60000, 0x60004}}, 0x58000, 0x8000, 0x58000},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto base =
        executable_region_base_for_tile(c.allocations, std::uint16_t{0}, c.runtime_end,
                                        c.required_size, {});
    REQUIRE_MESSAGE(base, base.error().message);
    CHECK(*base == c.base);
  }
}

TEST_CASE("a region base that fits nowhere reports the element-aligned size and the intervals") {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> tile;
    std::uint32_t runtime_end;
    std::uint32_t required_size;
    std::string message;
  };
  // With the runtime ending at 0x58000 the intervals are [0x58000, 0x60000) and [0x64000,
  // 0x80000), 32768 + 114688 = 147456 bytes. The size 0x20001 rounds up to that same total, yet it
  // fails because one interval must hold all of it.
  const Case cases[] = {
      {"no intervals at all", std::uint16_t{7}, 0x80000, 1,
       "no tile 7 tile-memory interval can hold 16384 bytes of executable code: 0 executable "
       "bytes free, 0-byte largest gap"},
      {"larger than the largest interval, without a tile", std::nullopt, 0x58000, 0x20001,
       "no common tile-memory interval can hold 147456 bytes of executable code: 147456 "
       "executable bytes free, 114688-byte largest gap"},
      {"a size near 4 GiB rounds up to 2^32 bytes instead of wrapping", std::uint16_t{0}, 0x58000,
       0xFFFFFFFF,
       "no tile 0 tile-memory interval can hold 4294967296 bytes of executable code: 147456 "
       "executable bytes free, 114688-byte largest gap"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // Every row shares this allocation, which blocks the element at 0x60000. The expected byte
    // counts depend on it.
    const auto base =
        executable_region_base_for_tile(Ranges{{0x60080, 0x60100}}, c.tile, c.runtime_end,
                                        c.required_size, {});
    REQUIRE_FALSE(base);
    CHECK(base.error().message == c.message);
  }
}

TEST_CASE("the common region base keeps clear of every tile's allocations") {
  // Tile 0 holds [0x58000, 0x5C000) and tile 1 holds [0x5C000, 0x5C010): only
  // from 0x60000 is an element free on both.
  const ExecutableGraph graph = graph_with_allocations({{0x58000, 0x4000}, {0x5C000, 0x10}});
  const auto base = executable_region_base(graph, 0x58000, 0x4000);
  REQUIRE_MESSAGE(base, base.error().message);
  CHECK(*base == 0x60000);

  // 0x20001 rounds up to nine elements, 147456 bytes, while only the eight from 0x60000 to 0x80000
  // are free.
  const auto too_large = executable_region_base(graph, 0x58000, 0x20001);
  REQUIRE_FALSE(too_large);
  CHECK(too_large.error().message ==
        "no common tile-memory interval can hold 147456 bytes of executable code: 131072 "
        "executable bytes free, 131072-byte largest gap");
}

TEST_CASE("the common region base refuses an allocation whose end passes the address space") {
  // The second entry ends at 0xFFFFFFF0 + 0x20, past 32 bits. That fails the whole call, although
  // the other two allocations are valid and leave room for one element.
  const ExecutableGraph graph =
      graph_with_allocations({{0x60000, 0x4}, {0xFFFFFFF0, 0x20}, {0x70000, 0x4}});
  const auto base = executable_region_base(graph, 0x58000, 0x4000);
  REQUIRE_FALSE(base);
  CHECK(base.error().message == "allocation address overflow");
}

TEST_CASE("executable objects are packed into intervals first and reported in whole elements") {
  struct Case {
    const char* name;
    std::uint32_t runtime_end;
    Ranges allocations;
    Ranges objects;
    Ranges additional_available;
    Relocations relocations;
    Ranges placed;
    Ranges elements;
  };
  // In the first row the interval [0x7C000, 0x80000) and the available range are both 0x4000 bytes
  // long, and the interval wins because it is listed first. In the second row the start 0x90004 is
  // rounded up to 0x90008, while the reported element [0x90000, 0x94000) reaches outside the range
  // that was given. In the fourth row the bytes stay apart, but their elements meet at 0x5C000 and
  // become one.
  const Case cases[] = {
      {"a computed interval wins a tie against an equal available range",
       0x7C000, {}, {{0x0, 0x100}}, {{0x90000, 0x94000}},
       {{0x0, 0x7C000}}, {{0x7C000, 0x7C100}}, {{0x7C000, 0x80000}}},
      {"available ranges are used as given when no interval is left",
       0x80000, {}, {{0x0, 0x10}}, {{0x90004, 0x90100}},
       {{0x0, 0x90008}}, {{0x90008, 0x90018}}, {{0x90000, 0x94000}}},
      {"an object crossing an element boundary reserves both elements",
       0x58000, {}, {{0x0, 0x4001}}, {},
       {{0x0, 0x58000}}, {{0x58000, 0x5C001}}, {{0x58000, 0x60000}}},
      {"elements of separate placed ranges join when they touch",
       0x80000, {}, {{0x0, 0x2000}, {0x4000, 0x4100}}, {{0x58000, 0x5A000}, {0x5C100, 0x5C200}},
       {{0x0, 0x58000}, {0x4000, 0x5C100}},
       {{0x58000, 0x5A000}, {0x5C100, 0x5C200}}, {{0x58000, 0x60000}}},
      {"an element at the top of the address space ends at 0xFFFFFFFF",
       0x80000, {}, {{0x0, 0x10}}, {{0xFFFFFF00, 0xFFFFFFFF}},
       {{0x0, 0xFFFFFF00}}, {{0xFFFFFF00, 0xFFFFFF10}}, {{0xFFFFC000, 0xFFFFFFFF}}},
      {"an available range whose end lies below its start is never used",
       0x7C000, {}, {{0x0, 0x10}}, {{0x90100, 0x90000}},
       {{0x0, 0x7C000}}, {{0x7C000, 0x7C010}}, {{0x7C000, 0x80000}}},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto packing = pack_executable_objects_for_tile(c.allocations, 2, c.runtime_end,
                                                          c.objects, {}, c.additional_available);
    REQUIRE_MESSAGE(packing, packing.error().message);
    CHECK(packing->relocations == c.relocations);
    CHECK(packing->placed == c.placed);
    CHECK(packing->elements == c.elements);
  }
}

TEST_CASE("executable packing reserves additional ranges and fails with the packer's message") {
  // [0x58000, 0x7C000) is reserved, so the object only fits after it.
  const auto packing = pack_executable_objects_for_tile({}, 2, 0x58000, Ranges{{0x0, 0x100}},
                                                        Ranges{{0x58000, 0x7C000}}, {});
  REQUIRE_MESSAGE(packing, packing.error().message);
  CHECK(packing->relocations == Relocations{{0x0, 0x7C000}});

  // A runtime up to 0x80000 leaves no interval and nothing else is offered, so even 128 bytes
  // fail.
  const auto full = pack_executable_objects_for_tile({}, 5, 0x80000, Ranges{{0x0, 0x80}}, {}, {});
  REQUIRE_FALSE(full);
  CHECK(full.error().message ==
        "no tile-memory gap can hold a 128-byte static executable object on tile 5: 0 free "
        "bytes, 0-byte largest gap");
}

namespace {

// The intervals as first computed: every reserved range widened to elements,
// sorted, and swept from 0x50000 up. Kept as the reference the one-pass
// marking of elements must agree with.
Ranges regions_by_sweeping(const Ranges& allocations, std::uint32_t runtime_end, const Ranges& additional) {
  // Pairs sort by start, then by end, which is the order the sweep needs. The values are 64-bit
  // because an end near 0xFFFFFFFF widens to 2^32.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> widened;
  const auto widen = [&widened](AddressRange range) {
    // Has to come before the widening, so that an inverted range becomes the empty range at its
    // start.
    range.end = std::max(range.start, range.end);
    widened.emplace_back(range.start / 0x4000 * 0x4000, (std::uint64_t{range.end} + 0x3FFF) / 0x4000 * 0x4000);
  };
  // The fixed ranges are written as numbers instead of the named constants, so a change to one of
  // those constants can show up as a disagreement.
  for (const AddressRange& range : {AddressRange{0x4C000, 0x4C018}, AddressRange{0x50000, 0x58000},
                                    AddressRange{0x80000, 0x88000}, AddressRange{0x58000, runtime_end}}) {
    widen(range);
  }
  for (const AddressRange& range : allocations) widen(range);
  for (const AddressRange& range : additional) widen(range);
  std::sort(widened.begin(), widened.end());
  Ranges intervals;
  std::uint64_t cursor = 0x50000;
  for (const auto& [start, end] : widened) {
    // Skips ranges that lie wholly behind the cursor, such as the widened header ending at
    // 0x50000, and those starting at or above the end of code memory.
    if (end <= cursor || start >= 0x80000) continue;
    // An empty range at 0x70000 with the cursor at 0x58000 emits [0x58000, 0x70000) and moves the
    // cursor to 0x70000, so the next interval starts there. That is the same split the marking
    // code has to produce.
    if (cursor < start) intervals.push_back({static_cast<std::uint32_t>(cursor), static_cast<std::uint32_t>(start)});
    // The maximum keeps the cursor from moving back when ranges overlap.
    cursor = std::max(cursor, end);
  }
  // A range straddling 0x80000 has already pushed the cursor past it, and then no last interval is
  // added.
  if (cursor < 0x80000) intervals.push_back({static_cast<std::uint32_t>(cursor), 0x80000});
  return intervals;
}

}  // namespace

TEST_CASE("executable intervals agree with a sweep over the sorted reserved ranges on random inputs") {
  // Ranges near element boundaries, empty and inverted ones (an empty range
  // on a boundary inside a free run splits it), ranges reaching past the top
  // of the address space, and runtime ends anywhere around the code area.
  kivo_testing::RandomPicks pick(4);
  const auto address = [&pick]() -> std::uint32_t {
    switch (pick(4)) {
      // 0x48000 is a multiple of 0x4000, so this branch yields element boundaries, the addresses
      // where an empty range splits a run.
      case 0: return 0x48000 + 0x4000 * pick(16);
      case 1: return 0xFFFFFF00 + pick(0x100);
      default: return 0x48000 + pick(0x3C000);
    }
  };
  for (int round = 0; round < 5000; ++round) {
    CAPTURE(round);
    Ranges allocations(pick(6));
    for (AddressRange& range : allocations) {
      range.start = address();
      // A zero factor makes the range empty, and a positive product puts the end below the start.
      // In the other branch a start near the top of the address space can wrap in 32 bits, which
      // also gives an inverted range.
      range.end = pick(4) == 0 ? range.start - pick(2) * pick(0x100) : range.start + pick(0x6000);
      if (range.end < range.start && pick(2) == 0) range.end = address();
    }
    Ranges additional(pick(2));
    // Both ends are drawn independently, so the range may be inverted or cover much of the code
    // area.
    for (AddressRange& range : additional) range = {address(), address()};
    // The lowest value, 0x56000, lies below the runtime start 0x58000, so rounds with an empty
    // runtime can occur.
    const std::uint32_t runtime_end = 0x56000 + pick(0x30000);
    // CHECK lets the remaining rounds run after a mismatch, and the captured round number tells
    // them apart.
    CHECK(executable_regions_for_tile(allocations, runtime_end, additional) ==
          regions_by_sweeping(allocations, runtime_end, additional));
  }
}

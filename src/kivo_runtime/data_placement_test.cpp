/*
 * Checks the two ways static data is placed in tile memory [0x4C000, 0xE8000): a search for one
 * base address that holds a whole region, and the packing of separate objects into the free gaps.
 * The table-driven cases feed each row to the placement function and compare the result exactly,
 * down to the wording of the error message. The byte counts in those messages also reveal the gap
 * list, which the packer does not return. No state passes between test cases, but a failed REQUIRE
 * ends its test case, so the rows after it do not run.
 */
#include "kivo_runtime/data_placement.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "support/placement_printers.hpp"

using namespace kivo_runtime;
using Relocations = std::map<std::uint32_t, std::uint32_t>;
using Ranges = std::vector<AddressRange>;

// The expected bases rest on three reserved ranges: the header [0x4C000, 0x4C018), the block
// [0x50000, 0x58000) and the runtime from 0x58000 to runtime_end. With nothing else reserved the
// answer is 0x4C018, which an alignment of 0x1000 moves up to 0x4D000.
TEST_CASE("the data region base is the first aligned free address that holds the region") {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    std::uint32_t required_size;
    std::uint32_t alignment;
    Ranges additional_reserved;
    std::uint32_t base;
  };
  // In the 20-byte hole [0x59000, 0x59014) a 16-byte region fits, but reserving up to 0x59010
  // leaves 4 bytes and the search goes on to 0x5A014. In the last two rows the reserved range
  // covers no byte and still matters: 0x100 bytes from 0x4C018 would run across 0x4C020, so the
  // region starts at 0x4C020.
  const Case cases[] = {
      {"right after the reserved first 24 bytes", {}, 0x58000, 16, 4, {}, 0x4C018},
      {"a larger alignment skips to its next multiple", {}, 0x58000, 16, 0x1000, {}, 0x4D000},
      {"a 20-byte hole between the runtime and an allocation",
       {{0x4C008, 0x50000}, {0x59014, 0x5A014}}, 0x59000, 16, 4, {}, 0x59000},
      {"a hole too small after an additional reservation sends the region on",
       {{0x4C008, 0x50000}, {0x59014, 0x5A014}}, 0x59000, 16, 4, {{0x59000, 0x59010}}, 0x5A014},
      {"the interleaved region is usable", {{0x4C000, 0x80000}}, 0x58000, 0x100, 8, {}, 0x80000},
      {"a region may end exactly at the end of tile memory",
       {{0x4C000, 0xE0000}}, 0x58000, 0x8000, 8, {}, 0xE0000},
      {"a runtime end below 0x58000 is an empty runtime",
       {{0x4C000, 0x50000}}, 0x40000, 0x8000, 8, {}, 0x58000},
      {"reserved ranges below and above tile memory change nothing",
       {{0x0, 0x4C000}, {0xE8000, 0xFFFFFFFF}}, 0x58000, 16, 4, {}, 0x4C018},
      {"a range reaching into tile memory from below pushes the base past it",
       {{0x0, 0x4C020}}, 0x58000, 16, 4, {}, 0x4C020},
      {"an empty range reserves its position like any other",
       {}, 0x58000, 0x100, 8, {{0x4C020, 0x4C020}}, 0x4C020},
      {"a range whose end lies below its start is the empty range at its start",
       {}, 0x58000, 0x100, 8, {{0x4C020, 0x10}}, 0x4C020},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto base = data_region_base_for_tile(c.allocations, 0, c.runtime_end, c.required_size,
                                                c.alignment, c.additional_reserved);
    // REQUIRE rather than CHECK, because the next line dereferences a result that holds no address
    // after a failure. Doctest builds the message only when the check fails, so error() is not
    // called on a success.
    REQUIRE_MESSAGE(base, base.error().message);
    CHECK(*base == c.base);
  }
}

TEST_CASE("the data region base search refuses bad requests, overflow and a full tile") {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    std::uint32_t required_size;
    std::uint32_t alignment;
    Ranges additional_reserved;
    std::string message;
  };
  const std::string invalid =
      "data region size must be nonzero and alignment must be a power of two";
  // The fourth row fixes the order of checks: its size would also overflow, yet the alignment of 3
  // is what gets reported. In the 0x9000 row the gaps [0x4F000, 0x50000) and [0xE0000, 0xE8000)
  // add up to 4096 + 32768 = 36864 bytes, exactly the request, but no single gap is large enough.
  // With alignment 2^31 a cursor at 0x90000000 rounds up to 2^32, which cut to 32 bits would be 0,
  // below every range.
  const Case cases[] = {
      {"a size of 0", {}, 0x58000, 0, 4, {}, invalid},
      {"an alignment of 0", {}, 0x58000, 16, 0, {}, invalid},
      {"an alignment that is not a power of two", {}, 0x58000, 16, 12, {}, invalid},
      {"the request is checked before anything else", {}, 0xFFFFFFFF, 0xFFFFFFFF, 3, {}, invalid},
      {"a region end past the address space while ranges remain", {}, 0x58000, 0xFFFFF000, 4, {},
       "data region address overflow"},
      {"no gap large enough, with the free bytes of every aligned gap",
       {{0x4C018, 0x4F000}, {0x58000, 0xE0000}}, 0x58000, 0x9000, 8, {},
       "no tile-memory interval can hold 36864 bytes of static data on tile 9: 36864 free "
       "bytes, 32768-byte largest gap"},
      {"no multiple of 2^31 lies in tile memory", {}, 0x58000, 16, 0x80000000, {},
       "no tile-memory interval can hold 16 bytes of static data on tile 9: 0 free bytes, "
       "0-byte largest gap"},
      {"a cursor rounded past 0xFFFFFFFF does not wrap back into tile memory",
       {}, 0x58000, 16, 0x80000000, {{0x4C000, 0x90000000}},
       "no tile-memory interval can hold 16 bytes of static data on tile 9: 0 free bytes, "
       "0-byte largest gap"},
      {"a cursor rounded up near 0xFFFFFFFF moves past every later range",
       {}, 0x58000, 16, 8, {{0x4C000, 0xFFFFFFFD}, {0x4C100, 0xFFFFFFFF}},
       "no tile-memory interval can hold 16 bytes of static data on tile 9: 0 free bytes, "
       "0-byte largest gap"},
      {"a runtime ending at the top of the address space leaves only the low hole",
       {}, 0xFFFFFFFF, 0x4000, 8, {},
       "no tile-memory interval can hold 16384 bytes of static data on tile 9: 16360 free "
       "bytes, 16360-byte largest gap"},
      {"a range straddling the end of tile memory closes the last gap",
       {{0x4C000, 0xE0000}, {0xE4000, 0xF0000}}, 0x58000, 0x4001, 8, {},
       "no tile-memory interval can hold 16385 bytes of static data on tile 9: 16384 free "
       "bytes, 16384-byte largest gap"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // Tile 9 is written into the expected messages, so both must change together.
    const auto base = data_region_base_for_tile(c.allocations, 9, c.runtime_end, c.required_size,
                                                c.alignment, c.additional_reserved);
    REQUIRE_FALSE(base);
    CHECK(base.error().message == c.message);
  }
}

TEST_CASE("data gaps are the 8-aligned free ranges of tile memory, interleaved region optional") {
  // An object larger than tile memory fails, and the message then sums and
  // measures the gaps the packer was given.
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    // When false, the interleaved region [0x80000, 0x88000) counts as reserved.
    bool allow_interleaved;
    Ranges additional_reserved;
    std::string message;
  };
  const auto no_room = [](const char* free_and_largest) {
    return std::string("no tile-memory gap can hold a 1048576-byte static data object on tile "
                       "4: ") +
           free_and_largest;
  };
  // 0x50000 - 0x4C018 is 16360 and 0xE8000 - 0x58000 is 589824, together 606184. Reserving the
  // interleaved region takes off 32768 bytes, which gives 573416, and cuts the large gap into
  // 163840 and 393216.
  const Case cases[] = {
      // [0x4C018, 0x50000) and [0x58000, 0xE8000).
      {"interleaved allowed", {}, 0x58000, true, {},
       no_room("606184 free bytes, 589824-byte largest gap")},
      // [0x4C018, 0x50000), [0x58000, 0x80000) and [0x88000, 0xE8000).
      {"interleaved reserved", {}, 0x58000, false, {},
       no_room("573416 free bytes, 393216-byte largest gap")},
      // [0x4C018, 0x50000) only.
      {"a runtime ending at the top of the address space", {}, 0xFFFFFFFF, true, {},
       no_room("16360 free bytes, 16360-byte largest gap")},
      // [0x4C018, 0x50000) and [0x58000, 0xE8000): ranges outside tile memory are ignored.
      {"ranges outside tile memory", {{0x0, 0x4C000}}, 0x40000, true,
       {{0xE8000, 0xF0000}, {0xFFFFFF00, 0xFFFFFFFF}},
       no_room("606184 free bytes, 589824-byte largest gap")},
      // [0xE0000, 0xE4000): the straddling range closes the last gap.
      {"a range straddling the end of tile memory", {{0x4C000, 0xE0000}, {0xE4000, 0xF0000}},
       0x58000, true, {}, no_room("16384 free bytes, 16384-byte largest gap")},
      // [0x90008, 0x90100): an unaligned cursor opens the next gap at a multiple of 8.
      {"a gap after an unaligned range end", {{0x4C000, 0x90003}, {0x90100, 0xE8000}}, 0x58000,
       true, {}, no_room("248 free bytes, 248-byte largest gap")},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    // The object size 0x100000 and tile 4 are repeated as text in no_room, so a change here needs
    // the same change there.
    const auto packing = pack_data_objects_for_tile(c.allocations, 4, c.runtime_end,
                                                    Ranges{{0x0, 0x100000}}, c.allow_interleaved,
                                                    c.additional_reserved);
    REQUIRE_FALSE(packing);
    CHECK(packing.error().message == c.message);
  }
}

TEST_CASE("data objects are packed into the free gaps of tile memory") {
  struct Case {
    const char* name;
    Ranges allocations;
    bool allow_interleaved;
    Ranges objects;
    Relocations relocations;
    // Byte ranges covered after placement. Touching objects are joined, so two objects can give
    // one range.
    Ranges used;
  };
  // In the last row {0x90100, 0x90080} counts as the empty range at 0x90100, so the free space is
  // [0x90000, 0x90100) and [0x90100, 0x90200), and each 256-byte object fills one of them.
  // Resuming from 0x90080 instead would offer [0x90080, 0x90100) twice and could make objects
  // overlap.
  const Case cases[] = {
      {"the first hole after the reserved first 24 bytes fits exactly",
       {}, false, {{0x0, 0x3FE8}}, {{0x0, 0x4C018}}, {{0x4C018, 0x50000}}},
      {"the interleaved region when allowed",
       {{0x4C000, 0x80000}, {0x88000, 0xE8000}}, true, {{0x0, 0x100}},
       {{0x0, 0x80000}}, {{0x80000, 0x80100}}},
      {"the first gap opens at the next multiple of 8 after an unaligned end",
       {{0x4C000, 0x90003}}, false, {{0x0, 0x10}}, {{0x0, 0x90008}}, {{0x90008, 0x90018}}},
      {"a range whose end lies below its start splits a gap but never doubles it",
       {{0x4C000, 0x90000}, {0x90100, 0x90080}, {0x90200, 0xE8000}}, false,
       {{0x1000, 0x1100}, {0x2000, 0x2100}},
       {{0x1000, 0x90000}, {0x2000, 0x90100}}, {{0x90000, 0x90200}}},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto packing =
        pack_data_objects_for_tile(c.allocations, 0, 0x58000, c.objects, c.allow_interleaved, {});
    REQUIRE_MESSAGE(packing, packing.error().message);
    CHECK(packing->relocations == c.relocations);
    CHECK(packing->used == c.used);
  }
}

TEST_CASE("data packing keeps out of the interleaved region unless allowed") {
  // Only the interleaved region is left free by these ranges. The table above packs around the
  // same allocations with the region allowed and gets 0x80000; here the region is neither used nor
  // counted in the free bytes.
  const Ranges allocations{{0x4C000, 0x80000}, {0x88000, 0xE8000}};
  const auto packing = pack_data_objects_for_tile(allocations, 6, 0x58000, Ranges{{0x0, 0x100}}, false, {});
  REQUIRE_FALSE(packing);
  CHECK(packing.error().message ==
        "no tile-memory gap can hold a 256-byte static data object on tile 6: 0 free bytes, "
        "0-byte largest gap");
}

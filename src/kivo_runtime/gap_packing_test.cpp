/*
 * Checks the gap packer in two ways: hand-worked tables pin addresses, used ranges and exact
 * failure messages, and a randomized run compares it with a simple packer that scans every gap.
 * Relocations and used ranges are compared separately, because a relocation is keyed by object
 * start and can be replaced while the bytes of both placements stay in use. The scanning packer
 * shares merge_ranges and the AddressRange length with the code under test, so the hand-worked
 * cases are what pin those parts.
 */
#include "kivo_runtime/gap_packing.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "support/placement_printers.hpp"
#include "support/random_picks.hpp"

using kivo_runtime::AddressRange;
using kivo_runtime::GapPacking;
using kivo_runtime::pack_objects_in_gaps;
using Relocations = std::map<std::uint32_t, std::uint32_t>;
using Ranges = std::vector<AddressRange>;

TEST_CASE("objects go longest first into the tightest gap, ties to the earlier gap") {
  struct Case {
    const char* name;
    Ranges objects;
    Ranges gaps;
    Relocations relocations;
    Ranges used;
  };
  // In the rounding case 0x104 becomes 0x108 and the first 12-byte object ends at 0x114; the next
  // starts at 0x118, so the used ranges stay apart. In the zero-length case the capacities are
  // 0x200 - 0x108 = 0xF8 and 8, so both objects take the gap at 0x300 and leave its start
  // unchanged. With a shared start, the 16-byte object goes to 0x0 first, then the 8-byte one to
  // 0x10, whose address replaces the first in the map.
  const Case cases[] = {
      {"the tighter first gap takes both objects, which touch and merge",
       {{0x1000, 0x1080}, {0x2000, 0x2080}},
       {{0x58000, 0x60000}, {0x64000, 0x80000}},
       {{0x1000, 0x58000}, {0x2000, 0x58080}},
       {{0x58000, 0x58100}}},
      {"equal gaps tie to the earlier one; the shrunk gap then sends the next object on",
       {{0x1000, 0x1080}, {0x2000, 0x2080}},
       {{0x90000, 0x900A0}, {0x90200, 0x902A0}},
       {{0x1000, 0x90000}, {0x2000, 0x90200}},
       {{0x90000, 0x90080}, {0x90200, 0x90280}}},
      {"a later gap that fits exactly beats a roomier earlier one",
       {{0x0, 0x40}},
       {{0x0, 0x100}, {0x200, 0x240}},
       {{0x0, 0x200}},
       {{0x200, 0x240}}},
      {"the longer object is placed first and takes the exact fit",
       {{0x100, 0x120}, {0x200, 0x240}},
       {{0x1000, 0x1060}, {0x2000, 0x2040}},
       {{0x100, 0x1000}, {0x200, 0x2000}},
       {{0x1000, 0x1020}, {0x2000, 0x2040}}},
      {"equal lengths keep their input order",
       {{0x2000, 0x2080}, {0x1000, 0x1080}},
       {{0x0, 0x1000}},
       {{0x2000, 0x0}, {0x1000, 0x80}},
       {{0x0, 0x100}}},
      {"a gap start is rounded up to 8 and the bytes skipped stay out of the used ranges",
       {{0x0, 0xC}, {0x10, 0x1C}},
       {{0x104, 0x180}},
       {{0x0, 0x108}, {0x10, 0x118}},
       {{0x108, 0x114}, {0x118, 0x124}}},
      {"a zero-length object, or one whose end lies below its start, still gets an address",
       {{0x40, 0x40}, {0x80, 0x10}},
       {{0x104, 0x200}, {0x300, 0x308}},
       {{0x40, 0x300}, {0x80, 0x300}},
       {{0x300, 0x300}}},
      {"an object sharing a start with an earlier-placed one replaces its relocation",
       {{0x10, 0x18}, {0x10, 0x20}},
       {{0x0, 0x100}},
       {{0x10, 0x10}},
       {{0x0, 0x18}}},
      {"a gap at the top of the address space takes an object ending at 0xFFFFFFFF",
       {{0x0, 0xF}},
       {{0xFFFFFFF0, 0xFFFFFFFF}},
       {{0x0, 0xFFFFFFF0}},
       {{0xFFFFFFF0, 0xFFFFFFFF}}},
      {"nothing to place gives nothing", {}, {{0x0, 0x100}}, {}, {}},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto packing = pack_objects_in_gaps(0, c.objects, c.gaps, "static data");
    // A failed packing must end the test here, since the checks below dereference the result.
    REQUIRE_MESSAGE(packing, packing.error().message);
    CHECK(packing->relocations == c.relocations);
    CHECK(packing->used == c.used);
  }
}

TEST_CASE("equal-length objects are placed in input order however many there are") {
  // Enough objects that a sort which is not stable would shuffle them; the
  // 16-byte objects in between must all go first.
  Ranges objects;
  for (std::uint32_t i = 0; i < 64; ++i) {
    // Starts fall as i grows, so input order is the reverse of address order and a tie broken by
    // address would be caught.
    const std::uint32_t start = 0x10000 - 0x100 * i;
    objects.push_back({start, start + (i % 4 == 3 ? 16U : 8U)});
  }
  const auto packing = pack_objects_in_gaps(0, objects, {{0x0, 0x1000}}, "static data");
  REQUIRE_MESSAGE(packing, packing.error().message);
  std::uint32_t next_long = 0;
  // One object in four is long, 16 of the 64, so the short ones begin after 16 * 16 = 256 bytes.
  std::uint32_t next_short = 16 * 16;
  for (std::uint32_t i = 0; i < 64; ++i) {
    CAPTURE(i);
    const bool is_long = i % 4 == 3;
    CHECK(packing->relocations.at(objects[i].start) == (is_long ? next_long : next_short));
    (is_long ? next_long : next_short) += objects[i].length();
  }
  // 256 bytes of long objects and 48 * 8 = 384 of short ones make 640, or 0x280, with no padding
  // because both lengths are multiples of 8.
  CHECK(packing->used == Ranges{{0x0, 0x280}});
}

TEST_CASE("an object that fits in no gap fails the whole call with the gaps as they stand") {
  struct Case {
    const char* name;
    Ranges objects;
    Ranges gaps;
    std::string message;
  };
  // The counts use plain gap lengths, while fitting uses the aligned capacity: [0x104, 0x10C)
  // reports 8 free bytes but offers only 0x10C - 0x108 = 4. In the shrunk case each 160-byte gap
  // has already taken a 128-byte object, which leaves 32 + 32 = 64 free. Rounding 0xFFFFFFF9 up to
  // 8 would give 0x100000000, so not even a zero-length object fits there.
  const Case cases[] = {
      {"no gaps at all",
       {{0x0, 0x10}},
       {},
       "no tile-memory gap can hold a 16-byte static data object on tile 3: 0 free bytes, "
       "0-byte largest gap"},
      {"an object longer than every gap",
       {{0x0, 0x41}},
       {{0x1000, 0x1040}, {0x2000, 0x2020}},
       "no tile-memory gap can hold a 65-byte static data object on tile 3: 96 free bytes, "
       "64-byte largest gap"},
      {"gaps already shrunk by the objects placed before",
       {{0x1000, 0x1080}, {0x2000, 0x2080}, {0x3000, 0x3080}},
       {{0x90000, 0x900A0}, {0x90200, 0x902A0}},
       "no tile-memory gap can hold a 128-byte static data object on tile 3: 64 free bytes, "
       "32-byte largest gap"},
      {"free bytes include those an aligned start would skip",
       {{0x0, 0x8}},
       {{0x104, 0x10C}},
       "no tile-memory gap can hold a 8-byte static data object on tile 3: 8 free bytes, "
       "8-byte largest gap"},
      {"a gap whose aligned start would pass 0xFFFFFFFF offers nothing",
       {{0x0, 0x0}},
       {{0xFFFFFFF9, 0xFFFFFFFF}},
       "no tile-memory gap can hold a 0-byte static data object on tile 3: 6 free bytes, "
       "6-byte largest gap"},
      {"a gap whose end lies below its start offers nothing and counts 0 bytes",
       {{0x0, 0x0}},
       {{0x200, 0x100}},
       "no tile-memory gap can hold a 0-byte static data object on tile 3: 0 free bytes, "
       "0-byte largest gap"},
      {"free bytes stop at the largest u32 instead of passing 4 GiB",
       {{0x0, 0xFFFFFFFF}},
       {{0x8, 0xFFFFFFFF}, {0x8, 0xFFFFFFFF}},
       "no tile-memory gap can hold a 4294967295-byte static data object on tile 3: "
       "4294967295 free bytes, 4294967287-byte largest gap"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const auto packing = pack_objects_in_gaps(3, c.objects, c.gaps, "static data");
    REQUIRE_FALSE(packing);
    CHECK(packing.error().message == c.message);
  }
}

TEST_CASE("the failure message names the caller's object kind and tile") {
  const auto packing = pack_objects_in_gaps(1471, Ranges{{0x0, 0x80}}, {}, "static executable");
  REQUIRE_FALSE(packing);
  CHECK(packing.error().message ==
        "no tile-memory gap can hold a 128-byte static executable object on tile 1471: 0 free "
        "bytes, 0-byte largest gap");
}

TEST_CASE("merge_ranges joins overlapping and touching ranges whatever their order") {
  // After sorting, [0x22, 0x24) lies inside [0x20, 0x28), so the merged end must be the larger of
  // the two and not the last one seen.
  CHECK(kivo_runtime::merge_ranges({{0x30, 0x40}, {0x0, 0x10}, {0x10, 0x18}, {0x20, 0x28},
                                    {0x22, 0x24}}) ==
        Ranges{{0x0, 0x18}, {0x20, 0x28}, {0x30, 0x40}});
  CHECK(kivo_runtime::merge_ranges({}).empty());
}

namespace {

// The packing as first written: every object scans every gap for the tightest
// fit. Kept as the reference the indexed packer must agree with exactly.
kivo::Result<GapPacking> pack_by_scanning(std::uint16_t tile, const Ranges& objects, Ranges gaps) {
  std::vector<std::size_t> order(objects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The same stable, longest-first order as the packer; another order among equal lengths would
  // give different addresses.
  std::stable_sort(order.begin(), order.end(), [&objects](std::size_t left, std::size_t right) {
    return objects[left].length() > objects[right].length();
  });
  GapPacking packing;
  Ranges placed;
  for (const std::size_t index : order) {
    const std::uint32_t size = objects[index].length();
    std::optional<std::size_t> best;
    std::uint64_t best_remaining = 0;
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      // Rounding in 64 bits cannot wrap: a start of 0xFFFFFFF9 becomes 0x100000000, which is past
      // any u32 end, so the next line skips the gap.
      const std::uint64_t address = (std::uint64_t{gaps[g].start} + 7) & ~std::uint64_t{7};
      if (address + size > gaps[g].end) continue;
      const std::uint64_t remaining = gaps[g].end - (address + size);
      // The strict comparison keeps the earlier gap when two would leave the same room.
      if (!best || remaining < best_remaining) {
        best = g;
        best_remaining = remaining;
      }
    }
    if (!best) {
      // Summed in 64 bits and cut to 0xFFFFFFFF in the message, which matches the packer's
      // saturating sum.
      std::uint64_t free_bytes = 0;
      std::uint32_t largest = 0;
      for (const AddressRange& gap : gaps) {
        free_bytes += gap.length();
        largest = std::max(largest, gap.length());
      }
      return kivo::fail(
          "no tile-memory gap can hold a {}-byte {} object on tile {}: {} free bytes, {}-byte "
          "largest gap",
          size, "static data", tile, std::min<std::uint64_t>(free_bytes, 0xFFFFFFFF), largest);
    }
    // The chosen gap passed address + size <= end, so the address fits in 32 bits and the cast
    // loses nothing.
    const auto address = static_cast<std::uint32_t>((std::uint64_t{gaps[*best].start} + 7) & ~std::uint64_t{7});
    // Moving the start past the object also gives up the bytes skipped for alignment, so later
    // objects cannot use them.
    gaps[*best].start = address + size;
    packing.relocations.insert_or_assign(objects[index].start, address);
    placed.push_back({address, address + size});
  }
  packing.used = kivo_runtime::merge_ranges(std::move(placed));
  return packing;
}

}  // namespace

TEST_CASE("the indexed packer agrees with scanning every gap on random inputs") {
  // Few distinct lengths and capacities, so ties between objects and between
  // gaps are common; some gaps are unaligned, empty, inverted or at the top of
  // the address space; some inputs cannot all be placed.
  kivo_testing::RandomPicks pick(2026);
  for (int round = 0; round < 3000; ++round) {
    Ranges gaps(1 + pick(24));
    for (AddressRange& gap : gaps) {
      switch (pick(8)) {
        case 0: gap = {0xFFFFFF00 + pick(0x100), 0xFFFFFFFF}; break;
        // Start and end come from separate picks, so the end can lie below the start and give an
        // inverted gap.
        case 1: gap = {0x1000 * pick(64) + 0x40, 0x1000 * pick(64)}; break;
        default: {
          // The added multiple of 3 can leave the start off an 8-byte boundary, which makes the
          // capacity smaller than the length.
          const std::uint32_t start = 0x1000 * pick(64) + pick(3) * 3;
          gap = {start, start + 8 * pick(40) + pick(2) * 4};
        }
      }
    }
    Ranges objects(pick(40));
    for (AddressRange& object : objects) {
      // Starts come from a small set of multiples of 0x100, so objects can share one and the
      // replaced relocations are compared too.
      const std::uint32_t start = 0x100 * pick(48);
      object = {start, start + (pick(6) == 0 ? 0 : 4 * (1 + pick(24)))};
    }
    CAPTURE(round);
    const auto expected = pack_by_scanning(5, objects, gaps);
    const auto packing = pack_objects_in_gaps(5, objects, gaps, "static data");
    // Both packers must agree on success first, because the branch below reads the value or the
    // error of both results.
    REQUIRE(packing.has_value() == expected.has_value());
    if (expected) {
      CHECK(packing->relocations == expected->relocations);
      CHECK(packing->used == expected->used);
    } else {
      CHECK(packing.error().message == expected.error().message);
    }
  }
}

/*
 * Runs compare_memory on small hand-written profiles and checks the comparison it returns, along
 * with the terminal text and the JSON made from it. Two test cases are tables: a row edits a copy
 * of base_tile()'s regions by index, compares it with the unedited tile and counts what was filed,
 * so the order and numbers in base_tile() matter to every row. The others build whole tiles to
 * check peaks, tile matching, the refusal of a duplicate, ranking and the row limit. Comparisons
 * meant to succeed go through compared(); the refused one calls compare_memory directly.
 */
#include "kivo_report/memory_compare.hpp"

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using kivo_package::memory_profile::MemoryProfile;
using kivo_package::memory_profile::MemoryRegion;
using kivo_package::memory_profile::TileMemory;
using kivo_report::RegionChange;
using kivo_report::RegionPlace;

namespace {

MemoryRegion region(std::uint32_t address, std::uint32_t size, const std::string& category, const std::string& name,
                    std::uint64_t tensor, std::uint64_t live_from, std::uint64_t live_until) {
  // Every region built here has a tensor number, which named_by_numbers needs before it can count
  // a name such as "tensor 9 home" as none.
  return MemoryRegion{address, size, category, name, tensor, live_from, live_until};
}

/// Logical tile 2 (physical 64) of a small build: a binding's home, a
/// kernel's output, one staging buffer refilled for three calls under one
/// name, and three regions that nothing names but their kind and numbers.
TileMemory base_tile() {
  // The cases below reach these by index (0 tokens, 1 the output, 2 tensor 9, 3 to 5 the shared
  // staging buffer), so a new region belongs at the end. A name made of numbers must repeat its
  // region's own tensor number, or it counts as a real name.
  return TileMemory{2, 64,
                    {region(0x4C400, 1024, "home", "tokens", 0, 0, 40),
                     region(0x50000, 2048, "home", "output of norm", 5, 3, 13),
                     region(0x50800, 256, "home", "tensor 9 home", 9, 2, 8),
                     region(0x51000, 512, "exchange_staging", "input to gemm", 11, 2, 4),
                     region(0x51000, 512, "exchange_staging", "input to gemm", 14, 6, 8),
                     region(0x51000, 512, "exchange_staging", "input to gemm", 17, 10, 12),
                     region(0x50000, 2048, "home_alias", "tensor 20 alias of 5", 20, 13, 20),
                     region(0x51000, 512, "exchange_staging", "tensor 21 staging for phase 14", 21, 14, 16)}};
}

// compare_memory reads only the tiles, so the two numbers in front have no effect on the results
// checked here.
MemoryProfile profile_of(std::vector<TileMemory> tiles) { return MemoryProfile{0x4C000, 0x9C000, std::move(tiles)}; }

kivo_report::MemoryComparison compared(const MemoryProfile& before, const MemoryProfile& after) {
  auto comparison = kivo_report::compare_memory(before, after);
  // REQUIRE rather than CHECK, because the dereference on the next line needs a result that holds
  // a value.
  REQUIRE_MESSAGE(comparison, comparison.error().message);
  return *std::move(comparison);
}

// Counts entries, not regions: one that both grew and moved adds 2.
std::size_t changed_regions(const kivo_report::MemoryComparison& c) {
  return c.grew.size() + c.shrank.size() + c.moved.size() + c.appeared.size() + c.disappeared.size();
}

/// A change on logical tile 2 (physical 64).
RegionChange on_tile_2(const std::string& category, const std::string& name, std::optional<RegionPlace> before,
                       std::optional<RegionPlace> after) {
  return RegionChange{2, 64, category, name, before, after};
}

}  // namespace

TEST_CASE("a profile compared with itself shows no change") {
  TileMemory other = base_tile();
  other.logical_tile = 3;
  other.physical_tile = 66;
  const auto profile = profile_of({base_tile(), other});
  const auto comparison = compared(profile, profile);
  CHECK(changed_regions(comparison) == 0);
  CHECK(comparison.only_before.empty());
  CHECK(comparison.only_after.empty());
  CHECK(comparison.regions_before == 16);
  CHECK(comparison.regions_after == 16);
  REQUIRE(comparison.tiles.size() == 2);
  // At phase 3: tokens, the output, the weight and the first staging
  // buffer are live, 1024 + 2048 + 256 + 512 bytes; at no other phase more.
  CHECK(comparison.tiles[0] == kivo_report::TilePeakChange{2, 64, 3840, 3840});
  // Both peaks change by 0, so the order falls back to the logical tile, 2 before 3.
  CHECK(comparison.tiles[1] == kivo_report::TilePeakChange{3, 66, 3840, 3840});
  const std::string text = kivo_report::summarize_memory_comparison(comparison, 10);
  CHECK(text.find("regions           16 -> 16: 0 grew, 0 shrank, 0 moved, 0 appeared, 0 disappeared") != std::string::npos);
  CHECK(text.find("largest peak 3840 -> 3840 bytes live (+0); 0 tiles' peak grew, 0 shrank") != std::string::npos);
}

TEST_CASE("each change of one region is filed under what changed, named by tile, category and name") {
  using Comparison = kivo_report::MemoryComparison;
  using List = std::vector<RegionChange> Comparison::*;
  // RegionPlace takes the tensor last, while region() takes it before the lifetime: here 3 and 13
  // are the lifetime and 5 is the tensor.
  const RegionPlace output{0x50000, 2048, 3, 13, 5};
  // The last case expects this same place on both sides. Its new name says tensor 8 while the
  // region holds tensor 9, so the name counts, and it no longer matches the base region, which is
  // known by no name.
  const RegionPlace weight{0x50800, 256, 2, 8, 9};
  const RegionPlace tokens{0x4C400, 1024, 0, 40, 0};
  const struct {
    std::string what;
    std::function<void(std::vector<MemoryRegion>&)> change;
    std::vector<std::pair<List, RegionChange>> filed;
  } cases[] = {
      {"grew in place", [](auto& r) { r[1].size = 4096; },
       {{&Comparison::grew, on_tile_2("home", "output of norm", output, RegionPlace{0x50000, 4096, 3, 13, 5})}}},
      {"shrank in place", [](auto& r) { r[1].size = 1024; },
       {{&Comparison::shrank, on_tile_2("home", "output of norm", output, RegionPlace{0x50000, 1024, 3, 13, 5})}}},
      {"moved", [](auto& r) { r[2].address = 0x60000; },
       {{&Comparison::moved, on_tile_2("home", "tensor 9 home", weight, RegionPlace{0x60000, 256, 2, 8, 9})}}},
      {"grew and moved",
       [](auto& r) {
         // The size and the address are compared independently, so the same record is expected in
         // two lists.
         r[0].address = 0x4D000;
         r[0].size = 2048;
       },
       {{&Comparison::grew, on_tile_2("home", "tokens", tokens, RegionPlace{0x4D000, 2048, 0, 40, 0})},
        {&Comparison::moved, on_tile_2("home", "tokens", tokens, RegionPlace{0x4D000, 2048, 0, 40, 0})}}},
      {"appeared", [](auto& r) { r.push_back(region(0x52000, 128, "home_alias", "output of gelu", 20, 5, 9)); },
       {{&Comparison::appeared, on_tile_2("home_alias", "output of gelu", std::nullopt, RegionPlace{0x52000, 128, 5, 9, 20})}}},
      {"disappeared", [](auto& r) { r.erase(r.begin() + 2); },
       {{&Comparison::disappeared, on_tile_2("home", "tensor 9 home", weight, std::nullopt)}}},
      // Another kind of allocation under the same name is another region.
      {"of another category", [](auto& r) { r[1].category = "home_alias"; },
       {{&Comparison::disappeared, on_tile_2("home", "output of norm", output, std::nullopt)},
        {&Comparison::appeared, on_tile_2("home_alias", "output of norm", std::nullopt, output)}}},
      // A staging buffer more between two of the same name: the new one
      // appears, the others keep their partners of the same lifetime.
      {"one more of a shared name",
       [](auto& r) { r.push_back(region(0x53000, 512, "exchange_staging", "input to gemm", 30, 4, 6)); },
       {{&Comparison::appeared,
         on_tile_2("exchange_staging", "input to gemm", std::nullopt, RegionPlace{0x53000, 512, 4, 6, 30})}}},
      // An unnamed weight more, living later than the other: the other keeps
      // its partner though its number is now another.
      {"one more unnamed region",
       [](auto& r) {
         // Both new regions count as unnamed, so the base's tensor 9 pairs with tensor 10 by their
         // equal lifetime 2 to 8, and nothing is filed since address and size agree. Pairing by
         // the written name would instead match it with the region at 0x52800 and report a move.
         r[2] = region(0x50800, 256, "home", "tensor 10 home", 10, 2, 8);
         r.push_back(region(0x52800, 256, "home", "tensor 9 home", 9, 8, 12));
       },
       {{&Comparison::appeared, on_tile_2("home", "tensor 9 home", std::nullopt, RegionPlace{0x52800, 256, 8, 12, 9})}}},
      // A binding named like an unnamed region, over another tensor, keeps
      // its name.
      {"named like an unnamed region", [](auto& r) { r[2].name = "tensor 8 home"; },
       {{&Comparison::disappeared, on_tile_2("home", "tensor 9 home", weight, std::nullopt)},
        {&Comparison::appeared, on_tile_2("home", "tensor 8 home", std::nullopt, weight)}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.what);
    auto regions = base_tile().regions;
    test.change(regions);
    const auto comparison = compared(profile_of({base_tile()}), profile_of({TileMemory{2, 64, regions}}));
    // Together with the exact lists below, this total proves that the lists a case does not
    // mention are empty.
    CHECK(changed_regions(comparison) == test.filed.size());
    for (const auto& [list, expected] : test.filed) {
      CHECK((comparison.*list) == std::vector<RegionChange>{expected});
    }
  }
}

TEST_CASE("what is not a region's identity does not make it change") {
  const struct {
    std::string what;
    std::function<void(std::vector<MemoryRegion>&)> change;
  } cases[] = {
      // Tensor numbers change with any tensor more or less earlier on the
      // card, and with them the names made of them.
      {"renumbered tensors",
       [](auto& r) {
         // The names made of numbers have to follow, 9 becoming 109 and so on. Left as "tensor 9
         // home" on tensor 109, a name would count as a real one, and the region would disappear
         // and appear.
         for (auto& x : r) x.tensor = *x.tensor + 100;
         r[2].name = "tensor 109 home";
         r[6].name = "tensor 120 alias of 105";
         // The 14 is a phase, not a tensor, so it stays.
         r[7].name = "tensor 121 staging for phase 14";
       }},
      {"listed in another order",
       [](auto& r) {
         std::swap(r[0], r[5]);
         // These two share category and name, so only the lifetimes in the sort order put them
         // back in place.
         std::swap(r[3], r[4]);
       }},
      // Another schedule: every lifetime later, the buffers paired in order.
      {"a later schedule",
       [](auto& r) {
         for (auto& x : r) {
           // The staging buffers go from 2-4, 6-8, 10-12 to 3-5, 7-9, 11-13. No lifetimes are
           // equal, so all six are left over and paired first with first, second with second,
           // third with third.
           x.live_from += 1;
           x.live_until += 1;
         }
       }},
  };
  for (const auto& test : cases) {
    CAPTURE(test.what);
    auto regions = base_tile().regions;
    test.change(regions);
    const auto comparison = compared(profile_of({base_tile()}), profile_of({TileMemory{2, 64, regions}}));
    CHECK(changed_regions(comparison) == 0);
  }
}

TEST_CASE("tiles of one profile only are counted, and their regions appear or disappear") {
  TileMemory tile_0{0, 0, {region(0x50000, 100, "home", "a", 1, 0, 5)}};
  TileMemory tile_1{1, 2, {region(0x50000, 100, "home", "a", 1, 0, 5)}};
  // Both regions are live at the same time, which makes the peak 300 + 50 = 350.
  TileMemory tile_5{5, 130, {region(0x50000, 300, "home", "b", 1, 0, 5), region(0x51000, 50, "home", "c", 2, 0, 5)}};
  // The new profile lists its tiles out of logical order.
  const auto comparison = compared(profile_of({tile_0, tile_1}), profile_of({tile_5, tile_1}));
  // Tile 1 is found in both only because the tiles are sorted before the walk. Taken as listed, 5
  // then 1, the new profile's tile 1 would come up after the base's had been passed, and each
  // would count as a tile of one side.
  REQUIRE(comparison.tiles.size() == 1);
  CHECK(comparison.tiles[0] == kivo_report::TilePeakChange{1, 2, 100, 100});
  CHECK(comparison.only_before == std::vector<kivo_report::TilePeak>{{0, 0, 100}});
  CHECK(comparison.only_after == std::vector<kivo_report::TilePeak>{{5, 130, 350}});
  // Tile 0's region equals tile 1's in everything but the tile, and still finds no partner there.
  REQUIRE(comparison.disappeared.size() == 1);
  CHECK(comparison.disappeared[0].logical_tile == 0);
  REQUIRE(comparison.appeared.size() == 2);
  // Appeared regions rank by their own size, 300 bytes before 50.
  CHECK(comparison.appeared[0].name == "b");
  CHECK(comparison.appeared[1].name == "c");
  const std::string text = kivo_report::summarize_memory_comparison(comparison, 10);
  CHECK(text.find("tiles             1 in both, 1 of the base only, 1 of the new only") != std::string::npos);
  // The 350 comes from tile 5, so the card's peak also takes in tiles that one profile lacks.
  CHECK(text.find("largest peak 100 -> 350 bytes live (+250)") != std::string::npos);

  TileMemory twice = tile_1;
  // A different physical tile does not excuse the repeated logical number.
  twice.physical_tile = 4;
  const auto refused = kivo_report::compare_memory(profile_of({tile_0, tile_1}), profile_of({tile_1, twice}));
  REQUIRE_FALSE(refused);
  CHECK(refused.error().message == "new profile: logical tile 1 is listed twice");
}

TEST_CASE("the largest changes come first, the terminal shows the top ones and the JSON every one") {
  // Tile 0's output grows by 100 bytes, tile 1's by 1000: tile 1 first,
  // among the regions and among the peaks (each tile's peak is its one
  // region).
  const auto tile = [](std::uint16_t logical, std::uint32_t size) {
    // The product is an int, which the braces would refuse to narrow to 16 bits without the cast.
    return TileMemory{logical, static_cast<std::uint16_t>(2 * logical), {region(0x50000, size, "home", "out", 3, 1, 9)}};
  };
  const auto comparison =
      compared(profile_of({tile(0, 1000), tile(1, 1000)}), profile_of({tile(0, 1100), tile(1, 2000)}));
  REQUIRE(comparison.grew.size() == 2);
  CHECK(comparison.grew[0].logical_tile == 1);
  CHECK(comparison.tiles.at(0) == kivo_report::TilePeakChange{1, 2, 1000, 2000});
  CHECK(comparison.tiles.at(1) == kivo_report::TilePeakChange{0, 0, 1000, 1100});

  const std::string text = kivo_report::summarize_memory_comparison(comparison, 1);
  // The heading gives the full count of 2 although the table below it stops after one row.
  CHECK(text.find("2 regions grew (the largest growth first)") != std::string::npos);
  // Shows the whole text when a check after this point fails.
  INFO(text);
  // The newlines at both ends pin the complete row, column padding included.
  CHECK(text.find("\n   1         2  home       1000  -> 2000   0x50000  -> 0x50000  out\n") != std::string::npos);
  CHECK(text.find("   0         0  home") == std::string::npos);
  CHECK(text.find("\n   1         2        1000  -> 2000         +1000\n") != std::string::npos);

  const auto json = nlohmann::json::parse(kivo_report::memory_comparison_json(comparison));
  CHECK(json["format"] == "kivo-memory-comparison");
  CHECK(json["largestPeak"] == nlohmann::json::array({1000, 2000}));
  CHECK(json["tiles"] == nlohmann::json::parse("[[1,2,1000,2000],[0,0,1000,1100]]"));
  REQUIRE(json["grew"].size() == 2);
  // Addresses are decimal in the JSON, 327680 being 0x50000, while the terminal shows them in
  // hexadecimal.
  CHECK(json["grew"][1] == nlohmann::json::parse(
                               R"({"tile":0,"physicalTile":0,"category":"home","name":"out",)"
                               R"("before":[327680,1000,1,9,3],"after":[327680,1100,1,9,3]})"));
  CHECK(json["appeared"].empty());
}

/*
 * Checks the tile mapping against fixed pairs, as a whole and inverted, then the range check, the
 * `sans` words and the texts of each error kind. The small hand-made topologies cover gaps and
 * emptiness, which the k770 map does not have.
 */
#include "kivo_exchange/topology.hpp"

#include <algorithm>
#include <vector>

#include <doctest/doctest.h>

using namespace kivo_exchange;

TEST_CASE("the k770 map sends logical tiles to their documented physical tiles") {
  // The pairs sit around the turns between columns. Logical 48 is pair 24, so column 1 and row 1,
  // reversed to 21: 64 * 21 + 1 = 1345. Logical 92 is pair 46, which starts column 2 at row 0 and
  // gives 4.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 0},       {1, 2},       {2, 64},    {3, 66},    {44, 1408},
      {45, 1410},   {46, 1409},   {47, 1411}, {48, 1345}, {91, 3},
      {92, 4},      {93, 6},      {1470, 61}, {1471, 63},
  };
  for (const auto& c : cases) {
    INFO("logical tile ", c.first);
    CHECK(k770_logical_to_physical(c.first) == c.second);
  }
}

TEST_CASE("the k770 topology is a bijection of its 1472 tiles") {
  const Topology topology = Topology::k770();
  REQUIRE(topology.tile_count() == 1472);
  std::vector<std::uint16_t> physical = topology.logical_to_physical;
  std::sort(physical.begin(), physical.end());
  for (std::uint16_t i = 0; i < 1472; ++i) {
    // After sorting, value i at index i for all 1472 entries rules out both duplicates and gaps.
    REQUIRE(physical[i] == i);
  }
}

TEST_CASE("the inverse map gives each physical tile its logical number and -1 to numbers no tile has") {
  const auto logical_of = Topology::k770().physical_to_logical();
  REQUIRE(logical_of.size() == 1472);
  // From the documented pairs: logical 2 sits at physical 64, 1471 at 63.
  CHECK(logical_of[64] == 2);
  CHECK(logical_of[63] == 1471);
  CHECK(logical_of[1409] == 46);
  // Physical 5 comes first and sizes the map to six entries; physical 2 then fills a slot inside
  // it, and the other four stay -1.
  const Topology sparse{{5, 2}};
  CHECK(sparse.physical_to_logical() == std::vector<std::int32_t>{-1, -1, 1, -1, -1, 0});
  CHECK(Topology{}.physical_to_logical().empty());
}

TEST_CASE("physical refuses logical tiles outside the topology") {
  const Topology topology = Topology::k770();
  CHECK(*topology.physical(1471) == 63);
  const auto outside = topology.physical(1472);
  REQUIRE_FALSE(outside);
  CHECK(outside.error() == ExchangeError{ExchangeError::Tile{1472}});
  CHECK(outside.error().display() == "logical tile 1472 is out of range");
  // With no tiles even logical 0 is out of range, since 0 >= 0.
  CHECK_FALSE(Topology{}.physical(0));
}

TEST_CASE("sans sets the selector in the low byte") {
  CHECK(sans(0) == 0x40C00000U);
  CHECK(sans(1) == 0x40C00001U);
  CHECK(sans(255) == 0x40C000FFU);
}

TEST_CASE("exchange errors have display texts and diagnostic forms") {
  struct Case {
    ExchangeError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {{ExchangeError::Tile{1472}}, "logical tile 1472 is out of range", "Tile(1472)"},
      {{ExchangeError::DuplicateTile{}}, "exchange endpoints must be distinct", "DuplicateTile"},
      {{ExchangeError::Count{0}}, "exchange count 0 is outside 1..=4148", "Count(0)"},
      {{ExchangeError::ReceiverSet{}}, "invalid multicast receiver set", "ReceiverSet"},
      {{ExchangeError::Schedule{"too many epochs"}},
       "exchange schedule is not encodable: too many epochs", "Schedule(\"too many epochs\")"},
      {{ExchangeError::Address{0xE8000}}, "tile address 0xe8000 is not encodable",
       "Address(950272)"},
      {{ExchangeError::HostPacket{}}, "host exchange address or length is not encodable",
       "HostPacket"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.debug);
    CHECK(c.error.display() == c.display);
    CHECK(c.error.debug() == c.debug);
    // Goes through the fmt::formatter specialisation, which must agree with display().
    CHECK(fmt::format("{}", c.error) == c.display);
  }
}

TEST_CASE("a default exchange error is the error of logical tile 0") {
  // Sizing the vector this way needs a default constructor, and each element then starts as
  // Tile{}.
  const std::vector<ExchangeError> errors(2);
  CHECK(errors[1].display() == "logical tile 0 is out of range");
  CHECK(errors[1].debug() == "Tile(0)");
}

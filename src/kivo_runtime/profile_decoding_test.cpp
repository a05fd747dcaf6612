/*
 * These doctest cases pin how ProfileLayout::decode turns raw host bytes into cycle samples, and
 * which message each bad range gives. Each decoding case builds a layout by hand, passes it a
 * small byte buffer and compares the report as plain start and end pairs. The expected values
 * follow from the region sizes: 8 bytes per step with separate samples, 4 bytes per step plus 4
 * with boundary samples. The last case skips decoding and checks that size calculation at the edge
 * of 64 bits.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_runtime/profile_layout.hpp"

using namespace kivo_runtime;
using kivo_package::CycleSample;
using kivo_package::ProfileStep;

namespace {

// The position in `names` becomes local_index, because the vector's size is read before the push.
// Fields other than the operation keep their defaults.
std::vector<ProfileStep> steps_named(std::initializer_list<const char*> names) {
  std::vector<ProfileStep> steps;
  for (const char* name : names) {
    ProfileStep step;
    step.local_index = static_cast<std::uint32_t>(steps.size());
    step.operation = name;
    steps.push_back(step);
  }
  return steps;
}

// The host result holding `words` little-endian, after `padding` zero bytes.
std::vector<std::uint8_t> host_result(std::initializer_list<std::uint32_t> words, std::size_t padding = 0) {
  std::vector<std::uint8_t> bytes(padding, 0);
  for (const std::uint32_t word : words) {
    // The cast keeps the low 8 bits of each shifted value, so 0x12345678 is stored as 78 56 34 12
    // whatever the host's byte order.
    for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles(const kivo_package::TileProfile& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  // Drops the step of each sample, so a case that cares about steps has to compare them
  // separately.
  for (const CycleSample& sample : tile.samples) pairs.emplace_back(sample.start_cycle, sample.end_cycle);
  return pairs;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace

TEST_CASE("separate samples give every step its own start and end word") {
  const ProfileLayout layout{0, {ProfileTileLayout{3, 0, steps_named({"step-0", "step-1"}), false}}};
  // Two steps with separate samples take 16 bytes, exactly the four words given: step 0 reads
  // words 0 and 1, step 1 reads words 2 and 3.
  const auto report = layout.decode(host_result({11, 23, 47, 50}), 1'000'000);
  REQUIRE_MESSAGE(report, report.error().message);
  CHECK(report->clock_hz == 1'000'000);
  REQUIRE(report->tiles.size() == 1);
  CHECK(report->tiles[0].physical_tile == 3);
  CHECK(cycles(report->tiles[0]) == Pairs{{11, 23}, {47, 50}});
  // A sample carries the whole step from the layout, not just its index.
  CHECK(report->tiles[0].samples[1].step == layout.tiles[0].steps[1]);
}

TEST_CASE("words are read little-endian from any byte offset") {
  // The leading 0xFF puts the words at odd addresses, so reading needs byte access. One step with
  // boundary samples takes two words: bytes 1 to 4 give 11, bytes 5 to 8 give 0x12345678, and the
  // region ends exactly at the end of the buffer.
  std::vector<std::uint8_t> output = {0xFF, 0x0B, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
  const ProfileLayout layout{0, {ProfileTileLayout{0, 1, steps_named({"only"}), true}}};
  const auto report = layout.decode(output, 0);
  REQUIRE_MESSAGE(report, report.error().message);
  CHECK(cycles(report->tiles[0]) == Pairs{{11, 0x12345678}});
}

TEST_CASE("the output offset shifts every tile region") {
  // Bytes 16..19 hold 99 and must not be read; the tile starts at byte 20.
  const auto output = host_result({0, 0, 0, 0, 99, 5, 6, 7, 8});
  // Tile offsets count from the profile area, so the first tile starts at 16 + 4 = 20 and the
  // second at 16 + 8 = 24. The second needs three words, bytes 24 to 35, which are the last of the
  // 36.
  const ProfileLayout layout{16, {ProfileTileLayout{1, 4, steps_named({"a"}), false},
                                  ProfileTileLayout{2, 8, steps_named({"b", "c"}), true}}};
  const auto report = layout.decode(output, 0);
  REQUIRE_MESSAGE(report, report.error().message);
  REQUIRE(report->tiles.size() == 2);
  CHECK(cycles(report->tiles[0]) == Pairs{{5, 6}});
  // Regions may overlap: the second tile reads 6, 7, 8.
  CHECK(cycles(report->tiles[1]) == Pairs{{6, 7}, {7, 8}});
}

TEST_CASE("a tile without steps needs one word with boundary samples and none without") {
  const std::vector<std::uint8_t> output(8);
  struct Case {
    const char* what;
    std::uint64_t file_offset;
    bool boundary_samples;
    bool decodes;
  };
  // With no steps a boundary tile still needs 4 x (0 + 1) = 4 bytes, so offset 4 of 8 is the last
  // that works. A separate tile needs 0 bytes and may sit at offset 8, but offset 9 fails although
  // nothing would be read there.
  const Case cases[] = {
      {"separate, at the end of the area", 8, false, true},
      {"boundary, last word", 4, true, true},
      {"boundary, at the end of the area", 8, true, false},
      {"separate, past the end of the area", 9, false, false},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const ProfileLayout layout{0, {ProfileTileLayout{0, c.file_offset, {}, c.boundary_samples}}};
    const auto report = layout.decode(output, 0);
    REQUIRE(report.has_value() == c.decodes);
    if (c.decodes) {
      CHECK(report->tiles.size() == 1);
      CHECK(report->tiles[0].samples.empty());
    } else {
      CHECK(report.error().message == "profile tile range exceeds host result");
    }
  }
}

TEST_CASE("the output offset may reach the end of the host result but not pass it") {
  const std::vector<std::uint8_t> output(12);
  // Offset 12 of 12 leaves an empty area, which is enough for a layout without tiles; the clock
  // rate still reaches the report.
  const auto at_end = ProfileLayout{12, {}}.decode(output, 7);
  REQUIRE(at_end);
  CHECK(at_end->tiles.empty());
  CHECK(at_end->clock_hz == 7);

  // The layouts here have no tiles, so the failure must come from the output offset alone.
  for (const std::uint64_t offset : {std::uint64_t{13}, std::numeric_limits<std::uint64_t>::max()}) {
    CAPTURE(offset);
    const auto past = ProfileLayout{offset, {}}.decode(output, 7);
    REQUIRE_FALSE(past);
    CHECK(past.error().message == "profile output offset exceeds host result");
  }
  const auto empty = ProfileLayout{1, {}}.decode({}, 0);
  REQUIRE_FALSE(empty);
  CHECK(empty.error().message == "profile output offset exceeds host result");
}

TEST_CASE("a tile region reaching past the host result is refused without reading it") {
  // In the last two rows, adding offset and length would wrap: top + 12 gives 11 and (top - 7) +
  // 12 gives 4. Both sums look as if they fit in 12 bytes, so a plain comparison of the sum would
  // accept them.
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::uint64_t output_offset;
    std::uint64_t file_offset;
    bool boundary_samples;
  };
  // The host result has 12 bytes; each tile has two steps.
  const Case cases[] = {
      {"separate samples need 16 bytes", 0, 0, false},
      {"boundary samples one byte short", 0, 1, true},
      {"the output offset leaves too little", 4, 0, true},
      {"file offset at the end of the area", 0, 12, true},
      {"file offset far past the area", 0, 1ULL << 40, true},
      {"file offset at the top of 64 bits", 0, top, true},
      {"file offset whose sum with the length wraps", 0, top - 7, true},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const ProfileLayout layout{c.output_offset,
                               {ProfileTileLayout{0, c.file_offset, steps_named({"a", "b"}), c.boundary_samples}}};
    const auto report = layout.decode(host_result({11, 23, 47}), 0);
    REQUIRE_FALSE(report);
    CHECK(report.error().message == "profile tile range exceeds host result");
  }
}

TEST_CASE("the first failing tile discards the tiles decoded before it") {
  // The first tile needs 8 of the 12 bytes and decodes. The second needs 4 x (3 + 1) = 16 bytes
  // from offset 4 and fails, so the caller gets an error and no partial report.
  const ProfileLayout layout{0, {ProfileTileLayout{0, 0, steps_named({"fits"}), true},
                                 ProfileTileLayout{1, 4, steps_named({"a", "b", "c"}), true}}};
  const auto report = layout.decode(host_result({1, 2, 3}), 0);
  REQUIRE_FALSE(report);
  CHECK(report.error().message == "profile tile range exceeds host result");
}

TEST_CASE("the sample size of a tile is counted without wrapping") {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t steps;
    bool boundary_samples;
    std::uint64_t bytes;
  };
  // The last two rows are the largest counts that fit. top / 8 is 2^61 - 1, giving 2^64 - 8 bytes,
  // and top / 4 - 1 is 2^62 - 2, giving 4 x (2^62 - 1) = 2^64 - 4 bytes.
  const Case fits[] = {
      {0, false, 0},           {0, true, 4},           {2, false, 16}, {2, true, 12},
      {top / 8, false, top - 7}, {top / 4 - 1, true, top - 3},
  };
  for (const Case& c : fits) {
    CAPTURE(c.steps);
    CAPTURE(c.boundary_samples);
    const auto bytes = profile_sample_size(c.steps, c.boundary_samples);
    REQUIRE(bytes);
    CHECK(*bytes == c.bytes);
  }
  // Each of these would wrap to exactly 0 bytes in unchecked arithmetic and so pass as an empty
  // region. With `top` steps and boundary samples the added 1 already wraps, before the
  // multiplication.
  const Case overflows[] = {{top / 8 + 1, false, 0}, {top / 4, true, 0}, {top, true, 0}, {top / 2 + 1, false, 0}};
  for (const Case& c : overflows) {
    CAPTURE(c.steps);
    CAPTURE(c.boundary_samples);
    const auto bytes = profile_sample_size(c.steps, c.boundary_samples);
    REQUIRE_FALSE(bytes);
    CHECK(bytes.error().message == "profile sample size overflow");
  }
}

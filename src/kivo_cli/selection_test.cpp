/*
 * Tests the parsing of tile lists and phase ranges, and the check of a selection against a report.
 * The parsing cases compare whole values and whole messages, so a change of wording in
 * selection.cpp shows up here. The checking cases build a small profile report, convert it with
 * report_columns and pass the same option texts to parse_selection and check_selection, as the
 * messages quote them.
 */
#include "kivo_cli/selection.hpp"
#include "support/profile_samples.hpp"

#include <doctest/doctest.h>

#include <string>

namespace {

using kivo_package::ProfileReport;
using kivo_package::TileProfile;

// Only the phase matters to these tests; the other sample values are fixed filler.
kivo_package::CycleSample phase_sample(std::uint32_t phase) { return kivo_testing::profile_sample(phase, "s", 0, 10); }

// Physical tiles 0-3 and 64-65 sample phases 2 to 9; tile 65 only phase 9.
ProfileReport small_report() {
  ProfileReport report{1, {}};
  // Tile 64 comes first on purpose of the expected text: the messages below list "0-3,64-65", so
  // they hold only if the tiles are put in ascending order.
  for (const std::uint32_t tile : {64U, 0U, 1U, 2U, 3U}) {
    report.tiles.push_back(TileProfile{tile, {phase_sample(2), phase_sample(5)}});
  }
  report.tiles.push_back(TileProfile{65, {phase_sample(9)}});
  return report;
}

}  // namespace

TEST_CASE("tile lists and phase ranges read what --tiles and --phases take") {
  // A single number becomes a span with equal ends, and the spans keep the order of the list.
  CHECK(*kivo_cli::parse_tile_list("0-3,70") == std::vector<kivo_report::TileSpan>{{0, 3}, {70, 70}});
  CHECK(*kivo_cli::parse_phase_range("10:20") == std::pair{10U, 20U});
  const auto both = kivo_cli::parse_selection("5", "1:4");
  REQUIRE(both);
  CHECK(*both == kivo_report::TraceSelection{std::vector<kivo_report::TileSpan>{{5, 5}}, std::pair{1U, 4U}});
  CHECK(*kivo_cli::parse_selection("", "") == kivo_report::TraceSelection{});
}

TEST_CASE("tile lists and phase ranges refuse what they cannot read") {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "tile list is empty"},
      {"3,x", "tile list 3,x: \"x\" is not a number below 2^32"},
      {"9-2", "tile list 9-2: range 9-2 runs backwards"},
      {"1,,2", "tile list 1,,2: \"\" is not a number below 2^32"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.text);
    const auto parsed = kivo_cli::parse_tile_list(c.text);
    // Stops the test here if parsing succeeded, since there would be no error to read on the next
    // line.
    REQUIRE_FALSE(parsed);
    CHECK(parsed.error().message == c.message);
  }
  CHECK(kivo_cli::parse_phase_range("5").error().message == "phase range 5: expected START:END");
  // Equal bounds are the edge case: with END excluded, 7:7 holds no phase.
  CHECK(kivo_cli::parse_phase_range("7:7").error().message == "phase range 7:7: START must be below END");
  // 4294967296 is 2^32, one past the largest value that fits. The number is refused before START
  // and END are compared, so the message is not about their order.
  CHECK(kivo_cli::parse_selection("1", "4294967296:1").error().message ==
        "phase range 4294967296:1: \"4294967296\" is not a number below 2^32");
}

TEST_CASE("a selection that keeps nothing of the report names what the report has") {
  const auto report = small_report();
  // The rows cover tiles alone, phases alone and both together. "63-64,5000" passes because tile
  // 64 exists, "0:3" because it holds phase 2, and "65" with "9:10" because tile 65 has the sample
  // in phase 9 that tiles 0-3 lack.
  const struct {
    std::string tiles;
    std::string phases;
    std::string message;  // empty: the selection keeps something
  } cases[] = {
      {"5000", "", "--tiles 5000: the report has none of these tiles; its physical tiles are 0-3,64-65"},
      {"4-63,66", "", "--tiles 4-63,66: the report has none of these tiles; its physical tiles are 0-3,64-65"},
      {"", "10:20", "--phases 10:20: the report has no sample in these phases; its samples lie in phases 2:10"},
      // Inside the sampled span, but no sample falls in it.
      {"", "6:9", "--phases 6:9: the report has no sample in these phases; its samples lie in phases 2:10"},
      {"0-3", "9:10", "--tiles 0-3 --phases 9:10: the chosen tiles have no sample in these phases"},
      {"63-64,5000", "", ""},
      {"", "0:3", ""},
      {"65", "9:10", ""},
  };
  for (const auto& c : cases) {
    CAPTURE(c.tiles);
    CAPTURE(c.phases);
    const auto selection = kivo_cli::parse_selection(c.tiles, c.phases);
    // Each row must parse, so that a failure further down can come only from check_selection.
    REQUIRE(selection);
    const auto checked = kivo_cli::check_selection(kivo_records::report_columns(report), *selection, c.tiles, c.phases);
    if (c.message.empty()) {
      CHECK(checked);
    } else {
      REQUIRE_FALSE(checked);
      CHECK(checked.error().message == c.message);
    }
  }
  // A report without tiles has its own messages, as there are no physical tiles or sampled phases
  // to name.
  const ProfileReport empty{1, {}};
  CHECK(kivo_cli::check_selection(kivo_records::report_columns(empty), *kivo_cli::parse_selection("0", ""), "0", "").error().message ==
        "--tiles 0: the report has no tiles");
  CHECK(kivo_cli::check_selection(kivo_records::report_columns(empty), *kivo_cli::parse_selection("", "0:1"), "", "0:1").error().message ==
        "--phases 0:1: the report has no samples");
}

/*
 * Checks the card analysis and the text made from it on small runs whose cycles can be added up by
 * hand, then the table helpers that text relies on. Most cases build a profile report, convert it
 * to columns, analyse it and compare exact numbers or phrases. One case edits the columns between
 * conversion and analysis to reach a state the samples alone would not give, and one expects the
 * analysis to fail.
 */
#include "kivo_report/card_waiting.hpp"
#include "kivo_report/text_table.hpp"

#include <doctest/doctest.h>

#include <array>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_analysis/card_analysis.hpp"
#include "kivo_records/report_columns.hpp"
#include "support/rendezvous_samples.hpp"

using kivo_package::CycleSample;
using kivo_package::ProfileReport;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;

namespace {

using kivo_testing::meeting_sample;
using kivo_testing::two_rendezvous;

// For cases that need a valid analysis: a failure ends the test with the analysis's own message,
// before the result is dereferenced.
kivo_analysis::CardAnalysis analysed(const kivo_records::ReportColumns& columns) {
  auto analysis = kivo_analysis::analyse_card(columns);
  REQUIRE_MESSAGE(analysis, analysis.error().message);
  return *std::move(analysis);
}

}  // namespace

TEST_CASE("the card waits at each rendezvous for its last tile, and the waiting is charged to that tile's work") {
  const auto columns = kivo_records::report_columns(two_rendezvous());
  const auto analysis = analysed(columns);
  CHECK(analysis.run_cycles == 440);
  // Exchange, compute, synchronisation, idle: the synchronisation steps of
  // tile 4 take 210 + 20, of tile 5 10 + 90, of tile 6 10.
  CHECK(analysis.kind_cycles == std::array<std::uint64_t, 4>{30, 580, 340, 0});
  // Required, not just checked, because the lines below index both entries.
  REQUIRE(analysis.meetings.size() == 2);
  const auto& first = analysis.meetings[0];
  CHECK(first.phase == 1);
  CHECK(first.tiles == 2);
  CHECK(first.first_arrival == 100);
  CHECK(first.last_arrival == 300);
  CHECK(first.last_tile == 5);
  CHECK(first.tied == 1);
  // The same 200 follows from the synchronisation steps: tile 4 spends 210 cycles in its step and
  // tile 5, the last to come, 10.
  CHECK(first.waited == 200);
  // The rendezvous is held by the step the last tile ran before it, here tile 5's add.
  CHECK(columns.text(columns.steps.at(first.held_by).kernel) == "add");
  const auto& second = analysis.meetings[1];
  CHECK(second.phase == 3);
  CHECK(second.last_tile == 4);
  // Again the difference of the two steps: 90 cycles for tile 5 less 20 for tile 4. With the first
  // rendezvous this makes the 270 below, less than the 340 cycles of synchronisation, as the last
  // tile's own step is not waiting.
  CHECK(second.waited == 70);
  CHECK(analysis.waited == 270);
  // Tile 5's add caused 200 cycles of waiting, tile 4's work since the first
  // rendezvous 70; tile 6 none.
  CHECK(analysis.costs.tile_caused == std::vector<double>{70, 200, 0});

  const std::string text = kivo_report::summarize_waiting(columns, analysis, 5);
  CHECK(text.find("waiting           270 cycles at 2 rendezvous") != std::string::npos);
  // The tie here is between tiles that end the run together, not between arrivals: each rendezvous
  // on this card may have a single last tile and the path's end still be shared.
  CHECK(text.find("critical path     440 cycles through 2 rendezvous and 5 steps, ending on physical tile 4 (2 tied)") !=
        std::string::npos);
}

TEST_CASE("a card whose tiles arrive together waits for nothing, says so, and one with no rendezvous has none") {
  using K = ProfileStepKind;
  // Both tiles compute from 10 to 20 and synchronise from 20 to 30, so the arrivals are equal and
  // the wait is 0.
  const ProfileReport together{
      1, {TileProfile{0, {meeting_sample(K::Compute, 0, 10, 20, "add"), meeting_sample(K::Synchronization, 1, 20, 30)}},
          TileProfile{1, {meeting_sample(K::Compute, 0, 10, 20, "add"), meeting_sample(K::Synchronization, 1, 20, 30)}}}};
  // Not const, since a step is added by hand below.
  auto columns = kivo_records::report_columns(together);
  // A file may hold a synchronisation step that takes part in a rendezvous
  // but that no sample measures: no tile arrived there, and it is none.
  auto unmeasured = columns.steps.at(columns.tiles[0].samples.step[1]);
  // A phase of its own keeps the copy from merging with the measured rendezvous of phase 1; were
  // it counted, there would be two meetings.
  unmeasured.phase = 5;
  // Appended at the end, so the step indexes the samples already hold stay valid.
  columns.steps.push_back(unmeasured);
  const auto analysis = analysed(columns);
  REQUIRE(analysis.meetings.size() == 1);
  CHECK(analysis.meetings[0].waited == 0);
  // Equal arrivals: the first tile in the report's order is named, with
  // how many arrived last together.
  CHECK(analysis.meetings[0].last_tile == 0);
  // A tie is counted even though nobody waited, which is why the summary mentions it beside 0
  // cycles of waiting.
  CHECK(analysis.meetings[0].tied == 2);
  CHECK(analysis.waited == 0);
  const std::string text = kivo_report::summarize_waiting(columns, analysis, 5);
  CHECK(text.find("at 1 of them several tiles arrived last together") != std::string::npos);
  CHECK(text.find("0 (2 tied)") != std::string::npos);

  // Tile 1 has no samples at all, and the clock of 1 Hz turns 5 cycles into 5 seconds.
  const ProfileReport none{1, {TileProfile{0, {meeting_sample(K::Compute, 0, 0, 5, "add")}}, TileProfile{1, {}}}};
  const auto alone = kivo_records::report_columns(none);
  const auto empty = analysed(alone);
  CHECK(empty.meetings.empty());
  CHECK(empty.run_cycles == 5);
  // Compared whole to fix the layout and to show that the text ends after the critical path when
  // there is no rendezvous. The tile without samples adds nothing to tile time: compute reads
  // 100.0 %, where 5 cycles of 10 would read 50.0 %.
  CHECK(kivo_report::summarize_waiting(alone, empty, 5) ==
        "run               5 cycles (5000000.0 µs)\n"
        "tile time         compute 100.0 %, exchange 0.0 %, synchronisation 0.0 %, idle 0.0 %\n"
        "waiting           0 cycles at 0 rendezvous, 0.0 % of tile time\n"
        "\n"
        "critical path     5 cycles through 0 rendezvous and 1 steps, ending on physical tile 0\n"
        "  kind of work on the path             cycles  steps  of the path  of tile time\n"
        "  compute add                               5      1      100.0 %       100.0 %\n"
        "  before the path's first step              0               0.0 %\n"
        "  between steps (reading the counter)       0               0.0 %\n");
}

TEST_CASE("a kernel and a step without one that share a name cause waiting as two kinds of work") {
  // Tile 1 arrives last at both rendezvous: after calling the kernel "relu"
  // (30 cycles of waiting for tile 0), then after a compute step without a
  // kernel whose operation is "relu" (50).
  using K = ProfileStepKind;
  // Built by hand so that only the operation is set and the kernel stays unset.
  ProfileStep bare;
  bare.kind = K::Compute;
  bare.phase = 2;
  bare.operation = "relu";
  // Arrivals at phase 1 are 10 and 40, so tile 0 waits 30; at phase 3 they are 60 and 110, so it
  // waits 50.
  const ProfileReport report{
      1, {TileProfile{0, {meeting_sample(K::Compute, 0, 0, 10, "add"), meeting_sample(K::Synchronization, 1, 10, 50),
                          meeting_sample(K::Compute, 2, 50, 60, "add"), meeting_sample(K::Synchronization, 3, 60, 120)}},
          TileProfile{1, {meeting_sample(K::Compute, 0, 0, 40, "relu"), meeting_sample(K::Synchronization, 1, 40, 50),
                          CycleSample{bare, 50, 110}, meeting_sample(K::Synchronization, 3, 110, 120)}}}};
  const auto columns = kivo_records::report_columns(report);
  const auto analysis = analysed(columns);
  // Keyed by the work itself, as the order of the kinds in the analysis is not what is tested.
  // Direct and propagated costs are summed, so the check does not depend on how they are split.
  std::map<kivo_analysis::Work, double> caused;
  for (std::size_t w = 0; w < analysis.works.works.size(); ++w) {
    caused[analysis.works.works[w]] = analysis.costs.direct[w] + analysis.costs.propagated[w];
  }
  // The last field tells a kernel (true) from a step without one (false). If the name alone
  // decided, both would fall together as 80.
  CHECK(caused.at({K::Compute, "relu", false}) == doctest::Approx(50));
  CHECK(caused.at({K::Compute, "relu", true}) == doctest::Approx(30));
}

TEST_CASE("a tile that arrives twice at one rendezvous is refused, not counted as two tiles") {
  using K = ProfileStepKind;
  // Tile 0 synchronises in phase 1 at 0 and again at 40, and tile 1 at 45: three arrivals from two
  // tiles under one phase and epoch.
  const ProfileReport twice{
      1, {TileProfile{0, {meeting_sample(K::Synchronization, 1, 0, 10), meeting_sample(K::Compute, 1, 10, 40, "add"),
                          meeting_sample(K::Synchronization, 1, 40, 50)}},
          TileProfile{1, {meeting_sample(K::Compute, 0, 0, 45, "add"), meeting_sample(K::Synchronization, 1, 45, 50)}}}};
  // Calls the analysis directly, because the helper above would end the test on the error expected
  // here.
  const auto analysis = kivo_analysis::analyse_card(kivo_records::report_columns(twice));
  REQUIRE_FALSE(analysis);
  CHECK(analysis.error().message == "physical tile 0 arrives twice at the rendezvous of phase 1 epoch 0");
}

TEST_CASE("names in the tables are shown safely and cut by what the terminal shows") {
  // ESC ] 0 ; begins a sequence that sets a terminal's title and BEL ends it; escaped, both appear
  // as plain text.
  CHECK(kivo_report::terminal_text("gemm\x1b]0;pwned\x07\r") == "gemm\\u001b]0;pwned\\u0007\\u000d");
  CHECK(kivo_report::terminal_text("bad\xff") == "bad\\xff");
  // These two bytes encode U+009B, a single character that can stand for ESC [. The literal is
  // split because the hex escape would otherwise take in the digits 31.
  CHECK(kivo_report::terminal_text("\xc2\x9b" "31m") == "\\u009b31m");
  // Cut by characters and display width, never inside a character.
  CHECK(kivo_report::cut_to_width("\xc3\xa9t\xc3\xa9 longue", 6) == "\xc3\xa9t\xc3\xa9...");
  CHECK(kivo_report::display_width("\xe6\xbc\xa2\xe5\xad\x97") == 4);  // two wide characters
  // The three characters need 6 columns and only 5 are allowed. The dots take 3, which leaves room
  // for one wide character.
  CHECK(kivo_report::cut_to_width("\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2", 5) == "\xe6\xbc\xa2...");
  kivo_report::TextTable table({{"name", kivo_report::TextTable::Align::Left},
                                {"cycles", kivo_report::TextTable::Align::Right}});
  table.add({"\xc3\xa9t\xc3\xa9", "5"});
  table.add({"ab", "100"});
  // The accented name is 5 bytes but 3 columns wide, so it gets one space to fill the 4 columns of
  // "name"; padding by bytes would push its number out of line.
  CHECK(table.render() == "name  cycles\n\xc3\xa9t\xc3\xa9        5\nab       100\n");
}

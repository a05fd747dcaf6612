/*
 * Checks step numbering from several sides: exact numbers for a small set of steps, tables made
 * per tile and merged, growth of the index, and conversion to columns and back. Three of the cases
 * take their steps from the same three tiles, which repeat texts, lists and whole steps so that
 * sharing shows in the numbers.
 */
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "kivo_records/layout_columns.hpp"
#include "kivo_records/step_numbering.hpp"

namespace {

using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;
using kivo_records::StepDescriptions;
using kivo_records::StepNumbering;

// Phase, epoch and kind are fixed, so these steps differ only in index, texts and metadata.
ProfileStep step(std::uint32_t index, std::string operation, std::string kernel,
                 std::vector<kivo_package::ProfileMetadata> metadata) {
  return {index, 0, 0, std::move(operation), ProfileStepKind::Compute, std::move(kernel), std::move(metadata)};
}

// Steps of three tiles that share some texts, lists and whole steps.
std::vector<std::vector<ProfileStep>> three_tiles() {
  // The last step uses "1" and "2" as operation, kernel and metadata alike, since a text has one
  // number whatever its role.
  return {
      {step(0, "gemm", "mm", {{"layer", "1"}}), step(1, "sync", "", {{"active", "true"}}),
       step(2, "gemm", "mm", {{"layer", "2"}})},
      {step(0, "gemm", "mm", {{"layer", "1"}}), step(1, "add", "mm", {{"layer", "1"}, {"active", "true"}})},
      {step(0, "idle", "", {}), step(1, "sync", "", {{"active", "true"}}), step(2, "1", "2", {{"2", "1"}})},
  };
}

}  // namespace

TEST_CASE("step numbering numbers texts, lists and steps in order of first use") {
  StepDescriptions table;
  StepNumbering numbering(table);
  std::vector<std::uint32_t> numbers;
  for (const auto& tile : three_tiles()) {
    for (const auto& s : tile) numbers.push_back(numbering.step(s));
  }
  // A step's operation, then its kernel, then its metadata names and values.
  CHECK(table.texts == std::vector<std::string>{"gemm", "mm", "layer", "1", "sync", "", "active", "true", "2", "add",
                                                "idle"});
  // The second tile's first step is number 0 again and the third tile's sync is 1 again; only 3, 4
  // and 5 are new after the first tile.
  CHECK(numbers == std::vector<std::uint32_t>{0, 1, 2, 0, 3, 4, 1, 5});
  // The six lists are layer=1, active=true, layer=2, the pair on "add", the empty list of "idle",
  // and 2=1.
  REQUIRE(table.annotations.size() == 6);
  CHECK(table.annotations[3].size() == 2);
  CHECK(table.annotations[4].empty());
  // Every step is given back whole from its number.
  std::size_t at = 0;
  for (const auto& tile : three_tiles()) {
    for (const auto& s : tile) CHECK(table.profile_step(numbers[at++]) == s);
  }
}

TEST_CASE("numbering tiles apart and merging them in order gives the numbers of numbering them all") {
  StepDescriptions whole;
  StepNumbering all(whole);
  std::vector<std::uint32_t> expected;
  for (const auto& tile : three_tiles()) {
    for (const auto& s : tile) expected.push_back(all.step(s));
  }

  StepDescriptions merged;
  StepNumbering card(merged);
  std::vector<std::uint32_t> numbers;
  for (const auto& tile : three_tiles()) {
    StepDescriptions part;
    StepNumbering local(part);
    std::vector<std::uint32_t> steps;
    for (const auto& s : tile) steps.push_back(local.step(s));
    // Rewrites steps in place from the tile's own numbers to the merged ones, so it must run
    // before the insert: the third tile's 0, 1, 2 become 4, 1, 5.
    card.merge(part, steps);
    numbers.insert(numbers.end(), steps.begin(), steps.end());
  }
  CHECK(numbers == expected);
  CHECK(merged == whole);
}

TEST_CASE("step numbering keeps tens of thousands of distinct values apart as its index grows") {
  StepDescriptions table;
  StepNumbering numbering(table);
  constexpr std::uint32_t count = 40'000;
  for (std::uint32_t i = 0; i < count; ++i) CHECK_EQ(numbering.text(std::to_string(i)), i);
  // Looks up a sample of the entries again after the growth; each must keep its number and add
  // nothing.
  for (std::uint32_t i = 0; i < count; i += 997) CHECK_EQ(numbering.text(std::to_string(i)), i);
  // Lists that differ only in order or length are different lists.
  CHECK(numbering.list(std::vector<kivo_records::StepAnnotation>{{1, 2}, {3, 4}}) == 0);
  CHECK(numbering.list(std::vector<kivo_records::StepAnnotation>{{3, 4}, {1, 2}}) == 1);
  CHECK(numbering.list(std::vector<kivo_records::StepAnnotation>{{1, 2}}) == 2);
  // The first list once more, so its old number must come back.
  CHECK(numbering.list(std::vector<kivo_records::StepAnnotation>{{1, 2}, {3, 4}}) == 0);
  CHECK(table.texts.size() == count);
}

TEST_CASE("a layout and a report turned into columns and back are unchanged") {
  kivo_runtime::ProfileLayout layout{8, {}};
  kivo_package::ProfileReport report{1000, {}};
  std::uint64_t offset = 0;
  for (const auto& tile : three_tiles()) {
    layout.tiles.push_back({static_cast<std::uint32_t>(layout.tiles.size() * 7), offset, tile, offset % 2 == 0});
    kivo_package::TileProfile profile{static_cast<std::uint32_t>(report.tiles.size()), {}};
    // The end lies below the start here; the conversion must carry both through as they are.
    for (const auto& s : tile) profile.samples.push_back({s, 0xFFFFFFF0U, 5});
    report.tiles.push_back(profile);
    offset += 16;
  }
  // A tile without steps or samples must survive the round trip too.
  layout.tiles.push_back({99, 0, {}, true});
  report.tiles.push_back({99, {}});
  CHECK(kivo_records::profile_layout(kivo_records::layout_columns(layout)) == layout);
  CHECK(kivo_records::profile_report(kivo_records::report_columns(report)) == report);
}

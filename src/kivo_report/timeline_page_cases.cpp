// Writes the timeline pages of a table of small hand-made reports, each
// beside what its page must decode to, for the node tests of the page's
// decoders: every block boundary of the stored forms (the description
// written whole every so many, rising columns across a block, numbers past
// 16 and 32 bits, empty tiles, metadata lists past the flagged limit,
// descriptions that differ only in a metadata value).
//
// Each case is also the base run of a page of two runs whose new run is the
// next case (the last's the first): both runs must decode, each from its
// own parts, to what their reports hold, without the steps' metadata.
//
// Usage: kivo_timeline_page_cases DIRECTORY
// Writes DIRECTORY/NAME.html and DIRECTORY/NAME.json for every case, and
// DIRECTORY/NAME.compare.html and DIRECTORY/NAME.compare.json (both runs'
// expectations in a list), and prints the names, one a line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo_records/report_columns.hpp"
#include "kivo_report/compare_page.hpp"
#include "kivo_report/profile_compare.hpp"
#include "kivo_report/timeline_page.hpp"

namespace {

using kivo_package::CycleSample;
using kivo_package::ProfileReport;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;

struct Case {
  std::string name;
  ProfileReport report;
};

/// Returns a step of `operation` in `phase` with `metadata`.
ProfileStep step(std::uint32_t phase, std::string operation,
                 const std::vector<std::pair<std::string, std::string>>& metadata = {},
                 ProfileStepKind kind = ProfileStepKind::Compute, std::uint32_t epoch = 0) {
  ProfileStep s;
  s.phase = phase;
  s.epoch = epoch;
  s.operation = std::move(operation);
  s.kind = kind;
  s.kernel = kind == ProfileStepKind::Compute ? "kernel_" + s.operation : "";
  for (const auto& [name, value] : metadata) s.metadata.push_back({name, value});
  return s;
}

/// Returns `steps` run back to back on one tile from counter value `first`,
/// each lasting the matching entry of `lengths` after a gap of the matching
/// entry of `gaps` (none when shorter).
TileProfile run(std::uint32_t physical, std::uint32_t first, const std::vector<ProfileStep>& steps,
                const std::vector<std::uint32_t>& lengths, const std::vector<std::uint32_t>& gaps = {}) {
  TileProfile tile{physical, {}};
  std::uint32_t at = first;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i < gaps.size()) at += gaps[i];
    const std::uint32_t end = at + lengths[i % lengths.size()];
    tile.samples.push_back(CycleSample{steps[i], at, end});
    at = end;
  }
  return tile;
}

/// A list of `count` entries named "m0", "m1", ..., each value "v" and a
/// number; the entry `changed` has a value of its own.
std::vector<std::pair<std::string, std::string>> long_list(std::size_t count, std::size_t changed) {
  std::vector<std::pair<std::string, std::string>> list;
  for (std::size_t k = 0; k < count; ++k) {
    list.emplace_back("m" + std::to_string(k), k == changed ? "changed" : "v" + std::to_string(k));
  }
  return list;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  {
    // Seventy distinct descriptions on one tile: records 0, 32 and 64 are
    // whole; between them the phase, the operation and some values change,
    // and once the names of the list.
    std::vector<ProfileStep> steps;
    for (std::uint32_t k = 0; k < 70; ++k) {
      std::vector<std::pair<std::string, std::string>> metadata = {{"layer", std::to_string(k / 7)},
                                                                   {"index", std::to_string(k)}};
      if (k == 40) metadata = {{"other", "name"}};
      steps.push_back(step(k / 3, "op" + std::to_string(k % 4), metadata,
                           k % 5 == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute, k % 2));
    }
    all.push_back({"whole-every-32", ProfileReport{1'000'000, {run(3, 100, steps, {10, 20, 30})}}});
  }
  {
    // Tiles of 5, 20 and 7 samples, so that blocks of 16 cross tiles; a gap
    // of 100,000 cycles inside a block spreads it past 16 bits of rise.
    std::vector<ProfileStep> steps;
    for (std::uint32_t k = 0; k < 20; ++k) steps.push_back(step(k, "op" + std::to_string(k % 3)));
    auto first = std::vector(steps.begin(), steps.begin() + 5);
    auto third = std::vector(steps.begin() + 3, steps.begin() + 10);
    std::vector<std::uint32_t> gaps(20, 2);
    gaps[9] = 100'000;
    all.push_back({"rising-blocks", ProfileReport{500'000'000,
                                                  {run(0, 1000, first, {7}), run(1, 1200, steps, {11, 3}, gaps),
                                                   run(2, 900, third, {5})}}});
  }
  {
    // Samples of 100,000 cycles (past 16 bits); two of three billion cycles
    // in one phase, whose sum passes 32 bits and whose starts pass 2^32 as
    // the counter wraps.
    const std::vector<ProfileStep> steps = {step(0, "short"), step(1, "long"), step(1, "long2"), step(2, "after")};
    all.push_back({"past-16-and-32-bits",
                   ProfileReport{1'000'000'000, {run(5, 4'000'000'000U, steps, {100'000, 3'000'000'000U, 3'000'000'000U, 9}),
                                                 run(6, 4'000'000'000U, {step(0, "short"), step(2, "after")}, {70'000})}}});
  }
  {
    // A tile without samples between two with, and one at the end.
    const std::vector<ProfileStep> steps = {step(0, "a"), step(1, "b"), step(2, "c")};
    all.push_back({"empty-tiles", ProfileReport{1'000'000, {run(0, 10, steps, {4}), TileProfile{5, {}},
                                                            run(9, 12, steps, {6}), TileProfile{11, {}}}}});
    all.push_back({"no-samples", ProfileReport{1'000'000, {TileProfile{0, {}}, TileProfile{1, {}}}}});
  }
  {
    // Lists of 60 entries (past the flagged limit) that differ in one value;
    // lists of 40 whose 36th value changes (a changed set past 32 bits); and
    // lists of exactly the limit whose last value changes.
    std::vector<ProfileStep> steps;
    for (const std::size_t changed : {0UL, 59UL, 12UL}) steps.push_back(step(0, "sixty", long_list(60, changed)));
    for (const std::size_t changed : {0UL, 35UL}) steps.push_back(step(1, "forty", long_list(40, changed)));
    for (const std::size_t changed : {0UL, 47UL}) steps.push_back(step(2, "limit", long_list(48, changed)));
    all.push_back({"long-lists", ProfileReport{1'000'000, {run(0, 0, steps, {3})}}});
  }
  {
    // The same step on four tiles, its descriptions alike but for the value
    // of "row": one label with four variants.
    std::vector<TileProfile> tiles;
    for (std::uint32_t t = 0; t < 4; ++t) {
      const std::vector<ProfileStep> steps = {step(0, "gemm", {{"layer", "1"}, {"row", std::to_string(t % 3)}}),
                                              step(1, "sync", {}, ProfileStepKind::Synchronization, 1)};
      tiles.push_back(run(t * 2, 50 + t, steps, {8 + t, 2}));
    }
    all.push_back({"metadata-values-only", ProfileReport{1'000'000, std::move(tiles)}});
  }
  return all;
}

/// Returns what the page of `data` must decode to, as JSON.
nlohmann::json expected(const kivo_report::TimelineData& data) {
  nlohmann::json descriptions = nlohmann::json::array();
  for (const auto& d : data.descriptions) {
    nlohmann::json metadata = nlohmann::json::array();
    for (const auto& entry : (*data.metadata_lists)[d.metadata]) metadata.push_back({entry.name, entry.value});
    descriptions.push_back({d.phase, d.epoch, static_cast<unsigned>(d.kind), d.operation, d.kernel, metadata});
  }
  std::vector<std::int64_t> slowest;
  for (const std::uint32_t row : data.phase_slowest) slowest.push_back(row < data.tiles.size() ? std::int64_t{row} : -1);
  return {{"tiles", data.tiles},           {"phases", data.phases},       {"phaseCycles", data.phase_cycles},
          {"median", data.phase_median},   {"slowestRow", slowest},       {"phaseBegin", data.phase_begin},
          {"phaseEnd", data.phase_end},    {"tileFirst", data.tile_first}, {"starts", data.starts},
          {"cycles", data.cycles},         {"steps", data.steps},         {"descriptions", descriptions}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kivo_timeline_page_cases DIRECTORY\n", stderr);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  const std::vector<Case> all = cases();
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    const auto columns = kivo_records::report_columns(c.report);
    const auto data = kivo_report::timeline_data(columns);
    const auto written = kivo_report::write_timeline_page(directory / (c.name + ".html"), columns, {c.name, "", ""});
    if (!data || !written) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(),
                   (!data ? data.error() : written.error()).message.c_str());
      return 1;
    }
    std::ofstream(directory / (c.name + ".json")) << expected(*data).dump();

    const auto next = kivo_records::report_columns(all[(k + 1) % all.size()].report);
    const auto before = kivo_report::timeline_data(columns, kivo_report::StepMetadata::left_out);
    const auto after = kivo_report::timeline_data(next, kivo_report::StepMetadata::left_out);
    const auto comparison = kivo_report::compare_reports(columns, next);
    if (!comparison) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), comparison.error().message.c_str());
      return 1;
    }
    const auto compared = kivo_report::write_compare_page(directory / (c.name + ".compare.html"), columns, next,
                                                          *comparison, {c.name, "a", "b"});
    if (!before || !after || !compared) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(),
                   (!before ? before.error() : !after ? after.error() : compared.error()).message.c_str());
      return 1;
    }
    std::ofstream(directory / (c.name + ".compare.json")) << nlohmann::json::array({expected(*before), expected(*after)}).dump();
    std::printf("%s\n", c.name.c_str());
  }
  return 0;
}

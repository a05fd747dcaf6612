#include "kivo_report/timeline_page.hpp"
#include "support/profile_samples.hpp"
#include "support/scratch.hpp"

#include <doctest/doctest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_report::detail {
// The timeline page's frame, as the build compiled it in.
extern const std::string_view TIMELINE_FRAME;
}  // namespace kivo_report::detail

using kivo_package::ProfileReport;
using kivo_package::ProfileStepKind;
using kivo_package::TileProfile;
using kivo_testing::profile_sample;

namespace {

/// The samples of one tile back to back from `first`, each `length` cycles,
/// one per phase from 0.
TileProfile back_to_back(std::uint32_t physical, std::uint32_t first, std::vector<std::uint32_t> lengths) {
  TileProfile tile{physical, {}};
  std::uint32_t at = first;
  for (std::uint32_t phase = 0; phase < lengths.size(); ++phase) {
    tile.samples.push_back(profile_sample(phase, "step " + std::to_string(phase), at, at + lengths[phase]));
    at += lengths[phase];
  }
  return tile;
}

}  // namespace

TEST_CASE("timeline data: each tile's cycles per phase, summed over its samples in the phase") {
  ProfileReport report{1'000'000, {}};
  // Tile 4 runs two samples in phase 1 (as at step granularity) and none in
  // phase 2; tile 9 has a phase 5 that tile 4 lacks.
  report.tiles.push_back(TileProfile{4,
                                     {profile_sample(1, "gemm", 100, 130), profile_sample(1, "gemm", 130, 150),
                                      profile_sample(3, "add", 150, 160, ProfileStepKind::Exchange)}});
  report.tiles.push_back(TileProfile{9, {profile_sample(2, "idle", 100, 107, ProfileStepKind::Idle),
                                         profile_sample(5, "gemm", 107, 120)}});
  const auto columns = kivo_records::report_columns(report);
  const auto data = kivo_report::timeline_data(columns);
  REQUIRE(data);
  CHECK(data->tiles == std::vector<std::uint32_t>{4, 9});
  CHECK(data->phases == std::vector<std::uint32_t>{1, 2, 3, 5});
  // Rows are tiles, columns the phases above; no sample gives 0.
  CHECK(data->phase_cycles == std::vector<std::uint64_t>{50, 0, 10, 0, 0, 7, 0, 13});
  CHECK(data->tile_first == std::vector<std::uint64_t>{0, 3, 5});
  CHECK(data->phase_begin == std::vector<std::uint64_t>{0, 0, 50, 7});
  CHECK(data->phase_end == std::vector<std::uint64_t>{50, 7, 60, 20});
}

TEST_CASE("timeline data: each phase's median tile counts only tiles with cycles in it; its slowest is the first of equals") {
  // Phase 0: 5, 9, 9 and a tile without the phase; phase 1: 4, 3, 2, 1;
  // phase 2 has only samples of no cycles.
  const ProfileReport report{1,
                             {back_to_back(0, 0, {5, 4, 0}), back_to_back(1, 0, {9, 3, 0}),
                              back_to_back(2, 0, {9, 2, 0}), TileProfile{3, {profile_sample(1, "step 1", 0, 1)}}}};
  const auto columns = kivo_records::report_columns(report);
  const auto data = kivo_report::timeline_data(columns);
  REQUIRE(data);
  REQUIRE(data->phases == std::vector<std::uint32_t>{0, 1, 2});
  // The lower median: 9 of (5, 9, 9), 2 of (1, 2, 3, 4).
  CHECK(data->phase_median == std::vector<std::uint64_t>{9, 2, 0});
  // Rows, not physical tiles; the row count where no tile has cycles.
  CHECK(data->phase_slowest == std::vector<std::uint32_t>{1, 0, 4});
}

TEST_CASE("timeline data: starts are unwrapped on each tile and counted from the card's earliest first start") {
  struct Case {
    const char* name;
    std::vector<TileProfile> tiles;
    std::vector<std::uint64_t> starts;
  };
  constexpr std::uint32_t NEAR_WRAP = 0xFFFF'FFF0U;
  const std::vector<Case> cases = {
      {"one tile, no wrap", {back_to_back(0, 1000, {5, 7, 9})}, {0, 5, 12}},
      // The counter wraps inside the second sample: the third start is one turn on.
      {"a wrap within a tile", {back_to_back(0, NEAR_WRAP, {10, 20, 5})}, {0, 10, 30}},
      // Tile 1 begins after the wrap, tile 0 before it: tile 0 is the origin.
      {"tiles on both sides of a wrap",
       {back_to_back(1, 0x10, {4}), back_to_back(0, NEAR_WRAP, {4})},
       {0x20, 0}},
      // A sample that starts below the previous start is one more turn.
      {"a start below the previous one",
       {TileProfile{0, {profile_sample(0, "a", 500, 600), profile_sample(1, "b", 400, 450)}}},
       {0, (std::uint64_t{1} << 32U) - 100}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const auto columns = kivo_records::report_columns(ProfileReport{1, c.tiles});
    const auto data = kivo_report::timeline_data(columns);
    REQUIRE(data);
    CHECK(data->starts == c.starts);
  }
}

TEST_CASE("timeline data: identical step descriptions on different tiles are stored once") {
  ProfileReport report{1, {back_to_back(0, 0, {3, 4}), back_to_back(1, 0, {5, 6})}};
  // A third tile's phase 1 step differs only in a metadata value.
  TileProfile third = back_to_back(2, 0, {1, 1});
  third.samples[1].step.metadata[0].value = "4";
  // Local indexes differ between tiles but describe no step.
  third.samples[0].step.local_index = 17;
  report.tiles.push_back(third);
  const auto columns = kivo_records::report_columns(report);
  const auto data = kivo_report::timeline_data(columns);
  REQUIRE(data);
  REQUIRE(data->descriptions.size() == 3);
  // The description of phase 0 has three samples and comes first.
  CHECK(data->steps == std::vector<std::uint32_t>{0, 1, 0, 1, 0, 2});
  CHECK(data->metadata_lists->size() == 2);
  CHECK(data->cycles == std::vector<std::uint32_t>{3, 4, 5, 6, 1, 1});
  const auto& texts = data->texts;
  const auto& description = data->descriptions[2];
  CHECK(texts[description.operation] == "step 1");
  CHECK(texts[description.kernel] == "add_f16");
  CHECK(description.phase == 1);
  CHECK(description.kind == ProfileStepKind::Compute);
  const auto list = (*data->metadata_lists)[description.metadata];
  REQUIRE(list.size() == 1);
  CHECK(texts[list[0].name] == "layer");
  CHECK(texts[list[0].value] == "4");
}

TEST_CASE("the timeline page counts the runs of descriptions that differ only in their metadata") {
  kivo_testing::ScratchFolder folder;
  // Phase 1 on the third tile differs from the others only in a metadata
  // value: three descriptions, two runs.
  ProfileReport report{1, {back_to_back(0, 0, {3, 4}), back_to_back(1, 0, {5, 6}), back_to_back(2, 0, {1, 1})}};
  report.tiles[2].samples[1].step.metadata[0].value = "4";
  const auto path = folder.path("timeline.html");
  REQUIRE(kivo_report::write_timeline_page(path, kivo_records::report_columns(report), {"t", "", ""}));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  CHECK(text.str().find(R"("descriptions":3,"labels":2,)") != std::string::npos);
}

TEST_CASE("the timeline page's step table gives each row its kernel last, and a kernel table follows it") {
  kivo_testing::ScratchFolder folder;
  // Tile 2 runs add_f16 for 3 cycles in phase 0 and 4 in phase 1, tile 6 an
  // exchange in phase 1 for 5 cycles.
  const ProfileReport report{1, {back_to_back(2, 0, {3, 4}),
                                 TileProfile{6, {profile_sample(1, "exchange 7", 0, 5, ProfileStepKind::Exchange)}}}};
  const auto path = folder.path("timeline.html");
  REQUIRE(kivo_report::write_timeline_page(path, kivo_records::report_columns(report), {"t", "", ""}));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  CHECK(page.find(R"("stats":[[1,0,0,"exchange 7",0,1,1,5,5,5,5,[6,5],""],[1,0,1,"step 1",0,1,1,4,4,4,4,[2,4],"add_f16"],)"
                  R"([0,0,1,"step 0",0,1,1,3,3,3,3,[2,3],"add_f16"]],)") != std::string::npos);
  // Each kernel row ends with how many samples tie at its slowest (one
  // each), then the name its steps share: the one exchange's own name.
  CHECK(page.find(R"("kernels":[[1,"add_f16",2,1,7,3,3,4,2,1,0,4,1,"add_f16"],)"
                  R"([0,"exchange *",1,1,5,5,5,5,6,1,0,5,1,"exchange 7"]],)") != std::string::npos);
}

TEST_CASE("timeline data: edge cases") {
  SUBCASE("a clock of 0 cannot be turned into time") {
    const auto columns = kivo_records::report_columns(ProfileReport{0, {back_to_back(0, 0, {1})}});
    const auto data = kivo_report::timeline_data(columns);
    REQUIRE_FALSE(data);
    CHECK(data.error().message == "clock_hz is 0: the report cannot be turned into time");
  }
  SUBCASE("tiles without samples keep their rows") {
    const auto columns = kivo_records::report_columns(ProfileReport{1, {TileProfile{3, {}}, back_to_back(5, 0, {2})}});
    const auto data = kivo_report::timeline_data(columns);
    REQUIRE(data);
    CHECK(data->tiles == std::vector<std::uint32_t>{3, 5});
    CHECK(data->tile_first == std::vector<std::uint64_t>{0, 0, 1});
    CHECK(data->phase_cycles == std::vector<std::uint64_t>{0, 2});
  }
  SUBCASE("an end below its start counts modulo 2^32") {
    const auto columns = kivo_records::report_columns(ProfileReport{1, {TileProfile{0, {profile_sample(0, "a", 0xFFFFFFFEU, 3)}}}});
    const auto data = kivo_report::timeline_data(columns);
    REQUIRE(data);
    CHECK(data->cycles == std::vector<std::uint32_t>{5});
  }
}

TEST_CASE("the timeline page is one file holding its data, links and title escaped") {
  kivo_testing::ScratchFolder folder;
  const auto path = folder.path("timeline.html");
  const ProfileReport report{1'850'000'000, {back_to_back(0, 0, {3, 4}), back_to_back(1, 0, {5, 6})}};
  const auto written = kivo_report::write_timeline_page(path, kivo_records::report_columns(report),
                                                        {"<run & more>", "map.html", "compare.html"});
  REQUIRE(written);
  CHECK(written->tiles == 2);
  CHECK(written->samples == 4);
  CHECK(written->descriptions == 2);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  CHECK(written->bytes == page.size());
  CHECK(page.find("<title>&lt;run &amp; more&gt;</title>") != std::string::npos);
  CHECK(page.find(R"("mapPage":"map.html")") != std::string::npos);
  CHECK(page.find(R"("comparePage":"compare.html")") != std::string::npos);
  CHECK(page.find(R"("clockHz":1850000000,"samples":4,"descriptions":2,"labels":2,)") != std::string::npos);
  // Nothing is fetched: no address of another file or host.
  CHECK(page.find("http") == std::string::npos);
  CHECK(page.find("src=") == std::string::npos);
  // Every mark of the frame is filled in. The marks are read from the frame
  // the build compiled in, so that none is left unchecked; the four the page
  // writer fills must be among them, or the reading found nothing to check.
  const std::string_view frame = kivo_report::detail::TIMELINE_FRAME;
  const std::regex mark_pattern("@[A-Z_]+@");
  std::set<std::string> marks;
  for (auto it = std::cregex_iterator(frame.data(), frame.data() + frame.size(), mark_pattern);
       it != std::cregex_iterator(); ++it) {
    marks.insert(it->str());
  }
  for (const char* mark : {"@TITLE@", "@DATA@", "@SCRIPT@", "@PIECES@"}) {
    CAPTURE(mark);
    CHECK(marks.count(mark) == 1);
  }
  for (const std::string& mark : marks) {
    CAPTURE(mark);
    CHECK(page.find(mark) == std::string::npos);
  }
}

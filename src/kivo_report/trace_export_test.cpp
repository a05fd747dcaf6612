/*
 * Checks the trace writer by writing real files and reading them back, mostly as parsed JSON and
 * as raw text where spelling matters. Reports are built by hand from samples with chosen 32-bit
 * counter values, turned into columns and passed to write_trace, and the complete events are then
 * compared with times worked out from those values. Events are addressed by position, so the cases
 * also rely on the writer keeping tile and sample order. Selection counts and tile lists are
 * checked directly, without a file.
 */
#include "kivo_report/trace_export.hpp"
#include "support/profile_samples.hpp"
#include "support/scratch.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using kivo_package::ProfileReport;
using kivo_package::TileProfile;
using kivo_testing::profile_sample;

// Physical tile 2 (logical 1) counts across the 32-bit wrap with shared
// boundary timestamps; physical tile 64 starts 1000 cycles later, after the
// counter has wrapped, so its first start is the smallest number on the card.
ProfileReport wrapping_report(std::uint64_t clock_hz) {
  // Tile 2 lasts 0xF0, 0x20 and 0x100 cycles, that is 240, 32 and 256. For tile 64, 0xFFFFFF00 +
  // 1000 wraps to 744 and the sample ends at 1024, so it lasts 280 cycles. A writer that took the
  // smallest raw start as the origin would begin with tile 64.
  return ProfileReport{
      clock_hz,
      {TileProfile{2,
                   {profile_sample(0, "first", 0xFFFFFF00U, 0xFFFFFFF0U),
                    profile_sample(1, "across", 0xFFFFFFF0U, 0x10U),
                    profile_sample(2, "after \"wrap\"", 0x10U, 0x110U)}},
       TileProfile{64, {profile_sample(1, "late", 0xFFFFFF00U + 1000U, 0x400U)}}}};
}

// `scratch` must stay declared before `path`: members are initialized in declaration order, and
// `path` is made from the folder.
struct TraceFile {
  kivo_testing::ScratchFolder scratch;
  std::filesystem::path path = scratch.path("trace.json");

  // Malformed JSON makes parse throw, which fails the calling test case, so reading a file back
  // also checks its syntax.
  nlohmann::json read() const {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
  }
};

// Drops the events that describe processes and threads and keeps file order, so an index into the
// result is the position of a sample in the report.
std::vector<nlohmann::json> complete_events(const nlohmann::json& trace) {
  std::vector<nlohmann::json> events;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] == "X") events.push_back(event);
  }
  return events;
}

}  // namespace

TEST_CASE("a trace unwraps each tile's counter and takes durations modulo 2^32") {
  const TraceFile file;
  // 1 GHz: one cycle is one nanosecond, 0.001 microseconds.
  const auto written = kivo_report::write_trace(file.path, kivo_records::report_columns(wrapping_report(1'000'000'000)), {});
  REQUIRE_MESSAGE(written, written.error().message);
  // The returned count covers samples only; the naming events in the same array are not part of
  // it.
  CHECK(*written == 4);
  const auto trace = file.read();
  CHECK(trace["displayTimeUnit"] == "ns");
  const auto events = complete_events(trace);
  REQUIRE(events.size() == 4);

  // The earliest start on the card, 0xFFFFFF00, becomes time zero; 240 cycles at 1 ns are 0.24
  // microseconds.
  CHECK(events[0]["ts"].get<double>() == 0.0);
  CHECK(events[0]["dur"].get<double>() == doctest::Approx(0.24));
  // The step across the wrap lasts 0x20 cycles and the next one begins
  // exactly where it ends, one turn of the counter on.
  CHECK(events[1]["ts"].get<double>() == doctest::Approx(0.24));
  CHECK(events[1]["dur"].get<double>() == doctest::Approx(0.032));
  CHECK(events[2]["ts"].get<double>() == doctest::Approx(0.272));
  CHECK(events[1]["ts"].get<double>() + events[1]["dur"].get<double>() == doctest::Approx(events[2]["ts"].get<double>()));
  CHECK(events[2]["name"] == "after \"wrap\"");
  CHECK(events[2]["cat"] == "Compute");
  // Metadata values stay strings while phase and epoch are numbers, so "3" and 3 would not compare
  // equal here.
  CHECK(events[2]["args"] == nlohmann::json{{"layer", "3"}, {"phase", 2}, {"epoch", 0}, {"kernel", "add_f16"}});
  // The later tile's timeline starts 1000 cycles after the card's origin.
  CHECK(events[3]["tid"] == 64);
  CHECK(events[3]["ts"].get<double>() == doctest::Approx(1.0));
  // 1024 - 744 = 280 cycles.
  CHECK(events[3]["dur"].get<double>() == doctest::Approx(0.28));
}

TEST_CASE("a trace names and orders one track per physical tile") {
  const TraceFile file;
  REQUIRE(kivo_report::write_trace(file.path, kivo_records::report_columns(wrapping_report(1'850'000'000)), {}));
  std::map<std::string, std::string> names;
  std::map<int, int> sort_index;
  const auto trace = file.read();
  for (const auto& event : trace["traceEvents"]) {
    // The thread number is dumped to text to serve as a map key. A missing track leaves an empty
    // name, which fails the checks below.
    if (event["name"] == "thread_name") names[event["tid"].dump()] = event["args"]["name"];
    if (event["name"] == "thread_sort_index") sort_index[event["tid"]] = event["args"]["sort_index"];
  }
  CHECK(names["2"] == "tile 2 (logical 1)");
  CHECK(names["64"] == "tile 64 (logical 2)");
  // Comparing the whole map also catches a track too many, not just a wrong index.
  CHECK(sort_index == std::map<int, int>{{2, 2}, {64, 64}});
}

TEST_CASE("at any clock, a step's start plus its duration is exactly the next step's start") {
  // At none of these clocks is one cycle an exact double in microseconds, so starts and durations
  // rounded independently of each other could miss the next start by a last digit.
  for (const std::uint64_t clock_hz : {1'850'000'000ULL, 1'000'000'007ULL, 1'000'003ULL, 999'999'999'999ULL}) {
    CAPTURE(clock_hz);
    ProfileReport report{clock_hz, {TileProfile{0, {}}}};
    // Starts 65536 cycles before the wrap. The first four steps take 47518 cycles and the fifth
    // 31677, so the counter wraps inside the fifth step.
    std::uint32_t cycle = 0xFFFF0000U;
    for (std::uint32_t step = 0; step < 200; ++step) {
      // Step lengths grow from 1 cycle to 1 + 199 * 7919 = 1575882, far below one turn, so no step
      // is ambiguous modulo 2^32.
      const std::uint32_t next = cycle + 1 + step * 7919U;
      report.tiles[0].samples.push_back(profile_sample(step, "s", cycle, next));
      cycle = next;
    }
    const TraceFile file;
    REQUIRE(kivo_report::write_trace(file.path, kivo_records::report_columns(report), {}));
    const auto events = complete_events(file.read());
    REQUIRE(events.size() == 200);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      CAPTURE(i);
      // Compared as the doubles a viewer reads, without tolerance.
      CHECK(events[i]["ts"].get<double>() + events[i]["dur"].get<double>() == events[i + 1]["ts"].get<double>());
      // At the fastest clock the first step lasts about 10^-6 microseconds and must not be rounded
      // away to zero.
      CHECK(events[i]["dur"].get<double>() > 0);
    }
  }
}

TEST_CASE("times are the shortest text of their double, plain from 1e-4 to below 1e16, with an exponent outside") {
  // At 1 Hz a cycle is 10^6 microseconds and three turns of the counter pass
  // 10^16; at 1 THz a cycle is one step of the timeline, just under 10^-6.
  for (const std::uint64_t clock_hz : {1ULL, 7ULL, 1'850'000'000ULL, 1'000'000'000'000ULL}) {
    CAPTURE(clock_hz);
    ProfileReport report{clock_hz, {TileProfile{0, {}}}};
    std::uint32_t cycle = 0;
    for (std::uint32_t step = 0; step < 400; ++step) {
      // Lengths from 1 cycle up, short and long, and every 100th step far
      // enough to wrap.
      const std::uint32_t length = step % 2 == 1 ? 1 + step : 1 + step * step * 977U;
      // Going back by 1000 is a step of 2^32 - 1000 cycles, the longest kind here. It still stays
      // below a full turn, which a 32-bit difference could not show.
      const std::uint32_t next = step % 100 == 99 ? cycle - 1000U : cycle + length;
      report.tiles[0].samples.push_back(profile_sample(step, "s", cycle, next));
      cycle = next;
    }
    const TraceFile file;
    REQUIRE(kivo_report::write_trace(file.path, kivo_records::report_columns(report), {}));
    std::ifstream in(file.path);
    // Read as raw text because parsing would turn the numbers into doubles and lose how they were
    // spelled.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t checked = 0;
    for (const std::string_view key : {"\"ts\":", "\"dur\":"}) {
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        // Takes the value up to the next comma, so this relies on neither key being the last of
        // its object.
        const std::string written = text.substr(from, text.find(',', from) - from);
        // The reference form: the general format's shortest round trip.
        CHECK(written == fmt::format("{}", std::stod(written)));
        ++checked;
      }
    }
    // 400 steps with one start and one duration each; a smaller count would mean the search had
    // skipped some.
    CHECK(checked == 800);
  }
}

TEST_CASE("a report without a clock cannot become a trace") {
  const TraceFile file;
  const auto written = kivo_report::write_trace(file.path, kivo_records::report_columns(wrapping_report(0)), {});
  REQUIRE_FALSE(written);
  CHECK(written.error().message == "clock_hz is 0: the report cannot be turned into time");
  // A refused report must leave nothing at the target path.
  CHECK_FALSE(std::filesystem::exists(file.path));
}

TEST_CASE("selections keep the chosen tiles and phases") {
  const auto report = wrapping_report(1'000'000'000);
  const std::vector<kivo_report::TileSpan> tiles = {{0, 3}, {70, 70}};
  // The span 0-3 covers tile 2 with its three samples; 70 matches no tile of the report, which is
  // no error.
  CHECK(kivo_report::count_trace_events(kivo_records::report_columns(report), {tiles, std::nullopt}) == 3);
  // The range is half-open, so {1, 2} keeps phase 1 alone: "across" on tile 2 and "late" on tile
  // 64.
  CHECK(kivo_report::count_trace_events(kivo_records::report_columns(report), {std::nullopt, std::pair{1U, 2U}}) == 2);
  CHECK(kivo_report::count_trace_events(kivo_records::report_columns(report), {}) == 4);
  // Four events on two tracks are within both limits, so every tile is listed.
  CHECK(kivo_report::fitting_tile_list(kivo_records::report_columns(report)) == "2,64");

  const TraceFile file;
  REQUIRE(kivo_report::write_trace(file.path, kivo_records::report_columns(report), {std::vector<kivo_report::TileSpan>{{64, 64}}, std::nullopt}));
  const auto events = complete_events(file.read());
  REQUIRE(events.size() == 1);
  CHECK(events[0]["name"] == "late");
}

TEST_CASE("metadata that names a field of the step or repeats a name keeps each entry under a key of its own") {
  struct Case {
    std::vector<kivo_package::ProfileMetadata> metadata;
    /// The event's args, in their order, as they should read.
    nlohmann::ordered_json args;
  };
  // The step's own phase, epoch and kernel keep their plain keys and come last, so metadata of the
  // same name is numbered from 2. Entries are named in order: in the last case "epoch" takes
  // "epoch (2)" first, and the entry really called that becomes "epoch (2) (2)".
  const Case cases[] = {
      {{{"phase", "early"}, {"layer", "3"}, {"layer", "4"}},
       {{"phase (2)", "early"}, {"layer", "3"}, {"layer (2)", "4"}, {"phase", 5}, {"epoch", 0}, {"kernel", "add_f16"}}},
      // A name that is already a numbered key takes its place; a repeat
      // takes the next free number.
      {{{"layer (2)", "a"}, {"layer", "b"}, {"layer", "c"}, {"kernel", "k"}, {"kernel", "k2"}},
       {{"layer (2)", "a"},
        {"layer", "b"},
        {"layer (3)", "c"},
        {"kernel (2)", "k"},
        {"kernel (3)", "k2"},
        {"phase", 5},
        {"epoch", 0},
        {"kernel", "add_f16"}}},
      {{{"epoch", "e"}, {"epoch (2)", "f"}, {"tag", "t"}},
       {{"epoch (2)", "e"}, {"epoch (2) (2)", "f"}, {"tag", "t"}, {"phase", 5}, {"epoch", 0}, {"kernel", "add_f16"}}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.args.dump());
    auto sample = profile_sample(5, "step", 100, 200);
    sample.step.metadata = c.metadata;
    // A second step whose metadata clashes with nothing keeps its names.
    auto plain = profile_sample(6, "plain", 200, 300);
    const ProfileReport report{1'000'000'000, {TileProfile{0, {sample, plain}}}};
    const TraceFile file;
    REQUIRE(kivo_report::write_trace(file.path, kivo_records::report_columns(report), {}));
    std::ifstream in(file.path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Every object of the file, read key by key: none names a key twice.
    std::vector<std::set<std::string>> open;
    std::vector<std::string> repeated;
    // The callback sees keys as they are read. The finished object holds a key once, so a repeated
    // one could no longer be found there. `open` is a stack with one set of keys per object still
    // being read, which lets nested objects reuse a name.
    const auto trace = nlohmann::ordered_json::parse(
        text, [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
          if (event == nlohmann::ordered_json::parse_event_t::object_start) open.emplace_back();
          if (event == nlohmann::ordered_json::parse_event_t::object_end) open.pop_back();
          if (event == nlohmann::ordered_json::parse_event_t::key && !open.back().insert(parsed.get<std::string>()).second) {
            repeated.push_back(parsed.get<std::string>());
          }
          // Returning true keeps the value; false would drop it from the parsed trace.
          return true;
        });
    CHECK(repeated.empty());
    std::vector<nlohmann::ordered_json> events;
    for (const auto& event : trace["traceEvents"]) {
      if (event["ph"] == "X") events.push_back(event);
    }
    REQUIRE(events.size() == 2);
    // ordered_json compares objects in sequence, so this checks the order of the keys as well as
    // their values.
    CHECK(events[0]["args"] == c.args);
    CHECK(events[1]["args"] ==
          nlohmann::ordered_json{{"layer", "3"}, {"phase", 6}, {"epoch", 0}, {"kernel", "add_f16"}});
  }
}

TEST_CASE("tile lists join consecutive tiles into ranges") {
  // The input is unsorted and holds 1 twice. Two neighbours already form a range, 64-65, and the
  // missing 66 keeps 67 apart.
  CHECK(kivo_report::tile_list({67, 0, 1, 64, 2, 3, 65, 1}) == "0-3,64-65,67");
  CHECK(kivo_report::tile_list({5}) == "5");
  CHECK(kivo_report::tile_list({}).empty());
}

#include "kivo_cli/tour.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_cli/f143_commands.hpp"
#include "kivo_cli/profile_commands.hpp"
#include "kivo_cli/program_commands.hpp"
#include "kivo_io/files.hpp"
#include "kivo_report/trace_export.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_tool/f143_blocks.hpp"
#include "kivo_workload/example_weights.hpp"

namespace kivo_cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Prints `command` as a user would type it, runs `run` and, unless it
/// failed, how long it took.
template <class Run>
Outcome step(const std::string& command, Run&& run) {
  fmt::print("\n$ {}\n", command);
  const auto start = Clock::now();
  if (auto bad = run()) return bad;
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  fmt::print("(took {:.2f} s)\n", elapsed.count());
  return std::nullopt;
}

}  // namespace

Outcome TourCommand::run() const {
  std::error_code code;
  fs::create_directories(directory, code);
  if (code) return failed(kivo::Error{fmt::format("{}: cannot create: {}", directory, code.message())});
  const fs::path dir(directory);
  const auto in = [&](std::string_view name) { return (dir / name).string(); };

  fmt::print("kivo tour: the whole path of one compiled program, {} tiles and {} layers, into {}\n",
             parameters.tiles, parameters.layers, directory);

  const std::string program = in("program.cbor");
  if (auto bad = step(fmt::format("kivo example --tiles {} --layers {} --seed {} -o {} --host-result {} "
                                  "--granularity phase",
                                  parameters.tiles, parameters.layers, parameters.seed, program, in("host-result.bin")),
                      [&] {
                        return ExampleCommand{parameters, {program, ""}, in("host-result.bin"), "phase", settings}
                            .run();
                      })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo place {} -o {}", program, in("placement.json")),
                      [&] { return PlaceCommand{program, {in("placement.json"), ""}, settings}.run(); })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo templates {} -o {}", program, in("templates.cbor")),
                      [&] { return TemplatesCommand{program, {in("templates.cbor"), ""}, settings}.run(); })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo memory {} -o {}", program, in("memory.cbor")),
                      [&] { return MemoryCommand{program, {in("memory.cbor"), ""}}.run(); })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo memory map {} -o {} --timeline-page timeline.html", program, in("map.html")),
                      [&] { return MemoryMapCommand{program, in("map.html"), "timeline.html"}.run(); })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo profile layout {} --granularity phase -o {}", program, in("layout.cbor")), [&] {
        return ProfileLayoutCommand{program, "phase", {in("layout.cbor"), ""}, settings}.run();
      })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo profile decode {} {} --clock-hz 1850000000 -o {}", in("layout.cbor"),
                                  in("host-result.bin"), in("report.cbor")),
                      [&] {
                        return ProfileDecodeCommand{in("layout.cbor"), in("host-result.bin"), 1'850'000'000,
                                                    {in("report.cbor"), ""}}
                            .run();
                      })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo profile summary {} --top 10", in("report.cbor")),
                      [&] { return ProfileSummaryCommand{in("report.cbor"), 10}.run(); })) {
    return bad;
  }
  if (auto bad = step(fmt::format("kivo profile page {} -o {} --map-page map.html", in("report.cbor"),
                                  in("timeline.html")),
                      [&] { return ProfilePageCommand{in("report.cbor"), in("timeline.html"), "map.html"}.run(); })) {
    return bad;
  }

  {
    auto report = kivo_store::read_report_columns(in("report.cbor"));
    if (!report) return failed(report.error());
    // The whole card holds more events than viewers open: the tour keeps as
    // many leading tiles as fit.
    const bool whole_fits = kivo_report::count_trace_events(*report, {}) <= kivo_report::TRACE_EVENT_LIMIT &&
                            report->tiles.size() <= kivo_report::TRACE_TRACK_LIMIT;
    const auto fitting = whole_fits ? std::optional<std::string>("") : kivo_report::fitting_tile_list(*report);
    if (fitting) {
      const std::string selection = fitting->empty() ? "" : fmt::format(" --tiles {}", *fitting);
      if (auto bad = step(fmt::format("kivo profile trace {}{} -o {}", in("report.cbor"), selection, in("trace.json")),
                          [&] { return ProfileTraceCommand{in("report.cbor"), in("trace.json"), *fitting, ""}.run(); })) {
        return bad;
      }
    }
  }

  // Weights for the blocked-data commands.
  const auto weights = kivo_workload::example_weights(std::size_t{1} << 16U, parameters.seed);
  if (auto written = kivo_io::write_bytes(in("weights.f32"), kivo_tool::f32_bytes(weights)); !written) {
    return failed(written.error());
  }
  if (auto bad = step(fmt::format("kivo f143 encode {} --block 32 -o {}", in("weights.f32"), in("weights.f143")),
                      [&] { return F143Command{in("weights.f32"), 32, in("weights.f143")}.encode(); })) {
    return bad;
  }
  if (auto bad = step(
          fmt::format("kivo f143 decode {} --block 32 -o {}", in("weights.f143"), in("weights.decoded.f32")),
          [&] { return F143Command{in("weights.f143"), 32, in("weights.decoded.f32")}.decode(); })) {
    return bad;
  }

  fmt::print("\nEvery result is in {}: open timeline.html in a browser for the profile of every tile and\n"
             "map.html for the memory of every tile, trace.json in a trace viewer for a timeline of the\n"
             "leading tiles; the .json files are readable as they are.\n",
             directory);
  return std::nullopt;
}

void add_tour_command(CLI::App& app, Outcome& outcome) {
  auto tour = std::make_shared<TourCommand>();
  auto* tour_command = app.add_subcommand("tour", "Run every command on the whole-card example and keep the results");
  tour_command->add_option("-o,--output", tour->directory, "Directory for the results")->capture_default_str();
  add_example_parameters(*tour_command, tour->parameters);
  add_run_settings(*tour_command, tour->settings);
  tour_command->callback([tour, &outcome] { outcome = tour->run(); });
}

}  // namespace kivo_cli

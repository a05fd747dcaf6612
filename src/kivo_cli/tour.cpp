#include "kivo_cli/tour.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_cli/cli.hpp"
#include "kivo_io/files.hpp"
#include "kivo_report/trace_export.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_tool/f143_blocks.hpp"
#include "kivo_workload/example_weights.hpp"

namespace kivo_cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// `word` as a POSIX shell reads it back as one word: as it is when it holds
/// only characters no shell treats specially, otherwise in single quotes.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("_-./:=,+@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

/// Prints the command line `arguments` as a user would type it, runs that
/// very line through the command's own parser and, unless it failed, prints
/// how long it took.
Outcome step(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "kivo");
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += shell_word(argument);
  }
  fmt::print("\n$ {}\n", line);
  std::fflush(stdout);
  const auto start = Clock::now();
  if (auto bad = run_arguments(arguments)) return bad;
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  fmt::print("(took {:.2f} s)\n", elapsed.count());
  return std::nullopt;
}

/// The kernel the tour's second run slows and by how much, so that its
/// comparison with the first has a known change to show: the GEMM, which
/// the card waits for at most rendezvous.
constexpr std::string_view SLOWED_KERNEL = "gemm_f16_acc";
constexpr std::string_view SLOWDOWN = "1.25";

/// `arguments` followed by the tour's own --jobs and --quiet, for a command
/// that runs work per tile.
std::vector<std::string> with_run_settings(std::vector<std::string> arguments, const RunSettings& settings) {
  if (settings.jobs != 0) arguments.insert(arguments.end(), {"--jobs", std::to_string(settings.jobs)});
  if (settings.quiet) arguments.emplace_back("--quiet");
  return arguments;
}

/// `arguments` followed by the tour's own --quiet, for a command over a report.
std::vector<std::string> with_quiet(std::vector<std::string> arguments, const RunSettings& settings) {
  if (settings.quiet) arguments.emplace_back("--quiet");
  return arguments;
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
  const std::vector<std::vector<std::string>> commands = {
      with_run_settings({"example", "--tiles", std::to_string(parameters.tiles), "--layers",
                         std::to_string(parameters.layers), "--seed", std::to_string(parameters.seed), "-o", program,
                         "--host-result", in("host-result.bin"), "--granularity", "phase"},
                        settings),
      with_run_settings({"place", program, "-o", in("placement.json")}, settings),
      with_run_settings({"templates", program, "-o", in("templates.cbor")}, settings),
      with_run_settings({"memory", program, "-o", in("memory.cbor")}, settings),
      with_run_settings({"memory", "map", program, "-o", in("map.html"), "--timeline-page", "timeline.html"}, settings),
      with_run_settings({"profile", "layout", program, "--granularity", "phase", "-o", in("layout.cbor")}, settings),
      with_quiet({"profile", "decode", in("layout.cbor"), in("host-result.bin"), "--clock-hz", "1850000000", "-o",
                  in("report.cbor")},
                 settings),
      with_quiet({"profile", "summary", in("report.cbor"), "--top", "10"}, settings),
      // What each kernel and tile would gain 10 % faster, and the prediction
      // of the slower run that follows, which its compare then confirms.
      with_quiet({"profile", "what-if", in("report.cbor"), "--top", "5"}, settings),
      with_quiet({"profile", "what-if", in("report.cbor"), "--kernel", std::string(SLOWED_KERNEL), "--factor",
                  std::string(SLOWDOWN), "--top", "5", "-o", in("what-if.json")},
                 settings),
      // A second run of the same program, from its layout (neither the
      // program nor its layout made again), with one kernel slowed, and
      // what changed.
      with_run_settings({"run", in("layout.cbor"), "--host-result", in("slower-result.bin"), "--run-seed",
                         std::to_string(parameters.seed), "--slower-kernel", std::string(SLOWED_KERNEL), "--slowdown",
                         std::string(SLOWDOWN)},
                        settings),
      with_quiet({"profile", "decode", in("layout.cbor"), in("slower-result.bin"), "--clock-hz", "1850000000", "-o",
                  in("slower-report.cbor")},
                 settings),
      with_quiet({"profile", "compare", in("report.cbor"), in("slower-report.cbor"), "--top", "5", "-o",
                  in("compare.html")},
                 settings),
      with_quiet({"profile", "page", in("report.cbor"), "-o", in("timeline.html"), "--map-page", "map.html",
                  "--compare-page", "compare.html"},
                 settings),
  };
  for (const auto& command : commands) {
    if (auto bad = step(command)) return bad;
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
      std::vector<std::string> trace = {"profile", "trace", in("report.cbor")};
      if (!fitting->empty()) trace.insert(trace.end(), {"--tiles", *fitting});
      trace.insert(trace.end(), {"-o", in("trace.json")});
      if (auto bad = step(with_quiet(std::move(trace), settings))) return bad;
    }
  }

  // Weights for the blocked-data commands.
  const auto weights = kivo_workload::example_weights(std::size_t{1} << 16U, parameters.seed);
  if (auto written = kivo_io::write_bytes(in("weights.f32"), kivo_tool::f32_bytes(weights)); !written) {
    return failed(written.error());
  }
  if (auto bad = step({"f143", "encode", in("weights.f32"), "--block", "32", "-o", in("weights.f143")})) return bad;
  if (auto bad = step({"f143", "decode", in("weights.f143"), "--block", "32", "-o", in("weights.decoded.f32")})) {
    return bad;
  }

  fmt::print("\nEvery result is in {}: open timeline.html in a browser for the profile of every tile,\n"
             "compare.html for what changed when {} ran {} times slower, map.html for the memory of\n"
             "every tile, trace.json in a trace viewer for a timeline of the leading tiles; the .json\n"
             "files are readable as they are.\n",
             directory, SLOWED_KERNEL, SLOWDOWN);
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

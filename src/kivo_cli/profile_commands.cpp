/*
 * Runs the `profile` commands, which follow one chain of files: a program yields a layout, the
 * layout and the bytes a device wrote yield a report, and the remaining commands read reports to
 * print, draw, compare or replay them. Registration binds each command's options to a struct of
 * its own, and the callback of the chosen one stores what run() returns. Checks that need only the
 * command line come before any input is read, and checks against a report's contents follow its
 * reading. The first failure ends a command and is returned, not printed, so the caller decides on
 * message and exit status.
 */
#include "kivo_cli/profile_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_cli/selection.hpp"
#include "kivo_io/file_names.hpp"
#include "kivo_io/files.hpp"
#include "kivo_analysis/card_analysis.hpp"
#include "kivo_analysis/what_if.hpp"
#include "kivo_io/text.hpp"
#include "kivo_report/card_waiting.hpp"
#include "kivo_report/compare_page.hpp"
#include "kivo_report/profile_compare.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_report/timeline_page.hpp"
#include "kivo_report/trace_export.hpp"
#include "kivo_report/what_if_report.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/report_decoding.hpp"

namespace kivo_cli {
namespace {

/// Refuses a report whose clock is 0, which cannot be turned into time, naming
/// the report; checked before the output is opened, so that a failure of the
/// output itself is told in its own words.
Outcome check_clock(const kivo_records::ReportColumns& report, const std::string& report_path) {
  if (report.clock_hz != 0) return std::nullopt;
  return failed(kivo::Error{fmt::format("{}: clock_hz is 0: the report cannot be turned into time", report_path)});
}

}  // namespace

Outcome ProfileLayoutCommand::run() const {
  auto chosen = kivo_tool::parse_granularity(granularity);
  if (!chosen) return misused(chosen.error());
  // From here run_on_program sets the order: check the output, open the program, build the layout,
  // write it, print the summary. Both lambdas run inside this call, so capturing locals by
  // reference is sound.
  return run_on_program(
      program_path, settings, output, kivo_store::GraphPart::Whole,
      [&](const kivo_records::ProgramParts& program) {
        return kivo_tool::build_layout_columns(program, *chosen, run_options(settings, "profile layout"));
      },
      [](const kivo_records::ProgramParts&, const auto& layout) { return kivo_report::summarize_layout(layout); });
}

Outcome ProfileDecodeCommand::run() const {
  // A report at 0 Hz could not be turned into time by any command after it.
  if (clock_hz == 0) {
    return misused(kivo::Error{"--clock-hz: 0 Hz cannot turn cycles into time; give the device's clock in hertz"});
  }
  // Comes before the layout and the host result are read, so a bad output name is told without
  // waiting for either.
  if (auto bad = check_output(output)) return bad;
  auto layout = kivo_store::read_layout_columns(layout_path);
  if (!layout) return failed(layout.error());
  auto bytes = kivo_io::MappedFile::open(host_result_path);
  if (!bytes) return failed(bytes.error());
  // This view points into the mapping owned by `bytes`, which therefore has to stay in scope until
  // decoding is done.
  const std::string_view host_result = bytes->bytes();
  auto report = kivo_tool::decode_report_columns(
      *std::move(layout),
      std::span(reinterpret_cast<const std::uint8_t*>(host_result.data()), host_result.size()), clock_hz);
  // The decoder is given bytes and no name, so the file's path is added to its message here.
  if (!report) return failed(kivo::Error{fmt::format("{}: {}", host_result_path, report.error().message)});
  // Written before the summary is printed, so a failed write does not leave a summary on stdout
  // that looks like success.
  if (auto bad = write_output(output, *report)) return bad;
  fmt::print("{}", kivo_report::summarize_report(*report));
  return std::nullopt;
}

Outcome ProfileTraceCommand::run() const {
  // The texts of --tiles and --phases are parsed before the report is read, so a malformed
  // selection fails at once.
  auto selection = parse_selection(tiles, phases);
  if (!selection) return misused(selection.error());
  // A trace is JSON text; a name that says binary would mislead whoever
  // opens it. Other names (a pipe, a device) are taken as they are.
  if (kivo_io::has_extension(output, ".cbor")) {
    return misused(kivo::Error{fmt::format("{}: a trace is written as JSON: name it .json", output)});
  }
  if (auto bad = check_target(output)) return bad;
  auto report = kivo_store::read_report_columns(report_path);
  if (!report) return failed(report.error());
  if (auto bad = check_clock(*report, report_path)) return bad;
  // Whether the chosen tiles and phases fit can be told only with the report at hand. A mismatch
  // is still a usage error, exit status 2, because it is the command line that has to change.
  if (auto matched = check_selection(*report, *selection, tiles, phases); !matched) return misused(matched.error());
  const std::uint64_t events = kivo_report::count_trace_events(*report, *selection);
  // The limit applies when neither --tiles nor --phases is given. A selection made on purpose is
  // written whatever its size, even if it holds more events than the limit.
  if (!selection->tiles && !selection->phases && events > kivo_report::TRACE_EVENT_LIMIT) {
    // Viewers fail on traces this large; a file nobody can open helps no one.
    const auto fitting = kivo_report::fitting_tile_list(*report);
    return failed(kivo::Error{fmt::format(
        "{}: the whole trace would hold {} events, more than trace viewers open (about {}); choose a selection{}",
        report_path, events, kivo_report::TRACE_EVENT_LIMIT,
        fitting ? fmt::format(", for example --tiles {}", *fitting) : std::string(" with --tiles and --phases"))});
  }
  auto written = kivo_report::write_trace(output, *report, *selection);
  if (!written) return failed(written.error());
  // The wording looks at the tile selection alone: with only --phases given, it still says "all"
  // tiles, since none were left out by choice.
  fmt::print("trace             {} events of {} tiles to {}\n", *written, selection->tiles ? "the chosen" : "all",
             output);
  return std::nullopt;
}

Outcome ProfileCompareCommand::run() const {
  // The extension decides the form of the output: .html gives the page, .json the figures, and any
  // other name is refused below before a report is read.
  const bool page = kivo_io::has_extension(output, ".html");
  if (!output.empty()) {
    if (!page && !kivo_io::has_extension(output, ".json")) {
      return misused(kivo::Error{
          fmt::format("{}: a comparison is written as figures (.json) or as a page (.html): name it so", output)});
    }
    if (auto bad = check_target(output)) return bad;
  }
  auto before = kivo_store::read_report_columns(base_path);
  if (!before) return failed(before.error());
  auto after = kivo_store::read_report_columns(new_path);
  if (!after) return failed(after.error());
  // Only the page insists on nonzero clocks. The printed comparison and the JSON go ahead without
  // this check.
  if (page) {
    if (auto bad = check_clock(*before, base_path)) return bad;
    if (auto bad = check_clock(*after, new_path)) return bad;
  }
  auto compared = kivo_report::compare_reports(*before, *after);
  if (!compared) return failed(compared.error());
  const auto& comparison = *compared;
  // `top` shortens the printed tables only; the JSON below is made from the whole comparison. The
  // text is printed before the output is written, so it is still seen if that write fails.
  fmt::print("{}", kivo_report::summarize_comparison(comparison, top));
  if (page) {
    // Titles use bare file names, the newer run first: comparing x/a.json as BASE with y/b.json as
    // NEW gives "b.json against a.json".
    const auto name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
    const std::string title = fmt::format("{} against {}", name(new_path), name(base_path));
    auto written = kivo_report::write_compare_page(output, *before, *after, comparison,
                                                   {title, name(base_path), name(new_path)});
    if (!written) return failed(written.error());
    fmt::print("compare page      {} bytes: {}\n", *written, std::filesystem::absolute(output).string());
  } else if (!output.empty()) {
    const std::string json = kivo_report::comparison_json(comparison);
    // The writer takes bytes, so the text is viewed as such without a copy; `json` has to live
    // until the call returns.
    auto written = kivo_io::write_bytes(output, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!written) return failed(written.error());
  }
  return std::nullopt;
}

Outcome ProfileSummaryCommand::run() const {
  auto report = kivo_store::read_report_columns(report_path);
  if (!report) return failed(report.error());
  // The analyses and the step tables read the report alone: each on a
  // thread of its own.
  auto analysing = std::async(std::launch::async, [&report] { return kivo_analysis::analyse_card(*report); });
  const std::string steps = kivo_report::summarize_steps(*report, top);
  // Waits for the analysis and rethrows here anything it threw. Nothing has been printed yet, so a
  // failed analysis leaves stdout empty.
  const auto analysis = analysing.get();
  if (!analysis) return failed(kivo::Error{fmt::format("{}: {}", report_path, analysis.error().message)});
  fmt::print("{}{}\n{}", kivo_report::summarize_report(*report), kivo_report::summarize_waiting(*report, *analysis, top),
             steps);
  return std::nullopt;
}

Outcome ProfileWhatIfCommand::run() const {
  // Written as a negated range so that NaN is refused: each comparison with NaN is false, which
  // makes the whole condition true. Testing for "below or above" instead would let it through.
  if (!(factor >= kivo_analysis::LEAST_FACTOR && factor <= kivo_analysis::LARGEST_FACTOR)) {
    return misused(kivo::Error{fmt::format("--factor: {} is outside {} to {} (0.8 is 20 % faster, 1.25 a quarter slower)",
                                           factor, kivo_analysis::LEAST_FACTOR, kivo_analysis::LARGEST_FACTOR)});
  }
  if (!output.empty()) {
    if (!kivo_io::has_extension(output, ".json")) {
      return misused(kivo::Error{fmt::format("{}: the figures are written as JSON: name it .json", output)});
    }
    if (auto bad = check_target(output)) return bad;
  }
  auto report = kivo_store::read_report_columns(report_path);
  if (!report) return failed(report.error());
  // Each kernel and tile named must be in the report: a misspelt name would
  // otherwise predict no change at all.
  for (const auto& kernel : kernels) {
    // A step refers to its kernel through the report's text, so the name is looked up row by row
    // and compared whole; part of a name does not match.
    const bool runs = std::any_of(report->steps.begin(), report->steps.end(),
                                  [&](const auto& row) { return report->text(row.kernel) == kernel; });
    if (!runs) {
      return failed(kivo::Error{fmt::format("{}: no step runs kernel {}", report_path, kivo_io::quote_text(kernel))});
    }
  }
  // Tiles are matched by physical number, the one the user gives, and not by their position in the
  // report.
  for (const auto tile : tiles) {
    const bool present = std::any_of(report->tiles.begin(), report->tiles.end(),
                                     [&](const auto& t) { return t.physical_tile == tile; });
    if (!present) return failed(kivo::Error{fmt::format("{}: the report has no physical tile {}", report_path, tile)});
  }
  auto analysis = kivo_analysis::analyse_card(*report);
  if (!analysis) return failed(kivo::Error{fmt::format("{}: {}", report_path, analysis.error().message)});
  const kivo_analysis::Change change{kernels, tiles, factor};
  // Stays empty unless an output was asked for; each branch below fills it from the same result
  // that it prints.
  std::string json;
  // With neither a kernel nor a tile named there is no single change to predict, so every kernel
  // and tile is ranked at the given factor instead.
  if (change.names_nothing()) {
    const auto causal = kivo_analysis::causal_profile(analysis->replay, factor);
    fmt::print("{}", kivo_report::summarize_causal_profile(*analysis, causal, top));
    // Of the last two arguments one is null in each branch: here the ranking is passed, in the
    // other branch the prediction.
    if (!output.empty()) json = kivo_report::what_if_json(*analysis, change, nullptr, &causal);
  } else {
    const auto prediction = kivo_analysis::predict(analysis->replay, analysis->works, change);
    fmt::print("{}", kivo_report::summarize_prediction(*analysis, change, prediction, top));
    if (!output.empty()) json = kivo_report::what_if_json(*analysis, change, &prediction, nullptr);
  }
  // The figures are written after the text is printed, so a failed write still leaves the
  // prediction on stdout, with a failing exit status.
  if (!output.empty()) {
    auto written = kivo_io::write_bytes(output, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!written) return failed(written.error());
  }
  return std::nullopt;
}

Outcome ProfilePageCommand::run() const {
  if (auto bad = check_target(output)) return bad;
  auto report = kivo_store::read_report_columns(report_path);
  if (!report) return failed(report.error());
  // The page lays steps out over time, so a clock of 0 is refused before the page file is begun.
  if (auto bad = check_clock(*report, report_path)) return bad;
  const std::string title = fmt::format("timeline of {}", std::filesystem::path(report_path).filename().string());
  // The two link targets are passed on as typed; run() does not test that the pages they name
  // exist.
  auto written = kivo_report::write_timeline_page(output, *report, {title, map_page, compare_page});
  if (!written) return failed(written.error());
  fmt::print("timeline page     {} samples of {} tiles ({} distinct steps), {} bytes: {}\n", written->samples,
             written->tiles, written->descriptions, written->bytes, std::filesystem::absolute(output).string());
  return std::nullopt;
}

// Each command struct is held by a shared pointer that its callback copies, because the options
// write into it and the callback reads it after this function has returned. `outcome` is captured
// by reference and must outlive the parse.
void add_profile_commands(CLI::App& app, Outcome& outcome) {
  auto* profile_command = app.add_subcommand("profile", "Execution profiles: layouts before a run, reports after it");
  // Asks for exactly one subcommand, so a single callback writes `outcome` in one parse.
  profile_command->require_subcommand(1);

  auto layout = std::make_shared<ProfileLayoutCommand>();
  auto* layout_command = profile_command->add_subcommand("layout", "Describe every tile's profiled steps");
  layout_command->add_option("PROGRAM", layout->program_path, "Program file")->required();
  layout_command->add_option("-g,--granularity", layout->granularity, "graph, phase or step")
      ->required()
      ->check(CLI::IsMember({"graph", "phase", "step"}));
  add_output(*layout_command, layout->output, false);
  add_run_settings(*layout_command, layout->settings);
  // Shares the settings struct with the line above, so run() finds the thread count and the
  // expansion limit in one place.
  add_program_reading(*layout_command, layout->settings);
  layout_command->callback([layout, &outcome] { outcome = layout->run(); });

  auto decode = std::make_shared<ProfileDecodeCommand>();
  auto* decode_command = profile_command->add_subcommand("decode", "Decode a host result into a profile report");
  // Positionals are filled in the order they are added, so the layout has to be declared before
  // the host result.
  decode_command->add_option("LAYOUT", decode->layout_path, "Profile layout file")->required();
  decode_command->add_option("HOST_RESULT", decode->host_result_path, "Host result the device wrote")->required();
  // A frequency of 0 gets past the parser and is refused in run(), where the message can explain
  // why.
  decode_command->add_option("--clock-hz", decode->clock_hz, "Device clock frequency in hertz")->required();
  add_output(*decode_command, decode->output, false);
  add_quiet(*decode_command, decode->settings);
  decode_command->callback([decode, &outcome] { outcome = decode->run(); });

  auto trace = std::make_shared<ProfileTraceCommand>();
  auto* trace_command =
      profile_command->add_subcommand("trace", "Write a report as a timeline that trace viewers open (Trace Event Format)");
  trace_command->add_option("REPORT", trace->report_path, "Profile report file")->required();
  // Declared by hand rather than through add_output, since a trace has one encoding and --format
  // would have no meaning.
  trace_command->add_option("-o,--output", trace->output, "Trace file to write (JSON)")->required();
  // Tiles and phases are taken as plain text; parse_selection reads them in run(), which also
  // needs the original words for check_selection.
  trace_command->add_option("--tiles", trace->tiles, "Physical tiles to keep, e.g. 0-15,64");
  trace_command->add_option("--phases", trace->phases, "Phases to keep, START:END with END excluded");
  add_quiet(*trace_command, trace->settings);
  trace_command->callback([trace, &outcome] { outcome = trace->run(); });

  auto summary = std::make_shared<ProfileSummaryCommand>();
  auto* summary_command =
      profile_command->add_subcommand("summary", "Print the report's header, where the card waits and what limits the run "
                                                 "(critical path, delay costs, tiles by own work), each step's cycles "
                                                 "across tiles and each kernel's across phases");
  summary_command->add_option("REPORT", summary->report_path, "Profile report file")->required();
  // The range is inclusive, 1 to 1048576, so a table is never asked for with no rows.
  summary_command->add_option("--top", summary->top, "Rows to show of each table, those with the most cycles first")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U))
      ->capture_default_str();
  add_quiet(*summary_command, summary->settings);
  summary_command->callback([summary, &outcome] { outcome = summary->run(); });

  auto what_if = std::make_shared<ProfileWhatIfCommand>();
  auto* what_if_command = profile_command->add_subcommand(
      "what-if", "Predict what the run would gain if some work were faster or slower, by replaying its rendezvous");
  what_if_command->add_option("REPORT", what_if->report_path, "Profile report file")->required();
  what_if_command->add_option("--kernel", what_if->kernels, "A kernel whose calls change (repeatable)");
  what_if_command->add_option("--tile", what_if->tiles, "A physical tile whose every step changes (repeatable)");
  // Has no range check here: run() tests the bounds, NaN included, and its message gives examples
  // of what a factor means.
  what_if_command
      ->add_option("--factor", what_if->factor,
                   "Times its cycles the work takes, 0.1 to 100: 0.8 is 20 % faster (with nothing named, every kernel "
                   "and tile is ranked at this factor)")
      ->capture_default_str();
  what_if_command->add_option("-o,--output", what_if->output, "Also write the figures for scripts (.json)");
  what_if_command->add_option("--top", what_if->top, "Rows to show of each table")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U))
      ->capture_default_str();
  add_quiet(*what_if_command, what_if->settings);
  what_if_command->callback([what_if, &outcome] { outcome = what_if->run(); });

  auto compare = std::make_shared<ProfileCompareCommand>();
  auto* compare_command = profile_command->add_subcommand(
      "compare", "Print what changed from one profiled run to another: the run, its waiting, steps, tiles and phases");
  // BASE must be added before NEW, as the order of declaration decides which argument fills which
  // path. Swapping the two would turn every gain into a loss.
  compare_command->add_option("BASE", compare->base_path, "Profile report of the run before")->required();
  compare_command->add_option("NEW", compare->new_path, "Profile report of the run after")->required();
  compare_command->add_option("-o,--output", compare->output, "Also write every figure for scripts (.json) or the page of both runs (.html)");
  compare_command->add_option("--top", compare->top, "Rows to show of each table, the largest changes first")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U))
      ->capture_default_str();
  add_quiet(*compare_command, compare->settings);
  compare_command->callback([compare, &outcome] { outcome = compare->run(); });

  auto page = std::make_shared<ProfilePageCommand>();
  auto* page_command = profile_command->add_subcommand(
      "page", "Write a report as one HTML page: every tile against every phase, tracks over time, step statistics");
  page_command->add_option("REPORT", page->report_path, "Profile report file")->required();
  // Unlike the output of compare, this name is not tested for its extension: the command writes a
  // page whatever the file is called.
  page_command->add_option("-o,--output", page->output, "Page to write (.html)")->required();
  page_command->add_option("--map-page", page->map_page,
                           "Memory map page to link to at the phase on view, e.g. map.html");
  page_command->add_option("--compare-page", page->compare_page,
                           "Page of this run and another (kivo profile compare -o) to link to, e.g. compare.html");
  add_quiet(*page_command, page->settings);
  page_command->callback([page, &outcome] { outcome = page->run(); });
}

}  // namespace kivo_cli

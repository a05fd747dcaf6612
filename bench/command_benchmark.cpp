// The floors of the whole-card commands that make a profile: the least any
// implementation must do for `kivo example`, `kivo profile layout` and
// `kivo profile decode` on the same files, measured in the same run as the
// commands themselves (scripts/bench.sh runs the commands as processes, then
// this suite on the files they wrote). A floor reads the command's inputs
// and writes its outputs as bytes, plus the layer's operation where there is
// one:
// - example: a deep copy of the program (the records it must build), the
//   profiled steps of every tile when it makes a host result, and its files'
//   bytes written;
// - profile layout: the program read into records (the layer's operation
//   needs them), the profiled steps of every tile, and the layout's bytes
//   written;
// - profile decode: the layout and the host result read as bytes, every
//   sample word read, and the report's bytes written. The report's columns
//   in memory are given beside it, the measure of the command's peak;
// - profile compare: both reports read as columns, as the command reads
//   them. Beside it the layer's operation alone (compare_reports and the
//   figures as JSON) on the columns read once;
// - profile what-if, with a change named or ranking every kernel and tile:
//   the report read as columns;
// - run, a second run of a stored program: the program's layout read as
//   columns and the host result's bytes written.
//
//   kivo_command_benchmark --program=P --layout-phase=L --layout-step=L
//       --host-phase=H --host-step=H --report-phase=R --report-step=R
//       --compare-new=R (a second run's report, compared with --report-phase)
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "kivo_analysis/card_analysis.hpp"
#include "kivo_io/files.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_report/profile_compare.hpp"
#include "kivo_runtime/profile_schedule_index.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_store/stored_forms.hpp"
#include "support/scratch.hpp"

namespace {

constexpr unsigned JOBS = 2;

// The files the commands wrote, by flag name.
std::map<std::string, std::string>& files() {
  static std::map<std::string, std::string> paths;
  return paths;
}

const std::string& file(const std::string& name) {
  const auto found = files().find(name);
  if (found == files().end()) throw std::runtime_error("no --" + name + " given");
  return found->second;
}

const kivo_testing::ScratchFolder& scratch() {
  static const kivo_testing::ScratchFolder folder;
  return folder;
}

// Writes `bytes` bytes to a file of its own, as a command writes its output.
void write_bytes(std::uint64_t bytes) {
  static const std::vector<char> chunk(std::size_t{8} << 20U, 'x');
  auto out = kivo_io::AtomicFile::create(scratch().path("floor.out"));
  if (!out) throw std::runtime_error(out.error().message);
  for (std::uint64_t left = bytes; left > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    if (auto written = out->write(std::string_view(chunk.data(), piece)); !written) {
      throw std::runtime_error(written.error().message);
    }
    left -= piece;
  }
  if (auto committed = out->commit(); !committed) throw std::runtime_error(committed.error().message);
}

// Sums the bytes of a whole file, so that every page of it is read.
std::uint64_t touch(const std::string& path) {
  auto mapped = kivo_io::MappedFile::open(path);
  if (!mapped) throw std::runtime_error(mapped.error().message);
  std::uint64_t sum = 0;
  for (const char byte : mapped->bytes()) sum += static_cast<unsigned char>(byte);
  return sum;
}

// Hands the memory earlier floors freed back to the system, so that this
// floor faults its memory in as the command, a fresh process, does.
void start_fresh() { malloc_trim(0); }

const kivo_records::Program& program() {
  static const kivo_records::Program read = [] {
    auto loaded = kivo_store::read_program_file(file("program"), {.threads = JOBS});
    if (!loaded) throw std::runtime_error(loaded.error().message);
    return *std::move(loaded);
  }();
  return read;
}

// The layer's operation of a layout: every tile's profiled steps.
void profile_every_tile(const kivo_records::Program& program, kivo_runtime::ProfileGranularity granularity) {
  const kivo_runtime::ProfileScheduleIndex index(program.graph.schedule);
  const auto steps = kivo_io::run_per_tile<std::size_t>(
      program.tile_programs.size(), {JOBS, {}}, [&](std::size_t tile) -> kivo::Result<std::size_t> {
        KIVO_TRY(const auto profiled, kivo_runtime::profile_steps(index, program.tile_programs[tile], granularity));
        return profiled.steps.size();
      });
  benchmark::DoNotOptimize(steps.data());
}

std::string granularity_name(std::int64_t granularity) { return granularity == 1 ? "phase" : "step"; }

void BM_ExampleFloor(benchmark::State& state) {
  const auto& source = program();
  const std::uint64_t program_bytes = std::filesystem::file_size(file("program"));
  const auto granularity = static_cast<kivo_runtime::ProfileGranularity>(state.range(0));
  const bool host_result = state.range(0) != 0;
  const std::uint64_t host_bytes =
      host_result ? std::filesystem::file_size(file("host-" + granularity_name(state.range(0)))) : 0;
  start_fresh();
  for (auto _ : state) {
    const kivo_records::Program copy = source;
    if (host_result) profile_every_tile(copy, granularity);
    write_bytes(program_bytes + host_bytes);
    benchmark::DoNotOptimize(copy.tile_programs.data());
  }
  state.SetLabel(host_result ? "example --host-result at " + granularity_name(state.range(0)) : "example");
}
BENCHMARK(BM_ExampleFloor)->ArgName("granularity")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ProfileLayoutFloor(benchmark::State& state) {
  const std::string name = granularity_name(state.range(0));
  const std::uint64_t layout_bytes = std::filesystem::file_size(file("layout-" + name));
  start_fresh();
  for (auto _ : state) {
    auto read = kivo_store::read_program_file(file("program"), {.threads = JOBS});
    if (!read) throw std::runtime_error(read.error().message);
    profile_every_tile(*read, static_cast<kivo_runtime::ProfileGranularity>(state.range(0)));
    write_bytes(layout_bytes);
  }
  state.SetLabel("profile layout at " + name);
}
BENCHMARK(BM_ProfileLayoutFloor)->ArgName("granularity")->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ProfileDecodeFloor(benchmark::State& state) {
  const std::string name = granularity_name(state.range(0));
  const std::uint64_t report_bytes = std::filesystem::file_size(file("report-" + name));
  start_fresh();
  for (auto _ : state) {
    benchmark::DoNotOptimize(touch(file("layout-" + name)));
    auto host = kivo_io::MappedFile::open(file("host-" + name));
    if (!host) throw std::runtime_error(host.error().message);
    const std::string_view bytes = host->bytes();
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes.data() + at, 4);
      sum += word;
    }
    benchmark::DoNotOptimize(sum);
    write_bytes(report_bytes);
  }
  // What the report takes in memory as columns: the least a reader of it holds.
  const auto columns = kivo_store::read_report_columns(file("report-" + name));
  if (!columns) throw std::runtime_error(columns.error().message);
  std::uint64_t held = columns->steps.size() * sizeof(kivo_records::StepRow) +
                       columns->annotations.entries.size() * sizeof(kivo_records::StepAnnotation) +
                       columns->annotations.ends.size() * sizeof(std::size_t);
  for (const auto& text : columns->texts) held += sizeof(std::string) + (text.size() > 15 ? text.size() + 1 : 0);
  for (const auto& tile : columns->tiles) held += 12 * tile.samples.step.size() + sizeof(tile);
  state.counters["columns_MB"] = static_cast<double>(held) / 1e6;
  state.SetLabel("profile decode at " + name);
}
BENCHMARK(BM_ProfileDecodeFloor)->ArgName("granularity")->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RunFloor(benchmark::State& state) {
  const std::string name = granularity_name(state.range(0));
  const std::uint64_t host_bytes = std::filesystem::file_size(file("host-" + name));
  start_fresh();
  for (auto _ : state) {
    auto layout = kivo_store::read_layout_columns(file("layout-" + name));
    if (!layout) throw std::runtime_error(layout.error().message);
    benchmark::DoNotOptimize(layout->tiles.data());
    write_bytes(host_bytes);
  }
  state.SetLabel("run at " + name);
}
BENCHMARK(BM_RunFloor)->ArgName("granularity")->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

kivo_records::ReportColumns report_columns(const std::string& name) {
  auto columns = kivo_store::read_report_columns(file(name));
  if (!columns) throw std::runtime_error(columns.error().message);
  return *std::move(columns);
}

void BM_ProfileCompareFloor(benchmark::State& state) {
  start_fresh();
  for (auto _ : state) {
    const auto before = report_columns("report-phase");
    const auto after = report_columns("compare-new");
    benchmark::DoNotOptimize(before.tiles.data());
    benchmark::DoNotOptimize(after.tiles.data());
  }
  state.SetLabel("profile compare at phase");
}
BENCHMARK(BM_ProfileCompareFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CompareReports(benchmark::State& state) {
  const auto before = report_columns("report-phase");
  const auto after = report_columns("compare-new");
  for (auto _ : state) {
    const auto comparison = kivo_report::compare_reports(before, after);
    if (!comparison) {
      state.SkipWithError(comparison.error().message.c_str());
      return;
    }
    const std::string json = kivo_report::comparison_json(*comparison);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetLabel("compare_reports at phase");
}
BENCHMARK(BM_CompareReports)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The floor of `kivo profile what-if` (a change named, or the ranking of
// every kernel and tile): the report read as columns, as the command reads it.
void BM_WhatIfFloor(benchmark::State& state) {
  start_fresh();
  for (auto _ : state) {
    const auto report = report_columns("report-step");
    benchmark::DoNotOptimize(report.tiles.data());
  }
  state.SetLabel("profile what-if at step");
}
BENCHMARK(BM_WhatIfFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The analyses that `profile summary`, `compare` and `what-if` share (the
// timeline, rendezvous, critical path, delay costs and own work), on the
// columns read once.
void BM_AnalyseCard(benchmark::State& state) {
  const auto report = report_columns("report-step");
  for (auto _ : state) {
    auto analysis = kivo_analysis::analyse_card(report);
    if (!analysis) {
      state.SkipWithError(analysis.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(analysis->path.steps.data());
  }
  state.SetLabel("analyse_card at step");
}
BENCHMARK(BM_AnalyseCard)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What is left are the files: --name=path.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    const auto equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string_view::npos) {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
    files()[std::string(argument.substr(2, equals - 2))] = std::string(argument.substr(equals + 1));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

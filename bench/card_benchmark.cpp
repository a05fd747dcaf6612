// The tool's whole-card work on the example program of the full card (1472
// tiles, 24 layers): generating it, writing and reading it in each encoding,
// and each card-wide command with one and with two threads. Every benchmark
// shares one generated program, built on first use.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/memory_profile.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/trace_export.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"

namespace {

using kivo_store::Encoding;

const kivo_store::Program& card_program() {
  static const kivo_store::Program program = [] {
    auto generated = kivo_workload::generate_example_program({});
    if (!generated) throw std::runtime_error(generated.error().message);
    return *std::move(generated);
  }();
  return program;
}

const kivo_runtime::ProfileLayout& card_layout() {
  static const kivo_runtime::ProfileLayout layout = [] {
    auto built = kivo_tool::build_profile_layout(card_program(), kivo_runtime::ProfileGranularity::Step, {});
    if (!built) throw std::runtime_error(built.error().message);
    return *std::move(built);
  }();
  return layout;
}

std::filesystem::path stored_path(Encoding encoding) {
  return std::filesystem::temp_directory_path() /
         (encoding == Encoding::Json ? "kivo-card-benchmark.json" : "kivo-card-benchmark.cbor");
}

void BM_GenerateCardExample(benchmark::State& state) {
  for (auto _ : state) {
    auto program = kivo_workload::generate_example_program({});
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_GenerateCardExample)->Unit(benchmark::kSecond)->Iterations(1);

void BM_WriteCardProgram(benchmark::State& state) {
  const auto encoding = static_cast<Encoding>(state.range(0));
  const auto& program = card_program();
  const auto path = stored_path(encoding);
  for (auto _ : state) {
    auto written = kivo_store::write_file(path, program, encoding);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  const auto bytes = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(encoding == Encoding::Json ? "json" : "binary");
}
BENCHMARK(BM_WriteCardProgram)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReadCardProgram(benchmark::State& state) {
  const auto encoding = static_cast<Encoding>(state.range(0));
  const auto path = stored_path(encoding);
  if (!std::filesystem::exists(path)) {
    if (auto written = kivo_store::write_file(path, card_program(), encoding); !written) {
      state.SkipWithError(written.error().message.c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto program = kivo_store::read_file<kivo_store::Program>(path);
    if (!program) state.SkipWithError(program.error().message.c_str());
    benchmark::DoNotOptimize(program);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
  state.SetLabel(encoding == Encoding::Json ? "json" : "binary");
}
BENCHMARK(BM_ReadCardProgram)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlaceCard(benchmark::State& state) {
  const auto& program = card_program();
  for (auto _ : state) {
    auto placed = kivo_tool::place_program(program, {static_cast<unsigned>(state.range(0)), {}});
    if (!placed) state.SkipWithError(placed.error().message.c_str());
    benchmark::DoNotOptimize(placed);
  }
}
BENCHMARK(BM_PlaceCard)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplatesCard(benchmark::State& state) {
  const auto& program = card_program();
  for (auto _ : state) {
    auto planned = kivo_tool::plan_program_templates(program, {static_cast<unsigned>(state.range(0)), {}});
    if (!planned) state.SkipWithError(planned.error().message.c_str());
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_TemplatesCard)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProfileLayoutCard(benchmark::State& state) {
  const auto& program = card_program();
  for (auto _ : state) {
    auto layout = kivo_tool::build_profile_layout(program, kivo_runtime::ProfileGranularity::Step,
                                                  {static_cast<unsigned>(state.range(0)), {}});
    if (!layout) state.SkipWithError(layout.error().message.c_str());
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_ProfileLayoutCard)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoryProfileCard(benchmark::State& state) {
  const auto& program = card_program();
  for (auto _ : state) {
    auto profile = kivo_runtime::allocator_memory_profile(program.graph);
    if (!profile) state.SkipWithError(profile.error().message.c_str());
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_MemoryProfileCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProfileDecodeCard(benchmark::State& state) {
  const auto& layout = card_layout();
  const auto host_result = kivo_workload::example_host_result(layout, 1);
  if (!host_result) {
    state.SkipWithError(host_result.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto report = layout.decode(*host_result, 1'850'000'000);
    if (!report) state.SkipWithError(report.error().message.c_str());
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(host_result->size()) * state.iterations());
}
BENCHMARK(BM_ProfileDecodeCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteCardTrace(benchmark::State& state) {
  // The whole card's report, all tiles: a measure of the writer, not a trace
  // anyone would open.
  const auto& layout = card_layout();
  const auto host_result = kivo_workload::example_host_result(layout, 1);
  if (!host_result) {
    state.SkipWithError(host_result.error().message.c_str());
    return;
  }
  const auto report = layout.decode(*host_result, 1'850'000'000);
  if (!report) {
    state.SkipWithError(report.error().message.c_str());
    return;
  }
  const auto path = std::filesystem::temp_directory_path() / "kivo-card-benchmark-trace.json";
  std::uint64_t events = 0;
  for (auto _ : state) {
    auto written = kivo_tool::write_trace(path, *report, {});
    if (!written) state.SkipWithError(written.error().message.c_str());
    events = written ? *written : 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteCardTrace)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

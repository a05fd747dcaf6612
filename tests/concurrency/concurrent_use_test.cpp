// Runs the layer's entry operations (placement, the memory profile, profiled
// steps and their decoding, template planning with run compaction, f143) from
// several threads at once over one shared, read-only example program, and
// checks that every thread gets exactly the single-threaded results; and
// reads a program file in parts on several threads, whole or one tile's
// part at a time as the card-wide operations ask. Under the tsan preset
// ThreadSanitizer also checks that no two threads race.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_runtime/memory_profile.hpp"
#include "kivo_store/program_file.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/f143_blocks.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"
#include "support/scratch.hpp"

namespace {

using kivo_runtime::ProfileGranularity;

constexpr std::size_t THREADS = 4;

// Everything one run of the entry operations gives back.
struct Results {
  kivo_records::PlacementResult placement;
  kivo_package::memory_profile::MemoryProfile memory;
  kivo_runtime::ProfileLayout layout;
  kivo_package::ProfileReport report;
  kivo_records::TemplatesResult templates;
  std::vector<std::int8_t> scales;
  std::vector<std::uint8_t> encoded;
  std::vector<std::uint32_t> decoded_bits;
};

// Weights of every magnitude, NaN and infinities included.
std::vector<float> weights() {
  std::vector<float> values;
  for (std::uint32_t index = 0; index < 4096; ++index) values.push_back(std::bit_cast<float>(index * 0x000F'4243U));
  return values;
}

// Runs every entry operation on `program`; each card-wide operation on one
// thread of its own, so that the threads here are the only concurrency.
Results run_entry_operations(const kivo_records::Program& program, const std::vector<float>& values) {
  const kivo_io::RunOptions one_thread{.jobs = 1, .progress = {}};
  Results results;
  auto placement = kivo_tool::place_program(program, one_thread);
  REQUIRE_MESSAGE(placement, placement.error().message);
  results.placement = std::move(*placement);
  auto memory = kivo_runtime::allocator_memory_profile(program.graph);
  REQUIRE_MESSAGE(memory, memory.error().message);
  results.memory = std::move(*memory);
  auto layout = kivo_tool::build_profile_layout(program, ProfileGranularity::Step, one_thread);
  REQUIRE_MESSAGE(layout, layout.error().message);
  results.layout = std::move(*layout);
  const auto host_result = kivo_workload::example_host_result(results.layout, 7);
  REQUIRE_MESSAGE(host_result, host_result.error().message);
  auto report = results.layout.decode(*host_result, 1'850'000'000);
  REQUIRE_MESSAGE(report, report.error().message);
  results.report = std::move(*report);
  auto templates = kivo_tool::plan_program_templates(program, one_thread);
  REQUIRE_MESSAGE(templates, templates.error().message);
  results.templates = std::move(*templates);
  auto scales = kivo_tool::f143_block_scales(values, 64);
  REQUIRE(scales);
  results.scales = std::move(*scales);
  auto encoded = kivo_tool::f143_encode_blocks(values, results.scales, 64);
  REQUIRE(encoded);
  results.encoded = std::move(*encoded);
  const auto decoded = kivo_tool::f143_decode_blocks(results.encoded, results.scales, 64);
  REQUIRE(decoded);
  for (const float value : *decoded) results.decoded_bits.push_back(std::bit_cast<std::uint32_t>(value));
  return results;
}

}  // namespace

TEST_CASE("concurrent use: entry operations on one shared program give the single-threaded results") {
  const auto generated = kivo_workload::generate_example_program({.tiles = 32, .layers = 3});
  REQUIRE_MESSAGE(generated, generated.error().message);
  const kivo_records::Program& program = *generated;
  const std::vector<float> values = weights();
  const Results expected = run_entry_operations(program, values);
  REQUIRE_FALSE(expected.templates.tiles.empty());

  // doctest's assertions are not thread-safe: threads only compute, and the
  // results are compared on this thread once all have joined.
  std::array<Results, THREADS> results;
  {
    std::vector<std::jthread> threads;
    for (std::size_t thread = 0; thread < THREADS; ++thread) {
      threads.emplace_back([&program, &values, &results, thread] {
        results[thread] = run_entry_operations(program, values);
      });
    }
  }
  for (std::size_t thread = 0; thread < THREADS; ++thread) {
    CAPTURE(thread);
    CHECK(results[thread].placement == expected.placement);
    CHECK(results[thread].memory == expected.memory);
    CHECK(results[thread].layout == expected.layout);
    CHECK(results[thread].report == expected.report);
    CHECK(results[thread].templates == expected.templates);
    CHECK(results[thread].scales == expected.scales);
    CHECK(results[thread].encoded == expected.encoded);
    CHECK(results[thread].decoded_bits == expected.decoded_bits);
  }
}

TEST_CASE("concurrent use: card-wide operations give the same result on one thread or many") {
  const kivo_io::RunOptions one{.jobs = 1, .progress = {}};
  const kivo_io::RunOptions four{.jobs = 4, .progress = {}};
  const auto generated = kivo_workload::generate_example_program({.tiles = 32, .layers = 3}, one);
  REQUIRE_MESSAGE(generated, generated.error().message);
  // Tiles built apart and numbered afterwards give the program built tile after tile.
  const auto generated_on_four = kivo_workload::generate_example_program({.tiles = 32, .layers = 3}, four);
  REQUIRE_MESSAGE(generated_on_four, generated_on_four.error().message);
  CHECK(*generated_on_four == *generated);
  CHECK(*kivo_tool::place_program(*generated, one) == *kivo_tool::place_program(*generated, four));
  CHECK(*kivo_tool::plan_program_templates(*generated, one) == *kivo_tool::plan_program_templates(*generated, four));
  CHECK(*kivo_tool::build_profile_layout(*generated, ProfileGranularity::Phase, one) ==
        *kivo_tool::build_profile_layout(*generated, ProfileGranularity::Phase, four));
}

TEST_CASE("concurrent use: a program file read in parts on many threads equals the file read whole") {
  const auto generated = kivo_workload::generate_example_program({.tiles = 16, .layers = 2});
  REQUIRE_MESSAGE(generated, generated.error().message);
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("program.cbor");
  REQUIRE(kivo_store::write_file(path, *generated, kivo_store::Encoding::Binary));
  const auto whole = kivo_store::read_file<kivo_records::Program>(path);
  const auto in_parts = kivo_store::read_program_file(path, {.threads = 4});
  REQUIRE_MESSAGE(whole, whole.error().message);
  REQUIRE_MESSAGE(in_parts, in_parts.error().message);
  CHECK(*in_parts == *whole);
  CHECK(*in_parts == *generated);
}

TEST_CASE("concurrent use: card-wide operations over a program file read part by part equal those over the program") {
  const auto generated = kivo_workload::generate_example_program({.tiles = 24, .layers = 2});
  REQUIRE_MESSAGE(generated, generated.error().message);
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("program.cbor");
  REQUIRE(kivo_store::write_file(path, *generated, kivo_store::Encoding::Binary));
  const auto file = kivo_store::ProgramFile::open(path, {});
  REQUIRE_MESSAGE(file, file.error().message);
  REQUIRE((*file)->streams());
  CHECK((*file)->graph() == generated->graph);
  const kivo_io::RunOptions one{.jobs = 1, .progress = {}};
  const kivo_io::RunOptions four{.jobs = 4, .progress = {}};
  const kivo_records::ProgramParts& parts = **file;

  const auto inputs = kivo_tool::read_placement_inputs(parts, four);
  REQUIRE_MESSAGE(inputs, inputs.error().message);
  const auto placed = kivo_tool::place_program(parts.graph(), *inputs, four);
  REQUIRE_MESSAGE(placed, placed.error().message);
  CHECK(*placed == *kivo_tool::place_program(*generated, one));
  const auto planned = kivo_tool::plan_program_templates(parts, four);
  REQUIRE_MESSAGE(planned, planned.error().message);
  CHECK(*planned == *kivo_tool::plan_program_templates(*generated, one));
  for (const auto granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
    const auto layout = kivo_tool::build_layout_columns(parts, granularity, four);
    REQUIRE_MESSAGE(layout, layout.error().message);
    CHECK(*layout == *kivo_tool::build_layout_columns(*generated, granularity, one));
  }
}

#include "kivo_workload/example_host_result.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

#include "kivo/checked.hpp"
#include "kivo_workload/seeded_mix.hpp"

namespace kivo_workload {
namespace {

using kivo_package::ProfileStepKind;

constexpr std::uint64_t COUNTER_RANGE = std::uint64_t{1} << 32;
/// Tiles start their first step within this many cycles of each other.
constexpr std::uint64_t START_SPREAD = 4096;

/// What a step's cycles are drawn from: `base` plus the jitter modulo
/// `spread`, `times` over. Found once per distinct step description.
struct StepCost {
  std::uint64_t base = 1;
  std::uint64_t spread = 16;
  std::uint64_t times = 1;

  [[nodiscard]] std::uint64_t cycles(std::uint64_t jitter) const { return (base + jitter % spread) * times; }
};

/// The value of metadata entry `name` of step `row`, or nothing.
[[nodiscard]] std::string_view metadata_value(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row,
                                              std::string_view name) {
  for (const auto& entry : table.annotations[row.metadata]) {
    if (table.text(entry.name) == name) return table.text(entry.value);
  }
  return {};
}

[[nodiscard]] StepCost compute_cost(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row) {
  const std::string_view kernel = table.text(row.kernel);
  StepCost cost{500, 500, 1};
  if (kernel.starts_with("gemm_")) {
    cost = {2400, 1600, 1};
  } else if (kernel.starts_with("gelu") || kernel.starts_with("softmax")) {
    cost = {600, 300, 1};
  } else if (kernel.starts_with("norm")) {
    cost = {800, 300, 1};
  } else if (kernel.starts_with("add")) {
    cost = {300, 150, 1};
  }
  // A phase-level compute step stands for all of the tile's calls of the phase.
  const std::string_view commands = metadata_value(table, row, "active_commands");
  std::uint64_t count = 1;
  if (!commands.empty()) {
    const auto [end, error] = std::from_chars(commands.data(), commands.data() + commands.size(), count);
    if (error != std::errc{} || end != commands.data() + commands.size() || count == 0) count = 1;
  }
  cost.times = std::min<std::uint64_t>(count, 64);
  return cost;
}

/// Returns what step `row` costs: exchange and synchronisation short,
/// compute long, by kernel, each with seeded jitter; never 0 cycles.
[[nodiscard]] StepCost step_cost(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row) {
  switch (row.kind) {
    case ProfileStepKind::Synchronization: return {20, 40, 1};
    case ProfileStepKind::Exchange:
      return metadata_value(table, row, "active") == "true" ? StepCost{150, 250, 1} : StepCost{30, 30, 1};
    case ProfileStepKind::Idle: return {40, 60, 1};
    case ProfileStepKind::Compute: return compute_cost(table, row);
  }
  return {};
}

void put_word(std::vector<std::uint8_t>& output, std::uint64_t offset, std::uint64_t value) {
  const auto word = static_cast<std::uint32_t>(value % COUNTER_RANGE);
  const auto at = static_cast<std::size_t>(offset);
  output[at] = static_cast<std::uint8_t>(word & 0xFF);
  output[at + 1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  output[at + 2] = static_cast<std::uint8_t>((word >> 16) & 0xFF);
  output[at + 3] = static_cast<std::uint8_t>((word >> 24) & 0xFF);
}

}  // namespace

kivo::Result<std::vector<std::uint8_t>> example_host_result(const kivo_runtime::ProfileLayout& layout,
                                                            std::uint64_t seed) {
  return example_host_result(kivo_records::layout_columns(layout), seed);
}

kivo::Result<std::vector<std::uint8_t>> example_host_result(const kivo_records::LayoutColumns& layout,
                                                            std::uint64_t seed) {
  std::uint64_t furthest = 0;
  for (const auto& tile : layout.tiles) {
    KIVO_TRY(const std::uint64_t size, kivo_runtime::profile_sample_size(tile.steps.size(), tile.boundary_samples));
    if (tile.file_offset > std::numeric_limits<std::uint64_t>::max() - size) {
      return kivo::fail("example host result size overflow");
    }
    furthest = std::max(furthest, tile.file_offset + size);
  }
  if (layout.output_offset > std::numeric_limits<std::uint64_t>::max() - furthest) {
    return kivo::fail("example host result size overflow");
  }
  const std::uint64_t total = layout.output_offset + furthest;
  if (total > MAX_EXAMPLE_HOST_RESULT) {
    return kivo::fail("example host result of {} bytes exceeds the limit of {} bytes", total, MAX_EXAMPLE_HOST_RESULT);
  }
  std::vector<std::uint8_t> output(static_cast<std::size_t>(total), 0);
  std::vector<StepCost> costs;
  costs.reserve(layout.steps.size());
  for (const auto& row : layout.steps) costs.push_back(step_cost(layout, row));
  const auto step_cycles = [&](std::uint32_t step, std::uint64_t jitter) { return costs[step].cycles(jitter); };

  // The counter wraps in the middle of the run of the tile with the most steps.
  std::size_t wrapping_tile = 0;
  for (std::size_t index = 1; index < layout.tiles.size(); ++index) {
    if (layout.tiles[index].steps.size() > layout.tiles[wrapping_tile].steps.size()) wrapping_tile = index;
  }

  // All tiles count one shared clock and leave the first rendezvous within a
  // few thousand cycles of each other; the card starts so that the counter
  // wraps in the middle of the longest tile's run.
  std::uint64_t longest_run = 0;
  if (!layout.tiles.empty()) {
    const auto& tile = layout.tiles[wrapping_tile];
    for (std::size_t step = 0; step < tile.steps.size(); ++step) {
      longest_run += step_cycles(tile.steps[step], detail::draw(seed, {wrapping_tile, step}));
    }
  }
  const std::uint64_t card_start = COUNTER_RANGE - std::max<std::uint64_t>(longest_run / 2 % COUNTER_RANGE, 1);

  std::vector<std::uint64_t> cycles;
  for (std::size_t index = 0; index < layout.tiles.size(); ++index) {
    const auto& tile = layout.tiles[index];
    const std::size_t step_count = tile.steps.size();
    cycles.resize(step_count);
    for (std::size_t step = 0; step < step_count; ++step) {
      cycles[step] = step_cycles(tile.steps[step], detail::draw(seed, {index, step}));
    }
    // Start/end pairs leave the few cycles between steps that reading the counter takes.
    const auto gap = [&](std::size_t step) { return 1 + detail::draw(seed, {index, step, 1}) % 4; };

    std::uint64_t counter = (card_start + (index == wrapping_tile ? 0 : detail::draw(seed, {index}) % START_SPREAD)) % COUNTER_RANGE;
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    if (tile.boundary_samples) {
      put_word(output, base, counter);
      for (std::size_t step = 0; step < step_count; ++step) {
        counter += cycles[step];
        put_word(output, base + 4 * (std::uint64_t{step} + 1), counter);
      }
    } else {
      for (std::size_t step = 0; step < step_count; ++step) {
        put_word(output, base + 8 * std::uint64_t{step}, counter);
        counter += cycles[step];
        put_word(output, base + 8 * std::uint64_t{step} + 4, counter);
        counter += gap(step);
      }
    }
  }
  return output;
}

}  // namespace kivo_workload

#include "kivo_workload/example_host_result.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kivo/checked.hpp"
#include "kivo_records/rendezvous_rule.hpp"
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

using kivo_records::metadata_value;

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
      return kivo_records::takes_part_in_epoch(table, row) ? StepCost{150, 250, 1} : StepCost{30, 30, 1};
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

/// One synchronisation step of a tile that takes part in its epoch's
/// rendezvous, by phase and epoch.
struct Arrival {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t tile = 0;
  std::uint32_t step = 0;

  friend bool operator<(const Arrival& a, const Arrival& b) {
    return std::tie(a.phase, a.epoch, a.tile, a.step) < std::tie(b.phase, b.epoch, b.tile, b.step);
  }
};

/// The run of every tile of a layout, written into the host result as it
/// goes: each tile's next step and the cycle it can start at, counted on
/// one clock for the card (unwrapped; the words written wrap).
class CardRun {
 public:
  CardRun(const kivo_records::LayoutColumns& layout, const ExampleRun& run, std::vector<std::uint8_t>& output)
      : layout_(layout), run_(run), output_(output), next_(layout.tiles.size(), 0), clock_(layout.tiles.size(), 0) {
    costs_.reserve(layout.steps.size());
    slow_.reserve(layout.steps.size());
    for (const auto& row : layout.steps) {
      costs_.push_back(step_cost(layout, row));
      slow_.push_back(!run.slower_kernel.empty() && layout.text(row.kernel) == run.slower_kernel);
    }
  }

  /// Returns the cycles of step `step` of tile `tile`, with the run's change.
  [[nodiscard]] std::uint64_t cycles(std::size_t tile, std::size_t step) const {
    const std::uint32_t row = layout_.tiles[tile].steps[step];
    const std::uint64_t cycles = costs_[row].cycles(detail::draw(run_.seed, {tile, step}));
    const bool slower = slow_[row] || (run_.slower_tile && *run_.slower_tile == layout_.tiles[tile].physical_tile);
    if (!slower) return cycles;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(static_cast<double>(cycles) * run_.factor)));
  }

  /// Starts every tile at `start` of its own on the card's clock.
  void start(std::size_t tile, std::uint64_t start) { clock_[tile] = start; }

  /// Runs tile `tile` up to, not including, step `until`.
  void run_until(std::size_t tile, std::size_t until) {
    for (; next_[tile] < until; ++next_[tile]) finish_step(tile, clock_[tile] + cycles(tile, next_[tile]));
  }

  /// Returns where tile `tile` stands: the cycle its next step starts at.
  [[nodiscard]] std::uint64_t clock(std::size_t tile) const { return clock_[tile]; }

  /// Ends tile `tile`'s next step at cycle `end`: writes its words, and
  /// moves the tile on past the gap that reading the counter takes.
  void finish_step(std::size_t tile, std::uint64_t end) {
    const auto& layout = layout_.tiles[tile];
    const std::size_t step = next_[tile];
    const std::uint64_t base = layout_.output_offset + layout.file_offset;
    if (layout.boundary_samples) {
      if (step == 0) put_word(output_, base, clock_[tile]);
      put_word(output_, base + 4 * (std::uint64_t{step} + 1), end);
      clock_[tile] = end;
    } else {
      put_word(output_, base + 8 * std::uint64_t{step}, clock_[tile]);
      put_word(output_, base + 8 * std::uint64_t{step} + 4, end);
      clock_[tile] = end + 1 + detail::draw(run_.seed, {tile, step, 1}) % 4;
    }
  }

  /// Moves tile `tile` past step `step`, which it has just finished.
  void pass(std::size_t tile, std::size_t step) { next_[tile] = step + 1; }

 private:
  const kivo_records::LayoutColumns& layout_;
  const ExampleRun& run_;
  std::vector<std::uint8_t>& output_;
  std::vector<StepCost> costs_;
  std::vector<bool> slow_;
  std::vector<std::size_t> next_;
  std::vector<std::uint64_t> clock_;
};

/// Returns the synchronisation steps of the tiles that take part in their
/// epoch's rendezvous, in (phase, epoch, tile) order. The run meets the
/// rendezvous in that order, so each tile must reach its own in that order
/// too, and each at most once: a tile that arrived twice at one, or at a
/// later one first, would run backwards. Fails naming the tile and the
/// rendezvous.
[[nodiscard]] kivo::Result<std::vector<Arrival>> rendezvous_arrivals(const kivo_records::LayoutColumns& layout) {
  const std::vector<bool> takes_part = kivo_records::rendezvous_steps(layout);
  std::vector<Arrival> arrivals;
  for (std::size_t tile = 0; tile < layout.tiles.size(); ++tile) {
    const auto& steps = layout.tiles[tile].steps;
    std::optional<Arrival> previous;
    for (std::size_t step = 0; step < steps.size(); ++step) {
      if (!takes_part[steps[step]]) continue;
      const auto& row = layout.steps[steps[step]];
      const Arrival arrival{row.phase, row.epoch, static_cast<std::uint32_t>(tile), static_cast<std::uint32_t>(step)};
      if (previous && std::tie(previous->phase, previous->epoch) >= std::tie(arrival.phase, arrival.epoch)) {
        const std::uint32_t physical = layout.tiles[tile].physical_tile;
        if (previous->phase == arrival.phase && previous->epoch == arrival.epoch) {
          return kivo::fail("physical tile {} arrives twice at the rendezvous of phase {} epoch {}", physical,
                            arrival.phase, arrival.epoch);
        }
        return kivo::fail("physical tile {} arrives at the rendezvous of phase {} epoch {} after that of phase {} epoch {}",
                          physical, arrival.phase, arrival.epoch, previous->phase, previous->epoch);
      }
      arrivals.push_back(arrival);
      previous = arrival;
    }
  }
  std::sort(arrivals.begin(), arrivals.end());
  return arrivals;
}

/// The cycles a rendezvous takes once the last tile has arrived.
constexpr std::uint64_t RENDEZVOUS_CYCLES = 12;

}  // namespace

kivo::Result<std::vector<std::uint8_t>> example_host_result(const kivo_runtime::ProfileLayout& layout,
                                                            std::uint64_t seed) {
  return example_host_result(kivo_records::layout_columns(layout), seed);
}

kivo::Result<std::vector<std::uint8_t>> example_host_result(const kivo_records::LayoutColumns& layout,
                                                            std::uint64_t seed) {
  ExampleRun run;
  run.seed = seed;
  return example_host_result(layout, run);
}

kivo::Result<std::vector<std::uint8_t>> example_host_result(const kivo_records::LayoutColumns& layout,
                                                            const ExampleRun& run) {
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
  CardRun card(layout, run, output);

  // The counter wraps during the run of the tile with the most steps: the
  // card starts half that tile's own cycles before the wrap.
  std::size_t wrapping_tile = 0;
  for (std::size_t index = 1; index < layout.tiles.size(); ++index) {
    if (layout.tiles[index].steps.size() > layout.tiles[wrapping_tile].steps.size()) wrapping_tile = index;
  }
  std::uint64_t longest_run = 0;
  if (!layout.tiles.empty()) {
    for (std::size_t step = 0; step < layout.tiles[wrapping_tile].steps.size(); ++step) {
      longest_run += card.cycles(wrapping_tile, step);
    }
  }
  const std::uint64_t card_start = COUNTER_RANGE - std::max<std::uint64_t>(longest_run / 2 % COUNTER_RANGE, 1);
  // All tiles count one shared clock and start within a few thousand cycles
  // of each other.
  for (std::size_t index = 0; index < layout.tiles.size(); ++index) {
    card.start(index, card_start + (index == wrapping_tile ? 0 : detail::draw(run.seed, {index}) % START_SPREAD));
  }

  // Rendezvous in (phase, epoch) order: each tile that takes part runs up
  // to its synchronisation step, and every one of them ends that step when
  // the last has arrived. A tile's steps run in phase order, so the steps
  // before its synchronisation step wait on earlier rendezvous only.
  KIVO_TRY(const std::vector<Arrival> arrivals, rendezvous_arrivals(layout));
  for (std::size_t first = 0; first < arrivals.size();) {
    std::size_t end = first;
    std::uint64_t last = 0;
    for (; end < arrivals.size() && arrivals[end].phase == arrivals[first].phase &&
           arrivals[end].epoch == arrivals[first].epoch;
         ++end) {
      card.run_until(arrivals[end].tile, arrivals[end].step);
      last = std::max(last, card.clock(arrivals[end].tile));
    }
    const std::uint64_t met = last + RENDEZVOUS_CYCLES + detail::draw(run.seed, {arrivals[first].phase, arrivals[first].epoch, 2}) % 8;
    for (std::size_t k = first; k < end; ++k) {
      card.finish_step(arrivals[k].tile, met);
      card.pass(arrivals[k].tile, arrivals[k].step);
    }
    first = end;
  }
  for (std::size_t index = 0; index < layout.tiles.size(); ++index) card.run_until(index, layout.tiles[index].steps.size());
  return output;
}

}  // namespace kivo_workload

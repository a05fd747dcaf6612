#include "kivo_runtime/static_codegen/run_compaction.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"

namespace kivo_runtime::static_codegen {

namespace {

using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileStep;

constexpr std::string_view TABLE_SIZE_OVERFLOW = "compact exchange/compute run table size overflow";
constexpr std::string_view TABLE_ADDRESS_OVERFLOW =
    "compact exchange/compute run table address overflow";

/// Bit 0 of a table entry: the iteration's exchange is active.
constexpr std::uint32_t ACTIVE_EXCHANGE_BIT = 1;

bool is_exchange(const LoweredTileStep& step) noexcept {
  return std::holds_alternative<LoweredTileStep::Exchange>(step.kind);
}

const LoweredComputeCommand* compute_command(const LoweredTileStep& step) noexcept {
  const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.kind);
  return compute != nullptr ? &compute->command : nullptr;
}

/// An exchange is idle when its row opens with the selector-0 `sans` word; an
/// empty row counts as active.
bool is_active(const LoweredTileStep::Exchange& exchange) noexcept {
  const auto words = exchange.words();
  return words.empty() || words.front() != kivo_exchange::sans(0);
}

/// Counts the exchange steps before a step index, for indexes that never
/// decrease, so that the whole scan counts every step once.
class ExchangeCounter {
 public:
  explicit ExchangeCounter(std::span<const LoweredTileStep> steps) : steps_(steps) {}

  std::size_t exchanges_before(std::size_t step_index) noexcept {
    for (; counted_ < step_index; ++counted_) {
      if (is_exchange(steps_[counted_])) ++exchanges_;
    }
    return exchanges_;
  }

 private:
  std::span<const LoweredTileStep> steps_;
  std::size_t counted_ = 0;
  std::size_t exchanges_ = 0;
};

}  // namespace

bool same_compute_abi(const LoweredComputeCommand& left, const LoweredComputeCommand& right) noexcept {
  return left.specialization.operation == right.specialization.operation &&
         left.output_address == right.output_address &&
         left.input_addresses == right.input_addresses && left.arguments == right.arguments;
}

kivo::Result<ExchangeComputeRunPlan> plan_exchange_compute_runs(
    const kivo_compiler::LoweredTileProgram& program, std::span<const std::uint32_t> plan_addresses,
    std::uint32_t cursor, bool enabled) {
  ExchangeComputeRunPlan plan{.runs = {}, .cursor = cursor};
  if (!enabled) return plan;

  const std::span<const LoweredTileStep> steps = program.steps;
  // Plan addresses belong to exchange steps in order; the k-th run entry's
  // address is the one of the exchange it names, found by counting.
  const auto exchange_count = static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), is_exchange));
  if (plan_addresses.size() > exchange_count) {
    return kivo::fail("unused exchange plan while finding compact compute runs");
  }

  ExchangeCounter counter(steps);
  std::size_t step_index = 0;
  while (step_index + 3 < steps.size()) {
    const LoweredComputeCommand* first = compute_command(steps[step_index + 1]);
    if (!is_exchange(steps[step_index]) || first == nullptr || !first->arguments.empty() ||
        first->input_addresses.size() != 2) {
      ++step_index;
      continue;
    }

    std::size_t end = step_index + 2;
    while (end + 1 < steps.size() && is_exchange(steps[end])) {
      const LoweredComputeCommand* next = compute_command(steps[end + 1]);
      if (next == nullptr || !same_compute_abi(*next, *first)) break;
      end += 2;
    }
    const std::size_t iterations = (end - step_index) / 2;
    if (iterations < 2) {
      ++step_index;  // a single pair stays unrolled
      continue;
    }

    const auto table_address = kivo::try_align_up(plan.cursor, 4);
    if (!table_address) return kivo::fail_with(std::string(TABLE_ADDRESS_OVERFLOW));

    // The run alternates exchange and compute steps, so its exchanges take
    // consecutive plan addresses.
    const std::size_t first_exchange = counter.exchanges_before(step_index);
    std::vector<std::uint32_t> entries;
    entries.reserve(iterations);
    for (std::size_t iteration = 0; iteration < iterations; ++iteration) {
      const auto& exchange = std::get<LoweredTileStep::Exchange>(steps[step_index + 2 * iteration].kind);
      const std::size_t exchange_index = first_exchange + iteration;
      if (exchange_index >= plan_addresses.size()) {
        return kivo::fail("compact compute run exchange has no plan address");
      }
      const std::uint32_t address = plan_addresses[exchange_index];
      if (address % 4 != 0) return kivo::fail("exchange plan address is not word aligned");
      entries.push_back(is_active(exchange) ? address | ACTIVE_EXCHANGE_BIT : address);
    }

    KIVO_TRY(const std::uint32_t entry_count, kivo::narrow<std::uint32_t>(entries.size()));
    KIVO_TRY(const std::uint32_t table_size, kivo::checked_multiply(entry_count, 4, TABLE_SIZE_OVERFLOW));
    KIVO_TRY(plan.cursor, kivo::checked_add(*table_address, table_size, TABLE_ADDRESS_OVERFLOW));
    plan.runs.push_back(ExchangeComputeRun{.start_step = step_index,
                                           .iterations = iterations,
                                           .table_address = *table_address,
                                           .table_entries = std::move(entries)});
    step_index = end;
  }
  return plan;
}

}  // namespace kivo_runtime::static_codegen

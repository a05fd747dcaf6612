// Fuzzes exchange/compute run compaction: runs ascend without overlap, each
// covers alternating exchange and compute steps whose calls share one ABI and
// no arguments, its table has one entry per iteration (the plan address of
// the iteration's exchange with bit 0 set when it is active), the tables lie
// one after another from the rounded cursor; a failure gives a message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"

using kivo_compiler::LoweredTileStep;
using namespace kivo_runtime::static_codegen;

// Draws the settings first and the program last, gives each exchange a plan address, then
// sometimes spoils that list before planning. For an accepted plan it recomputes the table
// addresses and entries independently, walking the runs in order with the expected table address
// and the end of the previous run. Disabled compaction must return the cursor untouched and no
// runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const std::uint32_t cursor = in.flag() ? 0x53000U + in.u8() : in.u32();
  const bool enabled = in.u8() % 8 != 0;
  const std::size_t dropped = in.below(3);
  const bool misaligned = in.u8() % 16 == 0;
  const auto program = in.program(48);

  std::vector<std::uint32_t> plan_addresses;
  // Maps a step's index to its position among the exchanges, because plan addresses are stored per
  // exchange while runs are given in program steps.
  std::vector<std::optional<std::size_t>> exchange_index(program.steps.size());
  for (std::size_t index = 0; index < program.steps.size(); ++index) {
    if (!std::holds_alternative<LoweredTileStep::Exchange>(program.steps[index].kind)) continue;
    exchange_index[index] = plan_addresses.size();
    // The offset of 2 breaks word alignment but leaves bit 0 clear, the bit that table entries use
    // for the active flag.
    plan_addresses.push_back(0x52000U + 0x20U * static_cast<std::uint32_t>(plan_addresses.size()) + (misaligned ? 2U : 0U));
  }
  // The minimum keeps the subtraction from wrapping when there are fewer addresses than are to be
  // dropped.
  plan_addresses.resize(plan_addresses.size() - std::min(dropped, plan_addresses.size()));
  // Makes the list too long instead of too short: six exchanges leave four addresses after the
  // drop, then seven, the last three all 0x60000.
  if (dropped == 2 && plan_addresses.size() > 2) plan_addresses.resize(plan_addresses.size() + 3, 0x60000);

  const auto plan = plan_exchange_compute_runs(program, plan_addresses, cursor, enabled);
  if (!plan) {
    kivo_fuzz::require(!plan.error().message.empty(), "a failure carries a message");
    return 0;
  }
  if (!enabled) {
    kivo_fuzz::require(plan->runs.empty() && plan->cursor == cursor, "disabled compaction finds nothing");
    return 0;
  }
  // Rounds up to a multiple of 4, so 0x53001 becomes 0x53004. The 64-bit sum keeps a cursor near
  // 0xFFFFFFFF from wrapping to 0.
  std::uint64_t table = (std::uint64_t{cursor} + 3) / 4 * 4;
  std::size_t previous_end = 0;
  for (const auto& run : plan->runs) {
    kivo_fuzz::require(run.iterations >= 2 && run.start_step >= previous_end, "runs ascend without overlap");
    // Each iteration takes two steps, an exchange and its compute. This bound and the minimum of
    // two iterations come before the indexing of `program.steps` below.
    kivo_fuzz::require(run.start_step + 2 * run.iterations <= program.steps.size(), "runs lie inside the program");
    kivo_fuzz::require(run.table_entries.size() == run.iterations, "one table entry per iteration");
    kivo_fuzz::require(run.table_address == table, "tables lie one after another");
    const auto& first = std::get<LoweredTileStep::Compute>(program.steps[run.start_step + 1].kind).command;
    kivo_fuzz::require(first.arguments.empty(), "a run's call has no arguments");
    for (std::size_t iteration = 0; iteration < run.iterations; ++iteration) {
      const std::size_t exchange = run.start_step + 2 * iteration;
      const auto* step = std::get_if<LoweredTileStep::Exchange>(&program.steps[exchange].kind);
      const auto* call = std::get_if<LoweredTileStep::Compute>(&program.steps[exchange + 1].kind);
      kivo_fuzz::require(step != nullptr && call != nullptr, "a run alternates exchange and compute");
      kivo_fuzz::require(same_compute_abi(call->command, first), "every call of a run has the same ABI");
      const auto words = step->words();
      // An exchange counts as inactive only when its first word is 0x40C00000; one without words
      // is active.
      const bool active = words.empty() || words.front() != 0x40C00000U;
      // `at` throws if a run includes an exchange whose address was dropped, so such a plan cannot
      // pass unnoticed.
      const std::uint32_t address = plan_addresses.at(*exchange_index[exchange]);
      // For the plan address 0x52020 the entry is 0x52021 when active and 0x52020 when not.
      kivo_fuzz::require(run.table_entries[iteration] == (address | (active ? 1U : 0U)),
                         "a table entry is the plan address with the active bit");
    }
    // Entries are four bytes each, so three iterations move the next table from 0x53004 to
    // 0x53010.
    table += 4 * std::uint64_t{run.iterations};
    previous_end = run.start_step + 2 * run.iterations;
  }
  // Without runs the cursor must come back as given, not rounded up.
  kivo_fuzz::require(plan->runs.empty() ? plan->cursor == cursor : plan->cursor == table, "the cursor ends past the tables");
  return 0;
}

/*
 * Checks how a tile's lowered steps become profiled steps and boundary flags, using hand-built
 * schedules and programs. The builders in the anonymous namespace make single steps, scheduled
 * calls and one mixed schedule shared by several tests, while kinds, flags and set_flags reduce a
 * result to text or a count. A program refers to its schedule by phase number and tile, so the two
 * must be changed together. The last test compares the two profile_steps overloads on generated
 * schedules.
 */
#include "kivo_runtime/profile_sequencing.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/profile_step_descriptors.hpp"
#include "support/kernel_calls.hpp"
#include "support/random_picks.hpp"

using namespace kivo_runtime;
using kivo_compiler::KernelCommand;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::make_row;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::Schedule;
using kivo_compiler::TensorId;
using kivo_compiler::Transfer;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

namespace {

constexpr ProfileGranularity ALL_GRANULARITIES[] = {ProfileGranularity::Graph, ProfileGranularity::Phase,
                                                    ProfileGranularity::Step};

// The default row holds the one word that the idle-epoch test below labels active, so steps built
// without a row describe active epochs.
LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch,
                              std::vector<std::uint32_t> row = {0x40C00001}) {
  return LoweredTileStep{LoweredTileStep::Exchange{phase, epoch, make_row(std::move(row))}};
}

LoweredTileStep compute_step(std::uint64_t phase, std::string kernel) {
  return kivo_testing::KernelCall(std::move(kernel)).phase(phase).step();
}

LoweredTileStep idle_step(std::uint64_t phase, std::uint64_t op) {
  return LoweredTileStep{LoweredTileStep::IdleCompute{OpId{op}, phase}};
}

KernelCommand command_on(std::uint16_t tile, std::string kernel) {
  return kivo_testing::KernelCall(std::move(kernel)).on(tile).scheduled();
}

// Phases 0..2 idle padding, phase 3 computes twice on tile 0, phase 4
// exchanges one transfer from tile 0, phase 5 computes on tile 1 only.
Schedule mixed_schedule() {
  Schedule schedule;
  schedule.tile_count = 2;
  // The position in this list is the phase number that lowered steps use, so adding or moving an
  // entry shifts the phases the tests name as 3, 4 and 5.
  schedule.phases = {
      Phase{Phase::Exchange{}},
      Phase{Phase::Exchange{}},
      Phase{Phase::Exchange{}},
      Phase{Phase::Compute{{command_on(0, "first"), command_on(0, "second")}, OpId{3}}},
      Phase{Phase::Exchange{{Transfer{0, 1, TensorId{7}, 64}}}},
      Phase{Phase::Compute{{command_on(1, "later")}, OpId{5}}},
  };
  return schedule;
}

// Lowers mixed_schedule by hand for tile 0. Phase 4 is split into two epochs, the second with a
// row starting with the idle word, and phase 5 becomes an idle step because its only call is on
// tile 1.
LoweredTileProgram mixed_program() {
  return LoweredTileProgram{0, {compute_step(3, "first"), compute_step(3, "second"), exchange_step(4, 0),
                                exchange_step(4, 1, {0x40C00000}), idle_step(5, 5)}};
}

std::string kinds(const std::vector<ProfileStep>& steps) {
  std::vector<std::string_view> names;
  for (const ProfileStep& step : steps) names.push_back(kivo_package::profile_step_kind_name(step.kind));
  return fmt::format("{}", fmt::join(names, " "));
}

// "s" for after_sync, "e" for after_step, "-" for neither, one group per lowered step.
std::string flags(const std::vector<ProfileBoundary>& boundaries) {
  std::vector<std::string> groups;
  for (const ProfileBoundary& boundary : boundaries) {
    // The synchronisation's letter comes first, so an exchange step with both flags reads "se". A
    // step without flags becomes "-" rather than an empty group, which keeps one visible group for
    // each lowered step.
    std::string group = std::string(boundary.after_sync ? "s" : "") + (boundary.after_step ? "e" : "");
    groups.push_back(group.empty() ? "-" : group);
  }
  return fmt::format("{}", fmt::join(groups, " "));
}

std::size_t set_flags(const std::vector<ProfileBoundary>& boundaries) {
  std::size_t count = 0;
  for (const ProfileBoundary& boundary : boundaries) {
    // One boundary can add 0, 1 or 2, since an exchange step ends both a synchronisation and an
    // exchange. "- e se se e" counts 0 + 1 + 2 + 2 + 1 = 6, the number of profiled steps.
    count += static_cast<std::size_t>(boundary.after_sync) + static_cast<std::size_t>(boundary.after_step);
  }
  return count;
}

}  // namespace

TEST_CASE("lowered_step_phase reads each kind's phase") {
  // Epoch 9 and op 2 differ from the phases beside them, so returning the wrong member would fail
  // here.
  CHECK(lowered_step_phase(exchange_step(4, 9)) == 4);
  CHECK(lowered_step_phase(compute_step(UINT64_MAX, "k")) == UINT64_MAX);
  CHECK(lowered_step_phase(idle_step(6, 2)) == 6);
}

TEST_CASE("each granularity groups the same program into its own profiled steps") {
  struct Case {
    ProfileGranularity granularity;
    const char* kinds;
    const char* flags;
  };
  // Graph granularity describes nothing yet still returns five boundaries. Phase granularity folds
  // both calls of phase 3 into one Compute step, whose boundary is set at the second call; step
  // granularity keeps them apart, giving 7 profiled steps instead of 6. The two exchange epochs
  // are not merged in either.
  const Case cases[] = {
      {ProfileGranularity::Graph, "", "- - - - -"},
      {ProfileGranularity::Phase, "Compute Synchronization Exchange Synchronization Exchange Idle",
       "- e se se e"},
      {ProfileGranularity::Step,
       "Compute Compute Synchronization Exchange Synchronization Exchange Idle", "e e se se e"},
  };
  const Schedule schedule = mixed_schedule();
  for (const Case& c : cases) {
    INFO(profile_granularity_name(c.granularity));
    const auto profiled = profile_steps(schedule, mixed_program(), c.granularity);
    REQUIRE_MESSAGE(profiled, profiled.error().message);
    CHECK(kinds(profiled->steps) == c.kinds);
    CHECK(flags(profiled->boundaries) == c.flags);
    for (std::size_t i = 0; i < profiled->steps.size(); ++i) {
      CHECK(profiled->steps[i].local_index == i);
    }
  }
}

TEST_CASE("set boundary flags match the profiled steps at every granularity") {
  // In the last program "x" is lowered for tile 0 while phase 5 schedules a call on tile 1 only,
  // so at phase granularity phase_compute_profile_step describes it as idle. It still adds one
  // step and one flag, which keeps the counts equal.
  const std::vector<LoweredTileProgram> programs = {
      mixed_program(),
      LoweredTileProgram{1, {}},
      LoweredTileProgram{1, {exchange_step(0, 0), exchange_step(0, 1), exchange_step(1, 0)}},
      LoweredTileProgram{0, {idle_step(3, 3), exchange_step(4, 0), compute_step(5, "x")}},
  };
  const Schedule schedule = mixed_schedule();
  for (std::size_t p = 0; p < programs.size(); ++p) {
    for (const ProfileGranularity granularity : ALL_GRANULARITIES) {
      CAPTURE(p);
      INFO(profile_granularity_name(granularity));
      const auto profiled = profile_steps(schedule, programs[p], granularity);
      REQUIRE_MESSAGE(profiled, profiled.error().message);
      CHECK(profiled->boundaries.size() == programs[p].steps.size());
      CHECK(set_flags(profiled->boundaries) == profiled->steps.size());
    }
  }
}

TEST_CASE("phase granularity compacts exchange metadata and step granularity keeps it") {
  const Schedule schedule = mixed_schedule();
  const LoweredTileProgram program{0, {exchange_step(4, 0)}};

  const auto phase = profile_steps(schedule, program, ProfileGranularity::Phase);
  const auto step = profile_steps(schedule, program, ProfileGranularity::Step);
  REQUIRE(phase);
  REQUIRE(step);
  // Tile 0 sends the single 64-byte transfer of phase 4 and receives nothing. Phase 5 has no call
  // on tile 0, so the next_ entries come from that phase's first call, "later" on tile 1, whose
  // role is empty.
  const std::string totals = "active=true; send_count=1; receive_count=0; send_bytes=64; receive_bytes=0";
  CHECK(fmt::format("{}", fmt::join(phase->steps[1].metadata, "; ")) == totals + "; next_kernel=later; next_role=");
  CHECK(fmt::format("{}", fmt::join(step->steps[1].metadata, "; ")) ==
        totals + "; send_0=tensor=7,destination_tile=1,bytes=64; next_kernel=later; next_role=");
  // The rendezvous is described the same way in both.
  CHECK(phase->steps[0] == step->steps[0]);
  CHECK(step->steps[0] == synchronization_profile_step(schedule, 0, 0, 4, 0, true));
}

TEST_CASE("an epoch is idle only when its row starts with the idle sans word") {
  struct Case {
    const char* what;
    kivo_compiler::ExchangeRow row;
    const char* active;
  };
  // The marker counts only in first place: as the second word it leaves the epoch active, and so
  // do an empty row and a null one.
  const Case cases[] = {
      {"idle marker", make_row({0x40C00000, 0x1}), "false"},
      {"active sans", make_row({0x40C00001}), "true"},
      {"marker not first", make_row({0x1, 0x40C00000}), "true"},
      {"empty row", make_row({}), "true"},
      {"no row", nullptr, "true"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const LoweredTileProgram program{0, {LoweredTileStep{LoweredTileStep::Exchange{4, 0, c.row}}}};
    const auto profiled = profile_steps(mixed_schedule(), program, ProfileGranularity::Step);
    REQUIRE(profiled);
    REQUIRE(profiled->steps.size() == 2);
    // Both steps must agree, as the synchronisation copies its active entry from the exchange.
    for (const ProfileStep& step : profiled->steps) {
      CHECK(step.metadata.front().name == "active");
      CHECK(step.metadata.front().value == c.active);
    }
  }
}

TEST_CASE("a phase run starting with an exchange refuses other step kinds") {
  const LoweredTileProgram program{0, {exchange_step(4, 0), compute_step(4, "stray")}};
  const auto profiled = profile_steps(mixed_schedule(), program, ProfileGranularity::Phase);
  REQUIRE_FALSE(profiled);
  CHECK(profiled.error().message ==
        "internal error: entered unreachable code: one phase lowered to mixed step kinds");
  // Step granularity describes each lowered step on its own.
  CHECK(profile_steps(mixed_schedule(), program, ProfileGranularity::Step));
}

TEST_CASE("a phase run starting with a compute step stands for the whole run") {
  // The reverse order of the previous test is accepted, because the first step of the run decides.
  // The exchange in the middle gets no steps or flags of its own, and the single Compute step ends
  // at the last lowered step.
  const LoweredTileProgram program{0, {compute_step(3, "first"), exchange_step(3, 0), compute_step(3, "second")}};
  const auto profiled = profile_steps(mixed_schedule(), program, ProfileGranularity::Phase);
  REQUIRE_MESSAGE(profiled, profiled.error().message);
  CHECK(kinds(profiled->steps) == "Compute");
  CHECK(flags(profiled->boundaries) == "- - e");
}

TEST_CASE("a compute run whose phase does not compute reports the internal error") {
  // Phase 4 exists but exchanges, so it is the kind of the phase that fails here, not its number.
  const LoweredTileProgram program{0, {compute_step(4, "misplaced")}};
  const auto profiled = profile_steps(mixed_schedule(), program, ProfileGranularity::Phase);
  REQUIRE_FALSE(profiled);
  CHECK(profiled.error().message == "internal error: entered unreachable code: expected a compute phase");
}

TEST_CASE("append_exchange_profile refuses anything but a lowered exchange step, changing nothing") {
  const Schedule schedule = mixed_schedule();
  const LoweredTileProgram program{0, {compute_step(3, "first"), exchange_step(4, 0)}};
  struct Case {
    const char* what;
    std::uint64_t step_index;
    std::size_t boundary_count;
    const char* message;
  };
  // Index 2 comes with three boundaries, so only the lowered step is missing there. UINT64_MAX
  // lacks both and expects the step's message, which fixes the order of the two checks. The last
  // case has a valid exchange step 1 but only boundary 0.
  const Case cases[] = {
      {"compute step", 0, 2, "internal error: entered unreachable code: expected a lowered exchange step"},
      {"past the program", 2, 3, "internal error: entered unreachable code: expected a lowered exchange step"},
      {"largest index", UINT64_MAX, 2, "internal error: entered unreachable code: expected a lowered exchange step"},
      {"missing boundary", 1, 1, "internal error: entered unreachable code: expected one boundary per lowered step"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    std::vector<ProfileStep> steps(1);
    std::vector<ProfileBoundary> boundaries(c.boundary_count);
    const auto appended = append_exchange_profile(schedule, program, steps, boundaries, c.step_index, false);
    REQUIRE_FALSE(appended);
    CHECK(appended.error().message == c.message);
    CHECK(steps.size() == 1);
    CHECK(set_flags(boundaries) == 0);
  }
}

TEST_CASE("append_exchange_profile numbers its two steps after the existing ones") {
  const Schedule schedule = mixed_schedule();
  const LoweredTileProgram program{0, {compute_step(3, "first"), exchange_step(4, 2)}};
  // Local indexes continue from steps.size(), giving 3 and 4, while the flags go to boundary 1,
  // the lowered step's index.
  std::vector<ProfileStep> steps(3);
  std::vector<ProfileBoundary> boundaries(2);
  REQUIRE(append_exchange_profile(schedule, program, steps, boundaries, 1, true));
  REQUIRE(steps.size() == 5);
  CHECK(steps[3].kind == ProfileStepKind::Synchronization);
  CHECK(steps[3].local_index == 3);
  CHECK(steps[4].kind == ProfileStepKind::Exchange);
  CHECK(steps[4].local_index == 4);
  CHECK(steps[4].epoch == 2);
  CHECK(flags(boundaries) == "- se");
}

TEST_CASE("host transfers take two host phases each but the last") {
  struct Case {
    std::uint32_t transfers;
    std::uint32_t phases;
  };
  // For n > 0 the count is 2n - 1, so 1023 gives 2045, and no transfers give 0 rather than
  // wrapping below zero. 2147483647 is the largest accepted input, as its double, 4294967294,
  // still fits in 32 bits.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {1023, 2045}, {2147483647U, 4294967293U}};
  for (const Case& c : cases) {
    CAPTURE(c.transfers);
    const auto phases = host_transfer_phase_count(c.transfers);
    REQUIRE(phases);
    CHECK(*phases == c.phases);
  }
  // For 2147483648 the result 4294967295 would itself fit, but the doubled value 4294967296 does
  // not, and that decides the failure.
  for (const std::uint32_t transfers : {2147483648U, 4294967295U}) {
    CAPTURE(transfers);
    const auto phases = host_transfer_phase_count(transfers);
    REQUIRE_FALSE(phases);
    CHECK(phases.error().message == "host phase count overflow");
  }
}

TEST_CASE("steps described through a schedule index equal those described from the schedule") {
  // Random phases over four tiles: exchanges with transfers between any tiles
  // (a tile sending to itself included), compute phases with calls on some
  // tiles, annotations shared by all calls or not, and idle tiles.
  kivo_testing::RandomPicks pick(17);
  for (int round = 0; round < 100; ++round) {
    CAPTURE(round);
    Schedule schedule;
    schedule.tile_count = 4;
    std::vector<LoweredTileProgram> programs(4);
    for (std::uint16_t tile = 0; tile < 4; ++tile) programs[tile].tile = tile;
    for (std::uint64_t phase = 0; phase < 10; ++phase) {
      if (pick(2) == 0) {
        std::vector<Transfer> transfers(pick(8));
        for (Transfer& transfer : transfers) {
          transfer = Transfer{static_cast<std::uint16_t>(pick(4)), static_cast<std::uint16_t>(pick(4)),
                              TensorId{pick(5)}, 4 * pick(100)};
        }
        schedule.phases.push_back(Phase{Phase::Exchange{std::move(transfers)}});
        // Drawn once per phase, so all four programs get the same epochs, while the row word is
        // drawn for each tile and epoch, so active and idle can differ between them.
        const std::uint32_t epochs = 1 + pick(2);
        for (auto& program : programs) {
          for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
            program.steps.push_back(exchange_step(phase, epoch, {pick(2) == 0 ? kivo_exchange::SANS_BASE : 7U}));
          }
        }
        continue;
      }
      std::vector<KernelCommand> commands(pick(6));
      for (KernelCommand& command : commands) {
        command.tile = static_cast<std::uint16_t>(pick(4));
        command.specialization.operation = fmt::format("kernel_{}", pick(3));
        command.specialization.role = "elementwise";
        // Every call has a layer and a label but only some get a block, so the annotations common
        // to a whole phase can vary from phase to phase.
        command.metadata = {{"layer", std::to_string(pick(2))}, {"label", fmt::format("call {}", pick(9))}};
        if (pick(2) == 0) command.metadata.emplace("block", "0");
      }
      // Copied rather than moved, because the loop below still reads the commands to lower them in
      // the same order.
      schedule.phases.push_back(Phase{Phase::Compute{commands, OpId{phase}}});
      for (auto& program : programs) {
        bool computes = false;
        for (const KernelCommand& command : commands) {
          if (command.tile != program.tile) continue;
          program.steps.push_back(compute_step(phase, command.specialization.operation));
          computes = true;
        }
        if (!computes) program.steps.push_back(idle_step(phase, phase));
      }
    }
    // Built after the last phase is added, then reused for all four programs at each granularity.
    const ProfileScheduleIndex index(schedule);
    for (const auto& program : programs) {
      for (const ProfileGranularity granularity : ALL_GRANULARITIES) {
        const auto scanned = profile_steps(schedule, program, granularity);
        const auto indexed = profile_steps(index, program, granularity);
        REQUIRE_MESSAGE(scanned, scanned.error().message);
        REQUIRE_MESSAGE(indexed, indexed.error().message);
        CHECK(*indexed == *scanned);
      }
    }
  }
}

/*
 * Checks the names, numbers and metadata of profiled steps on small schedules and commands built
 * by hand. Commands go into compute phases, transfers into exchange phases and the phases into a
 * schedule; a descriptor then describes one step, whose metadata is joined into one string.
 * Comparing that whole string fixes the order of the entries and also catches an entry that should
 * not be there. Phase numbers in the cases are positions in the schedule's phase list, so putting
 * a phase in front shifts them.
 */
#include "kivo_runtime/profile_step_descriptors.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "support/kernel_calls.hpp"

using namespace kivo_runtime;
using kivo_compiler::KernelCommand;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::Schedule;
using kivo_compiler::SpecializationKey;
using kivo_compiler::TensorId;
using kivo_compiler::Transfer;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

namespace {

// Keeps the stored order, so a moved entry fails a comparison just as a missing one does; a step
// without metadata gives an empty string.
std::string rendered(const ProfileStep& step) {
  return fmt::format("{}", fmt::join(step.metadata, "; "));
}

// The fixed shape 64 and six workers are where shape=64 and worker_count=6 in the expected texts
// come from. Cases vary only tile, kernel, role and metadata. The map sorts metadata by key,
// whatever order a case writes it in.
KernelCommand command_on(std::uint16_t tile, std::string kernel, std::string role,
                         std::map<std::string, std::string> metadata = {}) {
  return kivo_testing::KernelCall(std::move(kernel))
      .on(tile)
      .tensors(3, {1, 2})
      .specialized({64}, 6, std::move(role), 8)
      .metadata(std::move(metadata))
      .scheduled();
}

Phase compute(std::vector<KernelCommand> commands, std::uint64_t op = 2) {
  return Phase{Phase::Compute{std::move(commands), OpId{op}}};
}

Phase exchange(std::vector<Transfer> transfers = {}) {
  return Phase{Phase::Exchange{std::move(transfers)}};
}

Schedule schedule_of(std::vector<Phase> phases) {
  Schedule schedule;
  schedule.phases = std::move(phases);
  schedule.tile_count = 8;
  return schedule;
}

}  // namespace

TEST_CASE("a compute step is named by label, else by kernel and role") {
  struct Case {
    const char* label;
    const char* role;
    const char* operation;
  };
  // A label replaces the whole name, role included. Without one, an empty role drops the
  // parentheses too, whereas idle and exchange names keep them, so the formats must not be merged.
  const Case cases[] = {
      {"layer 3 GeLU", "activation", "layer 3 GeLU"},
      {nullptr, "activation", "gelu_c16_to_a8 (activation)"},
      {nullptr, "", "gelu_c16_to_a8"},
  };
  for (const Case& c : cases) {
    INFO(c.operation);
    LoweredComputeCommand command;
    command.specialization.operation = "gelu_c16_to_a8";
    command.specialization.role = c.role;
    if (c.label != nullptr) command.metadata["label"] = c.label;
    const ProfileStep step = compute_profile_step(0, command);
    CHECK(step.operation == c.operation);
    CHECK(step.kernel == "gelu_c16_to_a8");
  }
}

TEST_CASE("a compute step pairs inputs with addresses only as far as both reach") {
  struct Case {
    std::vector<TensorId> inputs;
    std::vector<std::uint32_t> addresses;
    const char* entries;
  };
  // Pairing stops at the shorter list: three tensors with two addresses give two pairs and tensor
  // 12 gets no entry, and an address without a tensor is left out. Address 0 counts as a real
  // address and prints as 0x0.
  const Case cases[] = {
      {{TensorId{9}, TensorId{10}, TensorId{12}}, {0x50000, 0x54000},
       "input_0_tensor=9; input_0_address=0x50000; input_1_tensor=10; input_1_address=0x54000"},
      {{TensorId{9}}, {0x0, 0x54000}, "input_0_tensor=9; input_0_address=0x0"},
      {{}, {0x50000}, ""},
  };
  for (const Case& c : cases) {
    INFO(c.entries);
    LoweredComputeCommand command;
    command.inputs = c.inputs;
    command.input_addresses = c.addresses;
    const ProfileStep step = compute_profile_step(0, command);
    // The first six entries are role, shape, worker_count, alignment, output_tensor and
    // output_address, present even when they were not set. As this command has no arguments or
    // metadata, the rest is the inputs alone.
    std::vector<kivo_package::ProfileMetadata> inputs(step.metadata.begin() + 6, step.metadata.end());
    CHECK(fmt::format("{}", fmt::join(inputs, "; ")) == c.entries);
  }
}

TEST_CASE("a compute step with an empty shape and no role keeps both entries, empty") {
  LoweredComputeCommand command;
  command.specialization = SpecializationKey{"copy", {}, 255, "", 4};
  command.arguments = {7, 0};
  command.output = TensorId{0};
  command.output_address = 0xE7FFC;
  CHECK(rendered(compute_profile_step(0, command)) ==
        "role=; shape=; worker_count=255; alignment=4; output_tensor=0; "
        "output_address=0xe7ffc; argument_0=7; argument_1=0");
}

TEST_CASE("step indexes keep the low 32 bits of their 64-bit sources") {
  LoweredComputeCommand command;
  // 2^32 + 7 keeps 7, and the index 3 * 2^32 + 5 keeps 5: the high bits are cut off without an
  // error.
  command.phase = (std::uint64_t{1} << 32) + 7;
  const ProfileStep compute_step = compute_profile_step((std::uint64_t{3} << 32) + 5, command);
  CHECK(compute_step.local_index == 5);
  CHECK(compute_step.phase == 7);

  const Schedule schedule = schedule_of({exchange()});
  const ProfileStep exchange_step =
      exchange_profile_step(schedule, 0, 1, 0, (std::uint64_t{1} << 33) + 2, true);
  CHECK(exchange_step.epoch == 2);
}

TEST_CASE("a phase compute step stands for all of the tile's calls and drops the label") {
  // Tile 7's first call supplies name, kernel and metadata, so the step shows layer=3 and not the
  // second call's 4; the second call is seen only in active_commands=2. Tile 2's call comes first
  // in the phase but has no influence on tile 7.
  const Schedule schedule = schedule_of({
      exchange(),
      compute({command_on(2, "add_u32", "elementwise"),
               command_on(7, "gelu_c16_to_a8", "activation", {{"label", "layer 3 GeLU"}, {"layer", "3"}}),
               command_on(7, "gelu_c16_to_a8", "activation", {{"label", "second"}, {"layer", "4"}})},
              9),
  });
  const auto step = phase_compute_profile_step(schedule, 7, 4, 1);
  REQUIRE_MESSAGE(step, step.error().message);
  CHECK(step->operation == "layer 3 GeLU");
  CHECK(step->kernel == "gelu_c16_to_a8");
  CHECK(step->kind == ProfileStepKind::Compute);
  CHECK(step->local_index == 4);
  CHECK(step->phase == 1);
  CHECK(rendered(*step) == "role=activation; shape=64; worker_count=6; active_commands=2; layer=3");

  // Without a label, the kernel name alone; no role is added.
  const auto unlabelled = phase_compute_profile_step(schedule, 2, 0, 1);
  REQUIRE(unlabelled);
  CHECK(unlabelled->operation == "add_u32");
}

TEST_CASE("a phase compute step for a tile without calls is the phase's idle step") {
  const Schedule schedule = schedule_of({compute({command_on(1, "add_u32", "elementwise")}, 5)});
  const auto step = phase_compute_profile_step(schedule, 0, 3, 0);
  REQUIRE(step);
  // Having no calls in the phase is a success, not an error.
  CHECK(*step == idle_compute_profile_step(schedule, 3, OpId{5}, 0));
  CHECK(step->kind == ProfileStepKind::Idle);
}

TEST_CASE("a phase compute step refuses a phase that does not compute") {
  const Schedule schedule = schedule_of({exchange(), compute({})});
  // Phase 0 exists but exchanges, 2 is one past the last, and UINT64_MAX is far past it.
  for (const std::uint64_t phase : {std::uint64_t{0}, std::uint64_t{2}, UINT64_MAX}) {
    CAPTURE(phase);
    const auto step = phase_compute_profile_step(schedule, 0, 0, phase);
    REQUIRE_FALSE(step);
    CHECK(step.error().message == "internal error: entered unreachable code: expected a compute phase");
  }
}

TEST_CASE("an idle step reports only the annotations the whole phase shares") {
  // Of the first command's metadata, only layer has the same value in the other two. precision is
  // missing from them, stage is b in the second, and label is left out although all three agree on
  // it. Kernel, role and shape come from the first command alone, despite sub_u32 in the second.
  const Schedule schedule = schedule_of({compute({
      command_on(1, "add_u32", "elementwise",
                 {{"label", "first"}, {"layer", "3"}, {"precision", "u32"}, {"stage", "a"}}),
      command_on(2, "sub_u32", "other", {{"label", "first"}, {"layer", "3"}, {"stage", "b"}}),
      command_on(3, "add_u32", "elementwise", {{"label", "first"}, {"layer", "3"}, {"stage", "a"}}),
  })});
  const ProfileStep step = idle_compute_profile_step(schedule, 6, OpId{2}, 0);
  CHECK(step.operation == "idle during add_u32 (elementwise)");
  CHECK(step.kind == ProfileStepKind::Idle);
  CHECK(step.kernel.empty());
  CHECK(step.epoch == 0);
  CHECK(step.local_index == 6);
  CHECK(rendered(step) ==
        "active=false; scheduled_kernel=add_u32; scheduled_role=elementwise; scheduled_shape=64; layer=3");
}

TEST_CASE("an idle step keeps the parentheses of an empty role") {
  const Schedule schedule = schedule_of({compute({command_on(1, "add_u32", "")})});
  CHECK(idle_compute_profile_step(schedule, 0, OpId{2}, 0).operation == "idle during add_u32 ()");
}

TEST_CASE("an idle step of a phase without commands names the op alone") {
  const Schedule schedule = schedule_of({compute({}), exchange()});
  // An empty compute phase, an exchange phase and two numbers past the end fall back alike;
  // phase_compute_profile_step would refuse the last three.
  for (const std::uint64_t phase : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, UINT64_MAX}) {
    CAPTURE(phase);
    const ProfileStep step = idle_compute_profile_step(schedule, 0, OpId{2}, phase);
    CHECK(step.operation == "idle compute op 2");
    CHECK(rendered(step) == "active=false");
  }
}

TEST_CASE("an exchange step counts the tile's sent and received transfers") {
  // A transfer lists source tile, destination tile, tensor and bytes. The one from tile 0 to
  // itself counts on both sides. Tile 0 sends 256 + 4 + 4294967295 = 4294967555 bytes, so the
  // totals need more than 32 bits; it receives 16 + 4 = 20.
  const Schedule schedule = schedule_of({exchange({
      Transfer{0, 5, TensorId{3}, 256},
      Transfer{4, 0, TensorId{8}, 16},
      Transfer{0, 0, TensorId{9}, 4},
      Transfer{0, 6, TensorId{4}, 4294967295U},
  })});
  struct Case {
    std::uint16_t tile;
    const char* entries;
  };
  // send_N and receive_N number the tile's own transfers, not the schedule's: tensor 4 is fourth
  // in the list but send_2 for tile 0. Tile 2 moves nothing and still gets the four totals, as
  // zeros.
  const Case cases[] = {
      {0,
       "active=true; send_count=3; receive_count=2; send_bytes=4294967555; receive_bytes=20; "
       "send_0=tensor=3,destination_tile=5,bytes=256; send_1=tensor=9,destination_tile=0,bytes=4; "
       "send_2=tensor=4,destination_tile=6,bytes=4294967295; "
       "receive_0=tensor=8,source_tile=4,bytes=16; receive_1=tensor=9,source_tile=0,bytes=4"},
      {5,
       "active=true; send_count=0; receive_count=1; send_bytes=0; receive_bytes=256; "
       "receive_0=tensor=3,source_tile=0,bytes=256"},
      {2, "active=true; send_count=0; receive_count=0; send_bytes=0; receive_bytes=0"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.tile);
    const ProfileStep step = exchange_profile_step(schedule, c.tile, 0, 0, 0, true);
    CHECK(step.operation == "exchange phase 0");
    CHECK(rendered(step) == c.entries);
  }
}

TEST_CASE("an exchange step without a following compute call has no next entries") {
  struct Case {
    const char* what;
    Schedule schedule;
    std::uint64_t phase;
  };
  // Only the directly following phase counts, so the call in phase 2 of the second case is not
  // used. UINT64_MAX has no following number, since adding one wraps to 0. Without a next call the
  // step is named by its phase number.
  const Case cases[] = {
      {"last phase", schedule_of({compute({}), exchange()}), 1},
      {"followed by an exchange", schedule_of({exchange(), exchange(), compute({command_on(0, "k", "")})}), 0},
      {"followed by a compute phase without commands", schedule_of({exchange(), compute({})}), 0},
      {"past the last phase", schedule_of({exchange()}), 1},
      {"at the largest phase number", schedule_of({exchange()}), UINT64_MAX},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const ProfileStep step = exchange_profile_step(c.schedule, 0, 0, c.phase, 0, false);
    CHECK(step.operation == fmt::format("exchange phase {}", c.phase));
    CHECK(rendered(step) == "active=false; send_count=0; receive_count=0; send_bytes=0; receive_bytes=0");
  }
}

TEST_CASE("an exchange step's next call is the tile's own, else the phase's first") {
  // Tile 3 gets its own call although it is second in the phase; tile 0 has none and gets the
  // first, add_u32. The call's metadata follows with next_ before the key, but without the label.
  const Schedule schedule = schedule_of({
      exchange(),
      compute({command_on(1, "add_u32", "elementwise", {{"label", "add"}, {"layer", "2"}, {"z", "last"}}),
               command_on(3, "gelu_c16_to_a8", "", {{"layer", "3"}, {"layer_norm", "yes"}})}),
  });
  const ProfileStep own = exchange_profile_step(schedule, 3, 0, 0, 0, true);
  CHECK(own.operation == "exchange for gelu_c16_to_a8 ()");
  CHECK(rendered(own) ==
        "active=true; send_count=0; receive_count=0; send_bytes=0; receive_bytes=0; "
        "next_kernel=gelu_c16_to_a8; next_role=; next_layer=3; next_layer_norm=yes");

  const ProfileStep other = exchange_profile_step(schedule, 0, 0, 0, 0, true);
  CHECK(other.operation == "exchange for add_u32 (elementwise)");
  CHECK(rendered(other) ==
        "active=true; send_count=0; receive_count=0; send_bytes=0; receive_bytes=0; "
        "next_kernel=add_u32; next_role=elementwise; next_layer=2; next_z=last");
}

TEST_CASE("a synchronisation step keeps only activity, next kernel, role and layer") {
  // next_layer_norm stays beside next_layer while next_z is dropped, so the beginning of the key
  // decides and not its full name. The transfer totals and send_0 go as well.
  const Schedule schedule = schedule_of({
      exchange({Transfer{0, 1, TensorId{3}, 256}}),
      compute({command_on(0, "add_u32", "elementwise", {{"layer", "3"}, {"layer_norm", "yes"}, {"z", "last"}})}),
  });
  const ProfileStep sync = synchronization_profile_step(schedule, 0, 4, 0, 2, true);
  CHECK(sync.operation == "sync before exchange for add_u32 (elementwise)");
  CHECK(sync.kind == ProfileStepKind::Synchronization);
  CHECK(sync.kernel.empty());
  CHECK(sync.local_index == 4);
  CHECK(sync.epoch == 2);
  CHECK(rendered(sync) ==
        "active=true; next_kernel=add_u32; next_role=elementwise; next_layer=3; next_layer_norm=yes");

  // The exchange sits at index 5 and its rendezvous at 4, so the index has to be passed in; the
  // other values must match what the schedule gives.
  const ProfileStep exchange_step = exchange_profile_step(schedule, 0, 5, 0, 2, true);
  ProfileStep derived = synchronization_profile_step_before(exchange_step, 4);
  CHECK(derived == sync);
}

TEST_CASE("compaction drops per-transfer entries and keeps the rest in order") {
  const Schedule schedule = schedule_of({
      exchange({Transfer{0, 1, TensorId{3}, 256}, Transfer{0, 2, TensorId{4}, 8}, Transfer{2, 0, TensorId{5}, 1}}),
      compute({command_on(0, "add_u32", "elementwise", {{"layer", "3"}})}),
  });
  ProfileStep step = exchange_profile_step(schedule, 0, 1, 0, 0, true);
  const ProfileStep full = step;
  // Works in place, hence the copy above. send_0, send_1 and receive_0 go, but the totals of those
  // transfers stay: 256 + 8 = 264 bytes sent and 1 received.
  compact_exchange_profile(step);
  CHECK(rendered(step) ==
        "active=true; send_count=2; receive_count=1; send_bytes=264; receive_bytes=1; "
        "next_kernel=add_u32; next_role=elementwise; next_layer=3");
  CHECK(step.operation == full.operation);
  CHECK(step.local_index == full.local_index);
}

/*
 * Builds the ProfileStep records that describe compute, idle, exchange and synchronisation work: a
 * kind, an operation text and an ordered list of name and value entries. The functions that need a
 * schedule mostly come in two overloads, one scanning it and one reading a ProfileScheduleIndex;
 * both gather calls or transfers and pass them to a shared describe function, so the text is
 * written in one place. A synchronisation step is filtered from a finished exchange step rather
 * than described on its own. Only phase_compute_profile_step can report an error, when its phase
 * does not compute.
 */
#include "kivo_runtime/profile_step_descriptors.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/profile_schedule_index.hpp"

namespace kivo_runtime {

namespace {

using kivo_compiler::KernelCommand;
using kivo_compiler::Phase;
using kivo_compiler::Schedule;
using kivo_compiler::Transfer;
using kivo_package::ProfileMetadata;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

// A call's label becomes the operation text, so the phase-level compute step and the next_ entries
// leave this key out of their metadata; compute_profile_step lists it as well.
constexpr std::string_view LABEL_KEY = "label";

// Profile steps keep the low 32 bits of 64-bit indexes.
constexpr std::uint32_t low_bits(std::uint64_t index) noexcept {
  // The conversion wraps modulo 2^32 without failing, so 4294967298 becomes 2. Lookups in the
  // schedule therefore use the 64-bit value, before it is narrowed.
  return static_cast<std::uint32_t>(index);
}

std::string hex_address(std::uint32_t address) { return fmt::format("0x{:x}", address); }

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  return fmt::format("{}", fmt::join(shape, "x"));
}

// Returns a pointer into `metadata`, valid while the entry stays there. An empty label is still
// found and differs from nullptr, so callers then use the empty text.
const std::string* label_of(const std::map<std::string, std::string>& metadata) {
  const auto found = metadata.find(std::string(LABEL_KEY));
  return found == metadata.end() ? nullptr : &found->second;
}

// The phase numbered `phase` when it exists and computes; nothing otherwise.
const Phase::Compute* compute_phase(const Schedule& schedule, std::uint64_t phase) {
  // exchange_profile_step asks for the phase after its own, which for the last phase equals
  // phases.size(); the check must come before the unchecked index.
  if (phase >= schedule.phases.size()) return nullptr;
  return std::get_if<Phase::Compute>(&schedule.phases[phase].kind);
}

// The transfers of phase `phase` when it exists and exchanges; none otherwise.
std::span<const Transfer> exchange_transfers(const Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) return {};
  const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[phase].kind);
  return exchange ? std::span<const Transfer>(exchange->transfers) : std::span<const Transfer>();
}

// The call that follows an exchange phase on a tile, given the tile's first
// call in the next phase (`own`, nullptr when none) and all of that phase's
// calls: the tile's own call, or the phase's first call when it has none.
const KernelCommand* next_call(const KernelCommand* own, std::span<const KernelCommand> all) {
  // With calls on tiles 1 and 2 only, tile 0 gets the first call in the list, so an exchange can
  // still name the work that follows on a tile that then idles.
  if (own != nullptr) return own;
  return all.empty() ? nullptr : &all.front();
}

// The calls of phase `phase` when it exists and computes; none otherwise.
std::span<const KernelCommand> compute_calls(const Schedule& schedule, std::uint64_t phase) {
  const Phase::Compute* compute = compute_phase(schedule, phase);
  return compute ? std::span<const KernelCommand>(compute->commands) : std::span<const KernelCommand>();
}

// The names kept here are a subset of those kept_by_compaction accepts, so a synchronisation step
// comes out the same whether or not its exchange was compacted before. A new name here needs a
// match there to hold this. The prefix also admits longer names such as next_layer_kind.
bool kept_by_synchronization(std::string_view name) {
  return name == ACTIVE_ENTRY || name == "next_kernel" || name == "next_role" ||
         name.starts_with("next_layer");
}

// The totals are matched in full because a test for the prefix send_ would also keep send_0, the
// per-transfer detail that compaction removes.
bool kept_by_compaction(std::string_view name) {
  return name == ACTIVE_ENTRY || name == "send_count" || name == "receive_count" ||
         name == "send_bytes" || name == "receive_bytes" || name.starts_with("next_");
}

}  // namespace

// Works from the lowered command alone, without a schedule, so it has no failure to report. The
// operation text is the label if there is one, else operation and role, as in "add (elementwise)",
// else the bare operation.
ProfileStep compute_profile_step(std::uint64_t local_index,
                                 const kivo_compiler::LoweredComputeCommand& command) {
  const auto& specialization = command.specialization;
  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(command.phase);
  step.epoch = 0;
  step.kind = ProfileStepKind::Compute;
  step.kernel = specialization.operation;
  if (const std::string* label = label_of(command.metadata)) {
    step.operation = *label;
  } else if (!specialization.role.empty()) {
    step.operation = fmt::format("{} ({})", specialization.operation, specialization.role);
  } else {
    step.operation = specialization.operation;
  }

  // Tensors and addresses are matched by position, and the shorter list sets the count: three
  // inputs with two addresses give entries for inputs 0 and 1, and no index runs past either list.
  const std::size_t paired = std::min(command.inputs.size(), command.input_addresses.size());
  auto& metadata = step.metadata;
  metadata.reserve(6 + 2 * paired + command.arguments.size() + command.metadata.size());
  metadata.push_back(profile_metadata("role", specialization.role));
  metadata.push_back(profile_metadata("shape", shape_text(specialization.shape)));
  metadata.push_back(profile_metadata("worker_count", specialization.worker_count));
  metadata.push_back(profile_metadata("alignment", specialization.alignment));
  metadata.push_back(profile_metadata("output_tensor", command.output.index));
  metadata.push_back(profile_metadata("output_address", hex_address(command.output_address)));
  for (std::size_t i = 0; i < paired; ++i) {
    metadata.push_back(profile_metadata(fmt::format("input_{}_tensor", i), command.inputs[i].index));
    metadata.push_back(
        profile_metadata(fmt::format("input_{}_address", i), hex_address(command.input_addresses[i])));
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    metadata.push_back(profile_metadata(fmt::format("argument_{}", i), command.arguments[i]));
  }
  for (const auto& [key, value] : command.metadata) {
    metadata.push_back(profile_metadata(key, value));
  }
  return step;
}

namespace {

using Annotation = ProfileScheduleIndex::Annotation;

// The idle step of compute phase `phase`, whose calls are `commands` (none
// when the phase does not compute) and of whose first call `shared` are the
// annotations every call carries.
ProfileStep describe_idle(std::span<const KernelCommand> commands, std::span<const Annotation* const> shared,
                          std::uint64_t local_index, kivo_compiler::OpId op, std::uint64_t phase) {
  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = 0;
  step.kind = ProfileStepKind::Idle;
  step.metadata.push_back(profile_metadata(ACTIVE_ENTRY, false));
  // Also taken for a phase that does not exist or does not compute. It must precede front(), which
  // needs a nonempty span; such a step has the active entry, false, as its sole metadata.
  if (commands.empty()) {
    step.operation = fmt::format("idle compute op {}", op);
    return step;
  }

  const KernelCommand& first = commands.front();
  const auto& specialization = first.specialization;
  step.operation = fmt::format("idle during {} ({})", specialization.operation, specialization.role);
  step.metadata.push_back(profile_metadata("scheduled_kernel", specialization.operation));
  step.metadata.push_back(profile_metadata("scheduled_role", specialization.role));
  step.metadata.push_back(profile_metadata("scheduled_shape", shape_text(specialization.shape)));
  // Only annotations that hold for the whole phase describe the idle tile.
  for (const Annotation* annotation : shared) {
    step.metadata.push_back(profile_metadata(annotation->first, annotation->second));
  }
  return step;
}

// The step standing for the tile's calls `own` in compute phase `phase`; the
// first of them represents the rest.
ProfileStep describe_phase_compute(std::span<const KernelCommand* const> own, std::uint64_t local_index,
                                   std::uint64_t phase) {
  // `own` must not be empty; both callers turn a tile without calls into an idle step first.
  const KernelCommand& representative = *own.front();
  const auto& specialization = representative.specialization;
  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = 0;
  step.kind = ProfileStepKind::Compute;
  step.kernel = specialization.operation;
  const std::string* label = label_of(representative.metadata);
  step.operation = label != nullptr ? *label : specialization.operation;

  auto& metadata = step.metadata;
  metadata.reserve(4 + representative.metadata.size());
  metadata.push_back(profile_metadata("role", specialization.role));
  metadata.push_back(profile_metadata("shape", shape_text(specialization.shape)));
  metadata.push_back(profile_metadata("worker_count", specialization.worker_count));
  // Records how many calls the step stands for: with "first" and "second" on one tile, the step
  // describes "first" and says 2.
  metadata.push_back(profile_metadata("active_commands", own.size()));
  for (const auto& [key, value] : representative.metadata) {
    if (key != LABEL_KEY) metadata.push_back(profile_metadata(key, value));
  }
  return step;
}

// The exchange step of a tile that sends `sent` and receives `received` in
// exchange phase `phase`, followed by the call `next` (if any).
ProfileStep describe_exchange(std::span<const Transfer* const> sent, std::span<const Transfer* const> received,
                              const KernelCommand* next, std::uint64_t local_index, std::uint64_t phase,
                              std::uint64_t epoch, bool active) {
  // A transfer from a tile to itself is in both lists, so its bytes count in both totals.
  std::uint64_t send_bytes = 0;
  for (const Transfer* transfer : sent) send_bytes += transfer->bytes;
  std::uint64_t receive_bytes = 0;
  for (const Transfer* transfer : received) receive_bytes += transfer->bytes;

  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = low_bits(epoch);
  step.kind = ProfileStepKind::Exchange;
  // The fallback prints the full 64-bit phase, while step.phase keeps only its low 32 bits.
  step.operation = next != nullptr ? fmt::format("exchange for {} ({})", next->specialization.operation,
                                                 next->specialization.role)
                                   : fmt::format("exchange phase {}", phase);

  auto& metadata = step.metadata;
  metadata.reserve(5 + sent.size() + received.size() + (next ? 2 + next->metadata.size() : 0));
  metadata.push_back(profile_metadata(ACTIVE_ENTRY, active));
  metadata.push_back(profile_metadata("send_count", sent.size()));
  metadata.push_back(profile_metadata("receive_count", received.size()));
  metadata.push_back(profile_metadata("send_bytes", send_bytes));
  metadata.push_back(profile_metadata("receive_bytes", receive_bytes));
  // Numbered by position among this tile's own sends, not by position in the phase: the phase's
  // fifth transfer is send_0 if it is the first from this tile.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    metadata.push_back(profile_metadata(
        fmt::format("send_{}", i), fmt::format("tensor={},destination_tile={},bytes={}", sent[i]->tensor,
                                               sent[i]->destination_tile, sent[i]->bytes)));
  }
  for (std::size_t i = 0; i < received.size(); ++i) {
    metadata.push_back(profile_metadata(
        fmt::format("receive_{}", i), fmt::format("tensor={},source_tile={},bytes={}", received[i]->tensor,
                                                  received[i]->source_tile, received[i]->bytes)));
  }
  if (next != nullptr) {
    metadata.push_back(profile_metadata("next_kernel", next->specialization.operation));
    metadata.push_back(profile_metadata("next_role", next->specialization.role));
    for (const auto& [key, value] : next->metadata) {
      // The prefix is what the two filters match on: layer becomes next_layer, kept by both, while
      // block becomes next_block, kept by compaction but not by the synchronisation step.
      if (key != LABEL_KEY) metadata.push_back(profile_metadata("next_" + key, value));
    }
  }
  return step;
}

kivo::Unexpected<kivo::Error> not_a_compute_phase() {
  return kivo::fail_with("internal error: entered unreachable code: expected a compute phase");
}

}  // namespace

kivo::Result<ProfileStep> phase_compute_profile_step(const Schedule& schedule, std::uint16_t tile,
                                                     std::uint64_t local_index, std::uint64_t phase) {
  const Phase::Compute* compute = compute_phase(schedule, phase);
  if (compute == nullptr) return not_a_compute_phase();
  std::vector<const KernelCommand*> own;
  for (const KernelCommand& command : compute->commands) {
    if (command.tile == tile) own.push_back(&command);
  }
  // A tile without calls in an existing compute phase is no error; it gets the idle step with the
  // phase's own op.
  if (own.empty()) return idle_compute_profile_step(schedule, local_index, compute->op, phase);
  return describe_phase_compute(own, local_index, phase);
}

kivo::Result<ProfileStep> phase_compute_profile_step(const ProfileScheduleIndex& index, std::uint16_t tile,
                                                     std::uint64_t local_index, std::uint64_t phase) {
  const Phase::Compute* compute = compute_phase(index.schedule(), phase);
  if (compute == nullptr) return not_a_compute_phase();
  // The first call becomes the representative, so the index has to list a tile's calls in schedule
  // order for both overloads to agree.
  const auto own = index.calls(phase, tile);
  if (own.empty()) return idle_compute_profile_step(index, local_index, compute->op, phase);
  return describe_phase_compute(own, local_index, phase);
}

ProfileStep idle_compute_profile_step(const Schedule& schedule, std::uint64_t local_index,
                                      kivo_compiler::OpId op, std::uint64_t phase) {
  const auto commands = compute_calls(schedule, phase);
  return describe_idle(commands, shared_annotations(commands), local_index, op, phase);
}

ProfileStep idle_compute_profile_step(const ProfileScheduleIndex& index, std::uint64_t local_index,
                                      kivo_compiler::OpId op, std::uint64_t phase) {
  return describe_idle(compute_calls(index.schedule(), phase), index.shared_annotations(phase), local_index, op,
                       phase);
}

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase,
                                  std::uint64_t epoch, bool active) {
  std::vector<const Transfer*> sent;
  std::vector<const Transfer*> received;
  for (const Transfer& transfer : exchange_transfers(schedule, phase)) {
    // Two separate tests, not an else, so that a transfer from a tile to itself is listed as both
    // sent and received.
    if (transfer.source_tile == tile) sent.push_back(&transfer);
    if (transfer.destination_tile == tile) received.push_back(&transfer);
  }
  const KernelCommand* next = nullptr;
  // Checked first so that `phase + 1` cannot wrap.
  if (phase < schedule.phases.size()) {
    const auto following = compute_calls(schedule, phase + 1);
    const auto own = std::find_if(following.begin(), following.end(),
                                  [tile](const KernelCommand& command) { return command.tile == tile; });
    next = next_call(own != following.end() ? &*own : nullptr, following);
  }
  return describe_exchange(sent, received, next, local_index, phase, epoch, active);
}

ProfileStep exchange_profile_step(const ProfileScheduleIndex& index, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                                  bool active) {
  const KernelCommand* next = nullptr;
  // Same wrap guard as above. For the last phase, phase + 1 equals the phase count and
  // compute_calls returns nothing, so there is no first call to fall back on.
  if (phase < index.schedule().phases.size()) {
    const auto own = index.calls(phase + 1, tile);
    next = next_call(own.empty() ? nullptr : own.front(), compute_calls(index.schedule(), phase + 1));
  }
  return describe_exchange(index.sent(phase, tile), index.received(phase, tile), next, local_index, phase, epoch,
                           active);
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase,
                                         std::uint64_t epoch, bool active) {
  // Builds the whole exchange step just to filter it; a caller that already has that step can use
  // synchronization_profile_step_before directly. The local index given to the inner step is
  // dropped.
  return synchronization_profile_step_before(
      exchange_profile_step(schedule, tile, local_index, phase, epoch, active), local_index);
}

ProfileStep synchronization_profile_step_before(const ProfileStep& exchange,
                                                std::uint64_t local_index) {
  ProfileStep step;
  step.local_index = low_bits(local_index);
  // Phase and epoch are already narrowed in the exchange step and are copied as they are, while
  // the local index is the synchronisation's own, since it takes a separate place in the step
  // list.
  step.phase = exchange.phase;
  step.epoch = exchange.epoch;
  step.kind = ProfileStepKind::Synchronization;
  step.operation = "sync before " + exchange.operation;
  for (const ProfileMetadata& entry : exchange.metadata) {
    if (kept_by_synchronization(entry.name)) step.metadata.push_back(entry);
  }
  return step;
}

void compact_exchange_profile(ProfileStep& step) {
  // std::erase_if keeps the remaining entries in order and only the metadata is touched, so a
  // second pass changes nothing. An exchange with one 64-byte send loses send_0 but keeps
  // send_count=1 and send_bytes=64.
  std::erase_if(step.metadata,
                [](const ProfileMetadata& entry) { return !kept_by_compaction(entry.name); });
}

}  // namespace kivo_runtime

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

namespace kivo_runtime {

namespace {

using kivo_compiler::KernelCommand;
using kivo_compiler::Phase;
using kivo_compiler::Schedule;
using kivo_compiler::Transfer;
using kivo_package::ProfileMetadata;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

constexpr std::string_view LABEL_KEY = "label";

// Profile steps keep the low 32 bits of 64-bit indexes.
constexpr std::uint32_t low_bits(std::uint64_t index) noexcept {
  return static_cast<std::uint32_t>(index);
}

std::string hex_address(std::uint32_t address) { return fmt::format("0x{:x}", address); }

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  return fmt::format("{}", fmt::join(shape, "x"));
}

const std::string* label_of(const std::map<std::string, std::string>& metadata) {
  const auto found = metadata.find(std::string(LABEL_KEY));
  return found == metadata.end() ? nullptr : &found->second;
}

// The phase numbered `phase` when it exists and computes; nothing otherwise.
const Phase::Compute* compute_phase(const Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) return nullptr;
  return std::get_if<Phase::Compute>(&schedule.phases[phase].kind);
}

// The transfers of phase `phase` when it exists and exchanges; none otherwise.
std::span<const Transfer> exchange_transfers(const Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) return {};
  const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[phase].kind);
  return exchange ? std::span<const Transfer>(exchange->transfers) : std::span<const Transfer>();
}

// The call that follows exchange phase `phase` on `tile`: the tile's first
// command of the next phase when that phase computes, or that phase's first
// command when the tile has none there.
const KernelCommand* next_call(const Schedule& schedule, std::uint16_t tile, std::uint64_t phase) {
  // Checked first so that `phase + 1` cannot wrap.
  if (phase >= schedule.phases.size()) return nullptr;
  const Phase::Compute* next = compute_phase(schedule, phase + 1);
  if (next == nullptr || next->commands.empty()) return nullptr;
  const auto own = std::find_if(next->commands.begin(), next->commands.end(),
                                [tile](const KernelCommand& command) { return command.tile == tile; });
  return own != next->commands.end() ? &*own : &next->commands.front();
}

bool has_value_everywhere(std::span<const KernelCommand> commands, const std::string& key,
                          const std::string& value) {
  return std::all_of(commands.begin(), commands.end(), [&](const KernelCommand& command) {
    const auto found = command.metadata.find(key);
    return found != command.metadata.end() && found->second == value;
  });
}

bool kept_by_synchronization(std::string_view name) {
  return name == "active" || name == "next_kernel" || name == "next_role" ||
         name.starts_with("next_layer");
}

bool kept_by_compaction(std::string_view name) {
  return name == "active" || name == "send_count" || name == "receive_count" ||
         name == "send_bytes" || name == "receive_bytes" || name.starts_with("next_");
}

}  // namespace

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

kivo::Result<ProfileStep> phase_compute_profile_step(const Schedule& schedule, std::uint16_t tile,
                                                     std::uint64_t local_index, std::uint64_t phase) {
  const Phase::Compute* compute = compute_phase(schedule, phase);
  if (compute == nullptr) {
    return kivo::fail_with("internal error: entered unreachable code: expected a compute phase");
  }

  const KernelCommand* representative = nullptr;
  std::uint64_t active_commands = 0;
  for (const KernelCommand& command : compute->commands) {
    if (command.tile != tile) continue;
    if (representative == nullptr) representative = &command;
    ++active_commands;
  }
  if (representative == nullptr) {
    return idle_compute_profile_step(schedule, local_index, compute->op, phase);
  }

  const auto& specialization = representative->specialization;
  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = 0;
  step.kind = ProfileStepKind::Compute;
  step.kernel = specialization.operation;
  const std::string* label = label_of(representative->metadata);
  step.operation = label != nullptr ? *label : specialization.operation;

  auto& metadata = step.metadata;
  metadata.reserve(4 + representative->metadata.size());
  metadata.push_back(profile_metadata("role", specialization.role));
  metadata.push_back(profile_metadata("shape", shape_text(specialization.shape)));
  metadata.push_back(profile_metadata("worker_count", specialization.worker_count));
  metadata.push_back(profile_metadata("active_commands", active_commands));
  for (const auto& [key, value] : representative->metadata) {
    if (key != LABEL_KEY) metadata.push_back(profile_metadata(key, value));
  }
  return step;
}

ProfileStep idle_compute_profile_step(const Schedule& schedule, std::uint64_t local_index,
                                      kivo_compiler::OpId op, std::uint64_t phase) {
  const Phase::Compute* compute = compute_phase(schedule, phase);
  const std::span<const KernelCommand> commands =
      compute ? std::span<const KernelCommand>(compute->commands) : std::span<const KernelCommand>();

  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = 0;
  step.kind = ProfileStepKind::Idle;
  step.metadata.push_back(profile_metadata("active", false));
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
  for (const auto& [key, value] : first.metadata) {
    if (key != LABEL_KEY && has_value_everywhere(commands, key, value)) {
      step.metadata.push_back(profile_metadata(key, value));
    }
  }
  return step;
}

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase,
                                  std::uint64_t epoch, bool active) {
  const std::span<const Transfer> transfers = exchange_transfers(schedule, phase);
  std::uint64_t send_count = 0;
  std::uint64_t receive_count = 0;
  std::uint64_t send_bytes = 0;
  std::uint64_t receive_bytes = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.source_tile == tile) {
      ++send_count;
      send_bytes += transfer.bytes;
    }
    if (transfer.destination_tile == tile) {
      ++receive_count;
      receive_bytes += transfer.bytes;
    }
  }
  const KernelCommand* next = next_call(schedule, tile, phase);

  ProfileStep step;
  step.local_index = low_bits(local_index);
  step.phase = low_bits(phase);
  step.epoch = low_bits(epoch);
  step.kind = ProfileStepKind::Exchange;
  step.operation = next != nullptr ? fmt::format("exchange for {} ({})", next->specialization.operation,
                                                 next->specialization.role)
                                   : fmt::format("exchange phase {}", phase);

  auto& metadata = step.metadata;
  metadata.reserve(5 + send_count + receive_count + (next ? 2 + next->metadata.size() : 0));
  metadata.push_back(profile_metadata("active", active));
  metadata.push_back(profile_metadata("send_count", send_count));
  metadata.push_back(profile_metadata("receive_count", receive_count));
  metadata.push_back(profile_metadata("send_bytes", send_bytes));
  metadata.push_back(profile_metadata("receive_bytes", receive_bytes));
  std::uint64_t sent = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.source_tile != tile) continue;
    metadata.push_back(profile_metadata(
        fmt::format("send_{}", sent++),
        fmt::format("tensor={},destination_tile={},bytes={}", transfer.tensor,
                    transfer.destination_tile, transfer.bytes)));
  }
  std::uint64_t received = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.destination_tile != tile) continue;
    metadata.push_back(profile_metadata(
        fmt::format("receive_{}", received++),
        fmt::format("tensor={},source_tile={},bytes={}", transfer.tensor, transfer.source_tile,
                    transfer.bytes)));
  }
  if (next != nullptr) {
    metadata.push_back(profile_metadata("next_kernel", next->specialization.operation));
    metadata.push_back(profile_metadata("next_role", next->specialization.role));
    for (const auto& [key, value] : next->metadata) {
      if (key != LABEL_KEY) metadata.push_back(profile_metadata("next_" + key, value));
    }
  }
  return step;
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase,
                                         std::uint64_t epoch, bool active) {
  return synchronization_profile_step_before(
      exchange_profile_step(schedule, tile, local_index, phase, epoch, active), local_index);
}

ProfileStep synchronization_profile_step_before(const ProfileStep& exchange,
                                                std::uint64_t local_index) {
  ProfileStep step;
  step.local_index = low_bits(local_index);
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
  std::erase_if(step.metadata,
                [](const ProfileMetadata& entry) { return !kept_by_compaction(entry.name); });
}

}  // namespace kivo_runtime

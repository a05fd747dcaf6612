// Kernel calls for tests, built one way whether a case needs the call as the
// schedule holds it (KernelCommand) or as a tile's program holds it
// (LoweredComputeCommand): name the kernel, set only the fields the case is
// about, and every other field keeps its default.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"

namespace kivo_testing {

/// A kernel call under construction; each setter returns the builder.
class KernelCall {
 public:
  explicit KernelCall(std::string operation) { call_.specialization.operation = std::move(operation); }

  /// The tile the scheduled call runs on (a lowered call has no tile).
  KernelCall& on(std::uint16_t tile) {
    tile_ = tile;
    return *this;
  }
  /// The phase of the lowered call.
  KernelCall& phase(std::uint64_t phase) {
    call_.phase = phase;
    return *this;
  }
  /// The operation of the lowered call.
  KernelCall& op(std::uint64_t op) {
    call_.op = kivo_compiler::OpId{op};
    return *this;
  }
  /// The tensor written and the tensors read.
  KernelCall& tensors(std::uint64_t output, const std::vector<std::uint64_t>& inputs) {
    call_.output = kivo_compiler::TensorId{output};
    call_.inputs.clear();
    for (const std::uint64_t input : inputs) call_.inputs.push_back(kivo_compiler::TensorId{input});
    return *this;
  }
  /// The address written and the addresses read, of the lowered call.
  KernelCall& addresses(std::uint32_t output, std::vector<std::uint32_t> inputs) {
    call_.output_address = output;
    call_.input_addresses = std::move(inputs);
    return *this;
  }
  KernelCall& arguments(std::vector<std::uint32_t> arguments) {
    call_.arguments = std::move(arguments);
    return *this;
  }
  /// The rest of the specialization key after the kernel's name.
  KernelCall& specialized(std::vector<std::uint64_t> shape, std::uint8_t worker_count, std::string role,
                          std::uint32_t alignment) {
    call_.specialization.shape = std::move(shape);
    call_.specialization.worker_count = worker_count;
    call_.specialization.role = std::move(role);
    call_.specialization.alignment = alignment;
    return *this;
  }
  /// The role alone, the rest of the key left at its defaults.
  KernelCall& role(std::string role) {
    call_.specialization.role = std::move(role);
    return *this;
  }
  KernelCall& metadata(std::map<std::string, std::string> metadata) {
    call_.metadata = std::move(metadata);
    return *this;
  }

  /// The call as a tile's program holds it.
  [[nodiscard]] kivo_compiler::LoweredComputeCommand lowered() const { return call_; }
  /// The call as one step of a tile's program.
  [[nodiscard]] kivo_compiler::LoweredTileStep step() const {
    return kivo_compiler::LoweredTileStep{kivo_compiler::LoweredTileStep::Compute{call_}};
  }
  /// The call as a compute phase of the schedule holds it.
  [[nodiscard]] kivo_compiler::KernelCommand scheduled() const {
    return kivo_compiler::KernelCommand{tile_,          call_.output,         call_.inputs,
                                        call_.arguments, call_.specialization, call_.metadata};
  }

 private:
  kivo_compiler::LoweredComputeCommand call_;
  std::uint16_t tile_ = 0;
};

}  // namespace kivo_testing

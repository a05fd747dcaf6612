// The runtime's input bundle: the compiled schedule with its host bindings.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_compiler/schedule.hpp"
#include "kivo_package/binding.hpp"

namespace kivo_runtime {

/// Words to be present in tile memory before the program starts.
struct InitialBuffer {
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  /// Stored from `address` upward.
  std::vector<std::uint32_t> words;

  friend bool operator==(const InitialBuffer&, const InitialBuffer&) = default;
};

/// A compiled program together with the tensors the host sees.
struct ExecutableGraph {
  kivo_compiler::Schedule schedule;
  std::vector<InitialBuffer> initial_buffers;
  std::vector<kivo_package::Binding> outputs;
  std::vector<kivo_package::Binding> host_inputs;
  std::vector<kivo_package::Binding> host_outputs;

  friend bool operator==(const ExecutableGraph&, const ExecutableGraph&) = default;
};

}  // namespace kivo_runtime

// The compiler's schedule: tensor layouts, the ordered compute and exchange
// phases, and every tensor allocation in tile memory. Plain value records; the
// runtime layer reads them and never changes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kivo_compiler/ids.hpp"

namespace kivo_compiler {

/// How a tensor is split over its tiles.
enum class Sharding : std::uint8_t { Replicated = 0, Rows = 1, Columns = 2, Heads = 3 };

/// How one tensor is spread over tiles. Carried, not interpreted, by the runtime.
struct Layout {
  TensorId tensor;
  std::vector<std::uint16_t> tiles;
  Sharding sharding = Sharding::Replicated;
  std::uint32_t alignment = 0;

  friend bool operator==(const Layout&, const Layout&) = default;
};

/// Which kernel variant runs.
struct SpecializationKey {
  std::string operation;
  std::vector<std::uint64_t> shape;
  std::uint8_t worker_count = 0;
  std::string role;
  std::uint32_t alignment = 0;

  friend bool operator==(const SpecializationKey&, const SpecializationKey&) = default;
};

/// One kernel call of a compute phase, on one tile.
struct KernelCommand {
  std::uint16_t tile = 0;
  TensorId output;
  std::vector<TensorId> inputs;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  /// Descriptive annotations, iterated in byte-wise ascending key order.
  std::map<std::string, std::string> metadata;

  friend bool operator==(const KernelCommand&, const KernelCommand&) = default;
};

/// One copy of a tensor from one tile to another.
struct Transfer {
  std::uint16_t source_tile = 0;
  std::uint16_t destination_tile = 0;
  TensorId tensor;
  std::uint32_t bytes = 0;

  friend bool operator==(const Transfer&, const Transfer&) = default;
};

/// One phase of the program: a compute phase or an exchange phase.
struct Phase {
  struct Compute {
    std::vector<KernelCommand> commands;
    OpId op;

    friend bool operator==(const Compute&, const Compute&) = default;
  };
  struct Exchange {
    std::vector<Transfer> transfers;

    friend bool operator==(const Exchange&, const Exchange&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Compute, Exchange> kind = Compute{};

  friend bool operator==(const Phase&, const Phase&) = default;
};

/// Why an allocation exists.
struct AllocationKind {
  /// The tensor's home buffer on this tile.
  struct Home {
    friend bool operator==(const Home&, const Home&) = default;
  };
  /// A buffer sharing the home of tensor `source`.
  struct HomeAlias {
    TensorId source;

    friend bool operator==(const HomeAlias&, const HomeAlias&) = default;
  };
  /// A buffer filled by exchange phase `phase` for a command of phase `phase` + 1.
  struct ExchangeStaging {
    std::uint64_t phase = 0;

    friend bool operator==(const ExchangeStaging&, const ExchangeStaging&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Home, HomeAlias, ExchangeStaging> kind = Home{};

  friend bool operator==(const AllocationKind&, const AllocationKind&) = default;
};

/// A tensor buffer at [address, address + size) of one tile's memory.
struct Allocation {
  TensorId tensor;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  AllocationKind kind;

  friend bool operator==(const Allocation&, const Allocation&) = default;
};

/// The compiled program.
struct Schedule {
  std::vector<Layout> layouts;
  /// A phase's index here is its phase number everywhere else.
  std::vector<Phase> phases;
  std::vector<Allocation> allocations;
  std::uint16_t tile_count = 0;
  std::map<std::uint16_t, std::uint32_t> peak_sram;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

}  // namespace kivo_compiler

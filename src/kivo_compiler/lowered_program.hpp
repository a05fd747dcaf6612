// The per-tile program the compiler lowers a schedule to: the ordered
// exchange, compute and idle steps one tile executes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kivo_compiler/ids.hpp"
#include "kivo_compiler/schedule.hpp"

namespace kivo_compiler {

/// One kernel call of a compute phase, with the tile addresses of its buffers.
struct LoweredComputeCommand {
  OpId op;
  std::uint64_t phase = 0;
  TensorId output;
  std::vector<TensorId> inputs;
  std::uint32_t output_address = 0;
  /// Paired position by position with `inputs`, up to the shorter of the two.
  std::vector<std::uint32_t> input_addresses;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  std::map<std::string, std::string> metadata;

  friend bool operator==(const LoweredComputeCommand&, const LoweredComputeCommand&) = default;
};

/// The immutable exchange instruction words of one epoch; copies of a step share them.
using ExchangeRow = std::shared_ptr<const std::vector<std::uint32_t>>;

/// Returns a shared row holding `words`.
[[nodiscard]] inline ExchangeRow make_row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

/// One step of a tile's program.
struct LoweredTileStep {
  /// The tile's part of one epoch of exchange phase `phase`.
  struct Exchange {
    std::uint64_t phase = 0;
    std::uint64_t epoch = 0;
    ExchangeRow row;

    /// Returns the row's words; a step without a row has none.
    [[nodiscard]] std::span<const std::uint32_t> words() const noexcept {
      return row ? std::span<const std::uint32_t>(*row) : std::span<const std::uint32_t>();
    }

    /// Compares phase, epoch and the rows' words (not the row's identity).
    friend bool operator==(const Exchange& left, const Exchange& right) {
      const auto l = left.words();
      const auto r = right.words();
      return left.phase == right.phase && left.epoch == right.epoch &&
             std::equal(l.begin(), l.end(), r.begin(), r.end());
    }
  };
  /// One kernel call.
  struct Compute {
    LoweredComputeCommand command;

    friend bool operator==(const Compute&, const Compute&) = default;
  };
  /// The tile has no kernel call in compute phase `phase`, whose operation is `op`.
  struct IdleCompute {
    OpId op;
    std::uint64_t phase = 0;

    friend bool operator==(const IdleCompute&, const IdleCompute&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Exchange, Compute, IdleCompute> kind = Exchange{};

  /// Returns the step's phase number: its own `phase` for exchange and idle
  /// steps, its command's `phase` for a compute step.
  [[nodiscard]] std::uint64_t phase() const noexcept {
    if (const auto* compute = std::get_if<Compute>(&kind)) return compute->command.phase;
    if (const auto* exchange = std::get_if<Exchange>(&kind)) return exchange->phase;
    return std::get_if<IdleCompute>(&kind)->phase;
  }

  friend bool operator==(const LoweredTileStep&, const LoweredTileStep&) = default;
};

/// The ordered steps one tile executes.
struct LoweredTileProgram {
  std::uint16_t tile = 0;
  std::vector<LoweredTileStep> steps;

  friend bool operator==(const LoweredTileProgram&, const LoweredTileProgram&) = default;
};

}  // namespace kivo_compiler

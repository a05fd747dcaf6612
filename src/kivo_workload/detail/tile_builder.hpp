// Builds one tile of an example program: its lowered program, the exchange
// plans among its inputs, and the allocations, transfers and kernel calls it
// adds to the card's schedule. Tiles are built apart, each on whichever
// thread takes it, with the tensors it makes numbered from LOCAL_TENSOR; the
// card-level generator then numbers them in tile order and adds each tile's
// part to the schedule, which gives the program that building the tiles one
// after another into one schedule would.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_records/program.hpp"
#include "kivo_workload/detail/example_layer.hpp"

namespace kivo_workload::detail {

/// Whole-program totals the builders share.
struct Totals {
  std::uint64_t phase_count = 0;
  std::uint64_t exchange_steps_per_tile = 0;
};

/// The first number of the tensors a tile makes while it is built apart:
/// above every number a whole card's tensors take, and below every other
/// tensor's, so that renumber_tile_tensors tells them apart.
inline constexpr std::uint64_t LOCAL_TENSOR = std::uint64_t{1} << 48U;

/// What one tile adds to the card's schedule, in the order it adds it: its
/// allocations, and the transfers and kernel calls it adds to phases, each
/// with its phase number.
struct TileScheduleParts {
  std::vector<kivo_compiler::Allocation> allocations;
  std::vector<std::pair<std::uint64_t, kivo_compiler::Transfer>> transfers;
  std::vector<std::pair<std::uint64_t, kivo_compiler::KernelCommand>> commands;
  /// How many tensors the tile made, numbered from LOCAL_TENSOR.
  std::uint64_t tensors = 0;
};

/// Exchange rows shared by the whole card: one idle row, and one active row
/// per (pair, epoch, tile class), all made at once so that builders on
/// several threads share them.
class RowBook {
 public:
  static constexpr std::uint32_t CLASSES = 4;

  RowBook();

  [[nodiscard]] const kivo_compiler::ExchangeRow& idle() const { return idle_; }
  [[nodiscard]] const kivo_compiler::ExchangeRow& active(std::uint32_t pair, std::uint64_t epoch,
                                                         std::uint16_t tile) const;

 private:
  kivo_compiler::ExchangeRow idle_;
  std::vector<kivo_compiler::ExchangeRow> active_;
};

/// Appends steps as copies of one blank step per kind, filled in afterwards:
/// moving a temporary step into the program trips a false
/// maybe-uninitialized warning in g++ 12's variant.
class StepAppender {
 public:
  void exchange(std::vector<kivo_compiler::LoweredTileStep>& steps, std::uint64_t phase, std::uint64_t epoch,
                const kivo_compiler::ExchangeRow& row) const;
  void idle(std::vector<kivo_compiler::LoweredTileStep>& steps, std::uint64_t phase) const;
  [[nodiscard]] kivo_compiler::LoweredComputeCommand& compute(std::vector<kivo_compiler::LoweredTileStep>& steps) const;

 private:
  kivo_compiler::LoweredTileStep exchange_{kivo_compiler::LoweredTileStep::Exchange{}};
  kivo_compiler::LoweredTileStep idle_{kivo_compiler::LoweredTileStep::IdleCompute{}};
  kivo_compiler::LoweredTileStep compute_{kivo_compiler::LoweredTileStep::Compute{}};
};

/// Builds tile `tile`: fills `program` and the tile number and exchange plans
/// of `inputs`, and `schedule` with what the tile adds to the card's, new
/// tensors numbered from LOCAL_TENSOR on. Fails with an internal error when a
/// layer's buffers overflow their bank, or with the narrowing message when a
/// plan address passes 32 bits.
[[nodiscard]] kivo::Result<void> build_example_tile(const Choices& choices, std::uint16_t tile, const Totals& totals,
                                                    const RowBook& rows, const StepAppender& append,
                                                    TileScheduleParts& schedule,
                                                    kivo_compiler::LoweredTileProgram& program,
                                                    kivo_records::TileInputs& inputs);

/// Numbers the tensors that tile `schedule` and `program` made from
/// `first` on, in the order they were made: a tensor numbered
/// LOCAL_TENSOR + k becomes first + k.
void renumber_tile_tensors(std::uint64_t first, TileScheduleParts& schedule, kivo_compiler::LoweredTileProgram& program);

}  // namespace kivo_workload::detail

// Builds one tile of an example program: its lowered program, the exchange
// plans among its inputs, and its allocations, transfers and kernel calls in
// the card's schedule. The card-level generator runs it once per tile, in
// tile order, with the state the tiles share.
#pragma once

#include <cstdint>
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
  std::uint64_t next_tensor = FIRST_LAYER_TENSOR;
};

/// Exchange rows shared by the whole card: one idle row, and one active row
/// per (pair, epoch, tile class) made on first use.
class RowBook {
 public:
  static constexpr std::uint32_t CLASSES = 4;

  RowBook();

  [[nodiscard]] const kivo_compiler::ExchangeRow& idle() const { return idle_; }
  [[nodiscard]] const kivo_compiler::ExchangeRow& active(std::uint32_t pair, std::uint64_t epoch, std::uint16_t tile);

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
/// of `inputs`, adds the tile's allocations, transfers and kernel calls to the
/// phases of `schedule` (which must all exist), and numbers new tensors from
/// `totals.next_tensor` on. Fails with an internal error when a layer's
/// buffers overflow their bank, or with the narrowing message when a plan
/// address passes 32 bits.
[[nodiscard]] kivo::Result<void> build_example_tile(const Choices& choices, std::uint16_t tile, Totals& totals,
                                                    RowBook& rows, const StepAppender& append,
                                                    kivo_compiler::Schedule& schedule,
                                                    kivo_compiler::LoweredTileProgram& program,
                                                    kivo_records::TileInputs& inputs);

}  // namespace kivo_workload::detail

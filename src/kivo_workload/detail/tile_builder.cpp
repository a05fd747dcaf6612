/*
 * Builds everything one tile contributes to an example program: its lowered steps, its exchange
 * plan inputs, and its allocations, transfers and commands. Phases are walked in order, even ones
 * exchanging and odd ones computing, and those outside the tile's own window of layers become idle
 * steps. The current bank, the last output and the stream accumulator carry over from phase to
 * phase, so the order matters. Tensors first get tile-local numbers, which a later renumbering
 * moves to the tile's final range in all records at once.
 */
#include "kivo_workload/detail/tile_builder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"

namespace kivo_workload::detail {
namespace {

using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::ExchangeRow;
using kivo_compiler::KernelCommand;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::OpId;
using kivo_compiler::TensorId;
using kivo_runtime::AddressRange;
using kivo_runtime::static_codegen::StaticPlanPatch;

// ---------------------------------------------------------------------------
// Tile memory of the layers
// ---------------------------------------------------------------------------

/// Layers alternate between two banks, so that a layer's buffers reuse the
/// addresses of the layer two before it. [0x5C000, 0x6C000) stays free for code.
constexpr std::array<AddressRange, 2> BANKS = {{{0x6C000, 0x80000}, {0x88000, 0x9C000}}};

// These sizes must fit one 81920-byte bank per layer. At most, the 18 calls other than Gelu and
// Stream take 3072 bytes each, Gelu's bias 256, the stream buffers 2048 and the staging of 15
// pairs 512 each: 65280 bytes in all.
constexpr std::uint32_t WEIGHT_BYTES = 2048;
constexpr std::uint32_t OUTPUT_BYTES = 1024;
constexpr std::uint32_t STAGING_BYTES = 512;
constexpr std::uint32_t BIAS_BYTES = 256;

// The low 24 bits of each header are zero, which leaves room for the pair, epoch and layer numbers
// that are ORed in.
constexpr std::uint32_t PLAN_HEADER = 0x79000000;
constexpr std::uint32_t ROW_HEADER = 0x78000000;
constexpr std::uint32_t SENDER_INSTRUCTION = 0x7C000000;

/// A tensor buffer on the tile being built.
struct Buffer {
  TensorId tensor;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

/// Hands out the addresses of one layer's buffers from its bank.
class Bank {
 public:
  // Addresses are only handed out, never returned; a layer starts over by constructing a new Bank.
  explicit Bank(AddressRange range) : next_(range.start), end_(range.end) {}

  [[nodiscard]] kivo::Result<std::uint32_t> take(std::uint32_t size) {
    // Comparing with the space left avoids an overflow in next_ + size. next_ never passes end_,
    // so the subtraction cannot wrap, and a request for exactly the remaining bytes succeeds.
    if (size > end_ - next_) {
      return kivo::fail("internal error: entered unreachable code: example layer overflows its buffer bank");
    }
    const std::uint32_t address = next_;
    next_ += size;
    return address;
  }

 private:
  std::uint32_t next_;
  std::uint32_t end_;
};

// ---------------------------------------------------------------------------
// One tile
// ---------------------------------------------------------------------------

struct CallSpec {
  const char* operation;
  const char* role;
};

// Gemm and Stream run the same operation and differ only in role, while Residual and Tail give
// identical specifications.
[[nodiscard]] CallSpec call_spec(Work work) {
  switch (work) {
    case Work::Norm: return {"norm_f16", "normalize"};
    case Work::Gemm: return {"gemm_f16_acc", "inner-block"};
    case Work::Softmax: return {"softmax_f16", "activation"};
    case Work::Stream: return {"gemm_f16_acc", "accumulate"};
    case Work::Residual: return {"add_f16", "elementwise"};
    case Work::Gelu: return {"gelu_f16", "activation"};
    case Work::Tail: return {"add_f16", "elementwise"};
  }
  // Reached only by a value outside the enum. With no default case above, compilers can warn when
  // a new kind of work is not handled.
  return {"", ""};
}

// Gemm passes the call's index within its pair, so the two calls of one pair differ in their
// arguments. Stream falls to the default and gets none, which keeps its calls alike from pair to
// pair.
[[nodiscard]] std::vector<std::uint32_t> call_arguments(Work work, std::uint32_t call) {
  switch (work) {
    case Work::Gemm: return {64, 64, call};
    case Work::Norm: return {0x3727C5AC};      // epsilon 1e-5 as f32 bits
    case Work::Softmax: return {0x3E000000};   // scale 1/8 as f32 bits
    default: return {};
  }
}

[[nodiscard]] std::map<std::string, std::string> call_metadata(Work work, std::uint16_t tile, std::uint32_t layer,
                                                               std::uint32_t pair, std::uint32_t inner) {
  std::map<std::string, std::string> metadata;
  std::string layer_text = fmt::format_int(layer).str();
  switch (work) {
    case Work::Gemm:
    case Work::Stream:
      // The tile serves as block row and the pair as block column: tile 3, pair 10, inner 2 reads
      // "GEMM block (3, 10) inner block 2".
      metadata.emplace("label", fmt::format("GEMM block ({}, {}) inner block {}", tile, pair, inner));
      metadata.emplace("output_block_row", fmt::format_int(tile).str());
      metadata.emplace("output_block_column", fmt::format_int(pair).str());
      break;
    case Work::Norm: metadata.emplace("label", fmt::format("layer {} norm", layer)); break;
    case Work::Softmax: metadata.emplace("label", fmt::format("layer {} softmax", layer)); break;
    case Work::Residual: metadata.emplace("label", fmt::format("layer {} residual", layer)); break;
    case Work::Gelu: metadata.emplace("label", fmt::format("layer {} GeLU", layer)); break;
    case Work::Tail: metadata.emplace("label", fmt::format("layer {} tail", layer)); break;
  }
  metadata.emplace("layer", std::move(layer_text));
  return metadata;
}

/// Builds the lowered program, allocations, transfers and commands of one tile.
class TileBuilder {
 public:
  // Choices, totals, rows, appender and schedule are kept as references, so they must outlive the
  // builder.
  TileBuilder(const Choices& choices, std::uint16_t tile, const Totals& totals, const RowBook& rows,
              const StepAppender& append, TileScheduleParts& schedule)
      : choices_(choices), tile_(tile), offset_(choices.offset(tile)), totals_(totals), rows_(rows), append_(append),
        schedule_(schedule) {}

  [[nodiscard]] kivo::Result<void> build(LoweredTileProgram& program, kivo_records::TileInputs& inputs) {
    program.tile = tile_;
    program.steps.reserve(step_count());
    inputs.tile = tile_;
    const std::uint64_t exchange_steps = totals_.exchange_steps_per_tile;
    inputs.plan_addresses.reserve(exchange_steps);
    inputs.plan_rows.reserve(exchange_steps);
    inputs.plan_patches.reserve(exchange_steps);
    // One past the tile's last working phase. Phases below offset_ or from here on have no layer
    // work, but still produce steps so that every tile covers all phases.
    const std::uint64_t work_end = offset_ + std::uint64_t{choices_.layers()} * PHASES;

    for (std::uint64_t phase = 0; phase < totals_.phase_count; ++phase) {
      const bool exchange = phase % 2 == 0;
      if (phase < offset_ || phase >= work_end) {
        if (exchange) {
          KIVO_TRY_VOID(idle_exchange(phase, program, inputs));
        } else {
          append_.idle(program.steps, phase);
        }
        continue;
      }
      // Offsets are even (0, 2, 4 or 6), so the relative phase keeps the parity of the global one
      // and an exchange still opens each pair. Relative phases 20 and 21 are the exchange and
      // compute halves of pair 10.
      const std::uint64_t relative = phase - offset_;
      const auto layer = static_cast<std::uint32_t>(relative / PHASES);
      const auto pair = static_cast<std::uint32_t>(relative % PHASES / 2);
      if (exchange) {
        KIVO_TRY_VOID(layer_exchange(phase, layer, pair, program, inputs));
      } else {
        KIVO_TRY_VOID(layer_compute(phase, layer, pair, program));
      }
    }
    return {};
  }

 private:
  // Mirrors the walk in build() to reserve space for the steps. Exchange steps come from the
  // totals, so only the odd compute phases are visited here.
  [[nodiscard]] std::uint64_t step_count() const {
    std::uint64_t count = totals_.exchange_steps_per_tile;
    const std::uint64_t work_end = offset_ + std::uint64_t{choices_.layers()} * PHASES;
    for (std::uint64_t phase = 1; phase < totals_.phase_count; phase += 2) {
      if (phase < offset_ || phase >= work_end) {
        ++count;
      } else {
        const auto pair = static_cast<std::uint32_t>((phase - offset_) % PHASES / 2);
        // A pair without calls, such as the tail on a tile that has none, still adds one idle
        // step.
        count += std::max<std::uint32_t>(choices_.calls(tile_, pair), 1);
      }
    }
    return count;
  }

  // The slot number is the count of addresses already recorded, so this must run before the step's
  // own address is pushed. With two recorded, the next is 0x9C000 + 2 * 16 = 0x9C020. The sum is
  // made in 64 bits and then narrowed with a check.
  [[nodiscard]] kivo::Result<std::uint32_t> next_plan_address(const kivo_records::TileInputs& inputs) const {
    const std::uint64_t address = PLAN_BASE + std::uint64_t{PLAN_STRIDE} * inputs.plan_addresses.size();
    return kivo::narrow<std::uint32_t>(address);
  }

  [[nodiscard]] kivo::Result<void> idle_exchange(std::uint64_t phase, LoweredTileProgram& program,
                                                 kivo_records::TileInputs& inputs) {
    for (std::uint64_t epoch = 0; epoch < epochs_of_phase(phase); ++epoch) {
      KIVO_TRY(const std::uint32_t plan_address, next_plan_address(inputs));
      append_.exchange(program.steps, phase, epoch, rows_.idle());
      // Each epoch adds one entry to all three plan lists, even when idle, so that the same index
      // means the same exchange step in each.
      inputs.plan_addresses.push_back(plan_address);
      inputs.plan_rows.push_back({kivo_exchange::SANS_BASE});
      inputs.plan_patches.emplace_back(std::nullopt);
    }
    return {};
  }

  [[nodiscard]] kivo::Result<void> layer_exchange(std::uint64_t phase, std::uint32_t layer, std::uint32_t pair,
                                                  LoweredTileProgram& program, kivo_records::TileInputs& inputs) {
    for (std::uint64_t epoch = 0; epoch < epochs_of_phase(phase); ++epoch) {
      KIVO_TRY(const std::uint32_t plan_address, next_plan_address(inputs));
      inputs.plan_addresses.push_back(plan_address);
      // An epoch the tile sits out still uses up its plan slot and records an idle row.
      if (!choices_.active(tile_, pair, epoch)) {
        append_.exchange(program.steps, phase, epoch, rows_.idle());
        inputs.plan_rows.push_back({kivo_exchange::SANS_BASE});
        inputs.plan_patches.emplace_back(std::nullopt);
        continue;
      }
      const auto epoch_word = static_cast<std::uint32_t>(epoch);
      // The row depends on pair, epoch and tile class but not on the layer, so layers share it;
      // what differs per layer goes into the plan words.
      append_.exchange(program.steps, phase, epoch, rows_.active(pair, epoch, tile_));
      // The plan differs per layer in its source word, and its sender
      // instruction (word 1) is patched per layer when the epoch receives.
      const std::uint32_t source = static_cast<std::uint32_t>(source_tile(pair)) << 16;
      // For pair 10, epoch 0, source tile 12 and layer 1, the first word is 0x79000A00 and the
      // third 0x000C0001. Only the low 16 bits of the layer are kept, so that it cannot spill into
      // the source tile.
      inputs.plan_rows.push_back({PLAN_HEADER | (pair << 8) | epoch_word, 4, source | (layer & 0xFFFF), 0});
      // Epoch 0 is active exactly when the tile receives its pair's input. The patch goes to the
      // second four-byte word, hence plan_address + 4; layer 1 and pair 10 give 0x7C0010A0. The
      // layer is cut to 12 bits to stay within its field.
      if (epoch == 0) {
        inputs.plan_patches.emplace_back(StaticPlanPatch{
            plan_address + 4, 1, SENDER_INSTRUCTION | ((layer & 0xFFF) << 12) | (pair << 4) | epoch_word});
      } else {
        inputs.plan_patches.emplace_back(std::nullopt);
      }
    }
    return {};
  }

  // The sender lies pair + 1 tiles further on and wraps at the end of the card: with 6 tiles, tile
  // 5 and pair 10 give 16 % 6 = 4.
  [[nodiscard]] std::uint16_t source_tile(std::uint32_t pair) const {
    return static_cast<std::uint16_t>((tile_ + 1 + pair) % choices_.tiles());
  }

  // Numbers start at LOCAL_TENSOR, which marks them as provisional and sets them apart from host
  // tensors such as the tokens. The counter lives in the schedule parts, so it remains readable
  // after the builder is gone.
  [[nodiscard]] TensorId new_tensor() { return TensorId{LOCAL_TENSOR + schedule_.tensors++}; }

  void allocate(TensorId tensor, std::uint32_t address, std::uint32_t size, std::uint64_t live_from,
                std::uint64_t live_until, AllocationKind kind) {
    schedule_.allocations.push_back(Allocation{tensor, tile_, address, size, live_from, live_until, kind});
  }

  /// A staging buffer that exchange phase `phase` fills for the next compute phase.
  [[nodiscard]] Buffer stage(std::uint32_t address, std::uint64_t phase, std::uint32_t layer, std::uint32_t pair) {
    const TensorId tensor = new_tensor();
    // The range covers the exchange phase that fills the buffer and the compute phase that reads
    // it; phase + 2 is already the next exchange.
    allocate(tensor, address, STAGING_BYTES, phase, phase + 2,
             AllocationKind{AllocationKind::ExchangeStaging{phase}});
    // The allocation is always recorded, the transfer only for the copies that the seeded draw
    // picks.
    if (choices_.transferred(tile_, layer, pair)) {
      schedule_.transfers.emplace_back(phase, kivo_compiler::Transfer{source_tile(pair), tile_, tensor, STAGING_BYTES});
    }
    return Buffer{tensor, address, STAGING_BYTES};
  }

  [[nodiscard]] kivo::Result<void> layer_compute(std::uint64_t phase, std::uint32_t layer, std::uint32_t pair,
                                                 LoweredTileProgram& program) {
    const std::uint64_t layer_start = offset_ + std::uint64_t{layer} * PHASES;
    // Pair 0 has to come first in a layer, since later pairs take from this bank. A layer's
    // outputs live PHASES phases, so they end before the layer two later starts on the same
    // addresses, and the next layer can still read them from the other bank.
    if (pair == 0) bank_.emplace(BANKS[layer % 2]);
    const std::uint32_t calls = choices_.calls(tile_, pair);
    // The number comes from the global phase, so tiles at different points of their layers still
    // share one operation per compute phase: phase 21 is operation 10.
    const OpId op{phase / 2};
    // current_ stays unchanged here, so the next call to read it gets the output from before the
    // skipped pair.
    if (calls == 0) {
      append_.idle(program.steps, phase);
      return {};
    }
    const Work work = LAYER_PAIRS[pair].work;
    const std::uint64_t exchange_phase = phase - 1;

    if (work == Work::Stream) {
      // Every stream pair refills the same two staging buffers and adds into
      // one accumulator: the same argument-free call, pair after pair.
      if (pair == FIRST_STREAM_PAIR) {
        // Taken once per layer; the later stream pairs rely on these addresses and on accumulator_
        // being set by the first.
        KIVO_TRY(stream_left_, bank_->take(STAGING_BYTES));
        KIVO_TRY(stream_right_, bank_->take(STAGING_BYTES));
        KIVO_TRY(const std::uint32_t accumulator, bank_->take(OUTPUT_BYTES));
        accumulator_ = Buffer{new_tensor(), accumulator, OUTPUT_BYTES};
        allocate(accumulator_.tensor, accumulator, OUTPUT_BYTES, phase, phase + PHASES,
                 AllocationKind{AllocationKind::Home{}});
      }
      // Each pair gets new staging tensors at the same two addresses. Their lifetimes do not
      // overlap, as one pair's range ends where the next pair's exchange begins.
      const Buffer left = stage(stream_left_, exchange_phase, layer, pair);
      const Buffer right = stage(stream_right_, exchange_phase, layer, pair);
      // The inner index runs from 0 for pair 10 to 4 for pair 14 and shows up only in the
      // metadata, as stream calls have no arguments.
      emit(program, phase, op, work, layer, pair, pair - FIRST_STREAM_PAIR, accumulator_, left, right);
      current_ = accumulator_;
      return {};
    }

    std::optional<Buffer> staged;
    if (choices_.receives(tile_, pair)) {
      KIVO_TRY(const std::uint32_t address, bank_->take(STAGING_BYTES));
      staged = stage(address, exchange_phase, layer, pair);
    }
    for (std::uint32_t call = 0; call < calls; ++call) {
      // Only the first call reads the received buffer. A second call continues from the first
      // one's output, and a pair that received nothing continues from the previous output or, at
      // the very start, from the tokens.
      const Buffer input = call == 0 && staged ? *staged : current_;
      const std::uint32_t weight_bytes = work == Work::Gelu ? BIAS_BYTES : WEIGHT_BYTES;
      KIVO_TRY(const std::uint32_t weight_address, bank_->take(weight_bytes));
      const Buffer weight{new_tensor(), weight_address, weight_bytes};
      // The weight is live from the start of the layer, though only this phase reads it.
      allocate(weight.tensor, weight_address, weight_bytes, layer_start, phase + 1,
               AllocationKind{AllocationKind::Home{}});
      Buffer output;
      if (work == Work::Gelu) {
        // The activation runs in place: its output shares its input's home.
        output = Buffer{new_tensor(), input.address, input.size};
        allocate(output.tensor, input.address, input.size, phase, phase + PHASES,
                 AllocationKind{AllocationKind::HomeAlias{input.tensor}});
      } else {
        KIVO_TRY(const std::uint32_t address, bank_->take(OUTPUT_BYTES));
        output = Buffer{new_tensor(), address, OUTPUT_BYTES};
        allocate(output.tensor, address, OUTPUT_BYTES, phase, phase + PHASES, AllocationKind{AllocationKind::Home{}});
      }
      emit(program, phase, op, work, layer, pair, call, output, input, weight);
      current_ = output;
    }
    return {};
  }

  // Records one call twice: as a schedule command that names tensors, and as a lowered step that
  // adds their addresses on this tile.
  void emit(LoweredTileProgram& program, std::uint64_t phase, OpId op, Work work, std::uint32_t layer,
            std::uint32_t pair, std::uint32_t inner, Buffer output, Buffer left, Buffer right) {
    const CallSpec spec = call_spec(work);
    KernelCommand command;
    command.tile = tile_;
    command.output = output.tensor;
    command.inputs = {left.tensor, right.tensor};
    command.arguments = call_arguments(work, inner);
    command.specialization.operation = spec.operation;
    command.specialization.shape = work == Work::Gemm || work == Work::Stream
                                       ? std::vector<std::uint64_t>{64, 64, 64}
                                       : std::vector<std::uint64_t>{64, 64};
    command.specialization.worker_count = 6;
    command.specialization.role = spec.role;
    command.specialization.alignment = 64;
    command.metadata = call_metadata(work, tile_, layer, pair, inner);

    // The reference points into program.steps, so no step may be appended until all fields are
    // filled.
    LoweredComputeCommand& lowered = append_.compute(program.steps);
    lowered.op = op;
    lowered.phase = phase;
    lowered.output = command.output;
    lowered.inputs = command.inputs;
    lowered.output_address = output.address;
    lowered.input_addresses = {left.address, right.address};
    lowered.arguments = command.arguments;
    lowered.specialization = command.specialization;
    lowered.metadata = command.metadata;
    // The move comes last because the lowered step copies its fields from the command above.
    schedule_.commands.emplace_back(phase, std::move(command));
  }

  const Choices& choices_;
  std::uint16_t tile_;
  std::uint64_t offset_;
  const Totals& totals_;
  const RowBook& rows_;
  const StepAppender& append_;
  TileScheduleParts& schedule_;
  // Empty until the tile's first layer reaches its compute phase for pair 0.
  std::optional<Bank> bank_;
  // The latest output, which the next call reads when no staged input replaces it.
  Buffer current_{TOKENS_TENSOR, TOKENS.start, TOKENS.length()};
  Buffer accumulator_;
  std::uint32_t stream_left_ = 0;
  std::uint32_t stream_right_ = 0;
};

}  // namespace

// Prepares all active rows up front, nested as pair, epoch, then tile class. RowBook::active
// computes its index from this nesting, so the two must change together.
RowBook::RowBook() : idle_(kivo_compiler::make_row({kivo_exchange::SANS_BASE})) {
  active_.reserve(std::size_t{PAIRS} * 2 * CLASSES);
  for (std::uint32_t pair = 0; pair < PAIRS; ++pair) {
    for (std::uint32_t epoch = 0; epoch < 2; ++epoch) {
      for (std::uint32_t tile_class = 0; tile_class < CLASSES; ++tile_class) {
        active_.push_back(kivo_compiler::make_row({kivo_exchange::sans(1), ROW_HEADER | (pair << 8) | epoch,
                                                   0x7A000000U | tile_class, 0x7B000000U | (pair * 3 + tile_class)}));
      }
    }
  }
}

// Tiles with the same remainder modulo CLASSES share a row. The epoch must be 0 or 1: pair 3,
// epoch 1 starts at entry 7 * CLASSES, and a higher epoch would run into the next pair's rows. The
// reference is valid as long as the book is.
const ExchangeRow& RowBook::active(std::uint32_t pair, std::uint64_t epoch, std::uint16_t tile) const {
  const std::uint32_t tile_class = tile % CLASSES;
  return active_[(pair * 2 + static_cast<std::uint32_t>(epoch)) * CLASSES + tile_class];
}

// Appends a copy of the prepared step and overwrites the fields that vary. The prepared step must
// hold the Exchange alternative, or std::get throws.
void StepAppender::exchange(std::vector<LoweredTileStep>& steps, std::uint64_t phase, std::uint64_t epoch,
                            const ExchangeRow& row) const {
  auto& exchange = std::get<LoweredTileStep::Exchange>(steps.emplace_back(exchange_).kind);
  exchange.phase = phase;
  exchange.epoch = epoch;
  exchange.row = row;
}

void StepAppender::idle(std::vector<LoweredTileStep>& steps, std::uint64_t phase) const {
  auto& idle = std::get<LoweredTileStep::IdleCompute>(steps.emplace_back(idle_).kind);
  // Same numbering as in layer_compute, so idle and working tiles name the same operation for a
  // phase.
  idle.op = OpId{phase / 2};
  idle.phase = phase;
}

// Returns the new step's command for the caller to fill; a later append may move the steps and
// invalidate the reference.
LoweredComputeCommand& StepAppender::compute(std::vector<LoweredTileStep>& steps) const {
  return std::get<LoweredTileStep::Compute>(steps.emplace_back(compute_).kind).command;
}

// Uses a fresh builder per tile, so no bank or buffer state passes between tiles. After a failure,
// the outputs may be partly filled.
kivo::Result<void> build_example_tile(const Choices& choices, std::uint16_t tile, const Totals& totals,
                                      const RowBook& rows, const StepAppender& append, TileScheduleParts& schedule,
                                      LoweredTileProgram& program, kivo_records::TileInputs& inputs) {
  TileBuilder builder(choices, tile, totals, rows, append, schedule);
  return builder.build(program, inputs);
}

// Moves the tile's local tensor numbers to the range that starts at `first`: with first = 100,
// LOCAL_TENSOR + 3 becomes 103. Numbers below LOCAL_TENSOR belong to host tensors and stay as they
// are.
void renumber_tile_tensors(std::uint64_t first, TileScheduleParts& schedule, LoweredTileProgram& program) {
  const auto renumber = [first](TensorId& tensor) {
    if (tensor.index >= LOCAL_TENSOR) tensor.index = tensor.index - LOCAL_TENSOR + first;
  };
  for (Allocation& allocation : schedule.allocations) {
    renumber(allocation.tensor);
    // An in-place output also names the tensor whose home it shares, and that number has to move
    // with the rest.
    if (auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.kind)) renumber(alias->source);
  }
  for (auto& [phase, transfer] : schedule.transfers) renumber(transfer.tensor);
  for (auto& [phase, command] : schedule.commands) {
    renumber(command.output);
    for (TensorId& input : command.inputs) renumber(input);
  }
  // The lowered steps hold their own copies of the commands' tensor numbers; left out, they would
  // no longer match the schedule.
  for (LoweredTileStep& step : program.steps) {
    if (auto* compute = std::get_if<LoweredTileStep::Compute>(&step.kind)) {
      renumber(compute->command.output);
      for (TensorId& input : compute->command.inputs) renumber(input);
    }
  }
}

}  // namespace kivo_workload::detail

#include "kivo_workload/example_program.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <map>

#include <fmt/format.h>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_workload/seeded_mix.hpp"

namespace kivo_workload {
namespace {

using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::ExchangeRow;
using kivo_compiler::KernelCommand;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::TensorId;
using kivo_runtime::AddressRange;
using kivo_runtime::static_codegen::StaticPlanPatch;

// ---------------------------------------------------------------------------
// The work of one layer
// ---------------------------------------------------------------------------

/// What the compute phase of one (exchange, compute) pair of a layer does.
enum class Work : std::uint8_t { Norm, Gemm, Softmax, Stream, Residual, Gelu, Tail };

struct PairShape {
  Work work;
  std::uint32_t calls;
};

constexpr std::uint32_t PHASES = EXAMPLE_PHASES_PER_LAYER;
constexpr std::uint32_t PAIRS = PHASES / 2;

// Attention (norm, projections, scores, softmax, context, output projection,
// residual), then the feed-forward half, whose first product is streamed in
// five single-epoch chunks into one accumulator, and a tail add that only
// some tiles make.
constexpr std::array<PairShape, PAIRS> LAYER_PAIRS = {{
    {Work::Norm, 1},     {Work::Gemm, 1},     {Work::Gemm, 2},   {Work::Gemm, 1},     {Work::Gemm, 2},
    {Work::Softmax, 1},  {Work::Gemm, 2},     {Work::Gemm, 1},   {Work::Residual, 1}, {Work::Norm, 1},
    {Work::Stream, 1},   {Work::Stream, 1},   {Work::Stream, 1}, {Work::Stream, 1},   {Work::Stream, 1},
    {Work::Gelu, 1},     {Work::Gemm, 2},     {Work::Gemm, 1},   {Work::Residual, 1}, {Work::Tail, 1},
}};

/// The first pair of the streamed accumulation; its buffers serve all stream pairs.
constexpr std::uint32_t FIRST_STREAM_PAIR = 10;

/// Exchange phases whose position in the global layer cycle lies in this
/// band take one epoch, all others two. Every tile's stream pairs (relative
/// phases 20 to 28, shifted by an offset of at most 6) fall inside the band.
constexpr std::uint64_t SINGLE_EPOCH_FIRST = 20;
constexpr std::uint64_t SINGLE_EPOCH_LAST = 34;

/// Distinct rotation offsets: 0, 2, 4 and 6 phases.
constexpr std::uint64_t OFFSET_CHOICES = 4;

// Keys that separate the independent draws of one seed.
enum DrawKey : std::uint64_t {
  KEY_OFFSET = 1,
  KEY_TAIL,
  KEY_RECEIVE,
  KEY_SEND,
  KEY_TRANSFER,
  KEY_CODE,
  KEY_DATA,
};

// ---------------------------------------------------------------------------
// Tile memory
// ---------------------------------------------------------------------------

constexpr std::uint32_t RUNTIME_END = 0x5A000;
constexpr AddressRange TOKENS{0x4C400, 0x4C800};
constexpr AddressRange LOGITS{0x4C800, 0x4CC00};
constexpr AddressRange CONSTANTS{0x4CC00, 0x4CC40};
/// Some tiles keep a trace buffer clear of placement.
constexpr AddressRange TRACE_BUFFER{0x4F800, 0x50000};
/// Some tiles offer a little low memory to executable packing.
constexpr AddressRange SPARE_CODE{0x4E000, 0x4F000};
/// Layers alternate between two banks, so that a layer's buffers reuse the
/// addresses of the layer two before it. [0x5C000, 0x6C000) stays free for code.
constexpr std::array<AddressRange, 2> BANKS = {{{0x6C000, 0x80000}, {0x88000, 0x9C000}}};
/// Exchange plans, one slot per exchange step, then template and run storage.
constexpr std::uint32_t PLAN_BASE = 0x9C000;
constexpr std::uint32_t PLAN_STRIDE = 16;

constexpr std::uint32_t WEIGHT_BYTES = 2048;
constexpr std::uint32_t OUTPUT_BYTES = 1024;
constexpr std::uint32_t STAGING_BYTES = 512;
constexpr std::uint32_t BIAS_BYTES = 256;

constexpr TensorId TOKENS_TENSOR{0};
constexpr TensorId LOGITS_TENSOR{1};
constexpr TensorId CONSTANTS_TENSOR{2};
constexpr std::uint64_t FIRST_LAYER_TENSOR = 3;

constexpr std::uint32_t PLAN_HEADER = 0x79000000;
constexpr std::uint32_t ROW_HEADER = 0x78000000;
constexpr std::uint32_t SENDER_INSTRUCTION = 0x7C000000;

// ---------------------------------------------------------------------------
// Seeded choices
// ---------------------------------------------------------------------------

/// The choices of one seed that every tile's work derives from.
class Choices {
 public:
  Choices(std::uint64_t seed, std::uint16_t tiles, std::uint32_t layers) : seed_(seed), tiles_(tiles), layers_(layers) {}

  [[nodiscard]] std::uint64_t offset(std::uint16_t tile) const {
    return 2 * (detail::draw(seed_, {KEY_OFFSET, tile}) % OFFSET_CHOICES);
  }
  [[nodiscard]] bool has_tail(std::uint16_t tile) const { return detail::draw(seed_, {KEY_TAIL, tile}) % 3 == 0; }
  [[nodiscard]] std::uint32_t calls(std::uint16_t tile, std::uint32_t pair) const {
    const PairShape& shape = LAYER_PAIRS[pair];
    if (shape.work == Work::Tail) return has_tail(tile) ? 1 : 0;
    return shape.calls;
  }
  /// Whether the tile receives the input of its pair's first call in epoch 0.
  [[nodiscard]] bool receives(std::uint16_t tile, std::uint32_t pair) const {
    const Work work = LAYER_PAIRS[pair].work;
    if (work == Work::Stream) return true;
    if (work == Work::Tail) return has_tail(tile);
    return detail::draw(seed_, {KEY_RECEIVE, tile, pair}) % 4 != 0;
  }
  /// Whether the tile takes part in epoch `epoch` of its pair's exchange.
  [[nodiscard]] bool active(std::uint16_t tile, std::uint32_t pair, std::uint64_t epoch) const {
    if (epoch == 0) return receives(tile, pair);
    return detail::draw(seed_, {KEY_SEND, tile, pair, epoch}) % 2 == 0;
  }
  /// Whether a staging buffer's copy appears among its phase's transfers:
  /// all of them on a few tiles, about one in 64 on the whole card.
  [[nodiscard]] bool transferred(std::uint16_t tile, std::uint32_t layer, std::uint32_t pair) const {
    const std::uint64_t one_in = std::clamp<std::uint64_t>(tiles_ / 16, 1, 64);
    return detail::draw(seed_, {KEY_TRANSFER, tile, layer, pair}) % one_in == 0;
  }
  [[nodiscard]] std::uint64_t code_jitter(std::uint16_t tile, std::uint64_t object) const {
    return detail::draw(seed_, {KEY_CODE, tile, object});
  }
  [[nodiscard]] std::uint64_t data_jitter(std::uint16_t tile, std::uint64_t object) const {
    return detail::draw(seed_, {KEY_DATA, tile, object});
  }
  [[nodiscard]] std::uint16_t tiles() const { return tiles_; }
  [[nodiscard]] std::uint32_t layers() const { return layers_; }

 private:
  std::uint64_t seed_;
  std::uint16_t tiles_;
  std::uint32_t layers_;
};

[[nodiscard]] std::uint64_t epochs_of_phase(std::uint64_t phase) {
  const std::uint64_t position = phase % PHASES;
  return position >= SINGLE_EPOCH_FIRST && position <= SINGLE_EPOCH_LAST ? 1 : 2;
}

/// Exchange rows shared by the whole card: one idle row, and one active row
/// per (pair, epoch, tile class) made on first use.
class RowBook {
 public:
  static constexpr std::uint32_t CLASSES = 4;

  RowBook() : idle_(kivo_compiler::make_row({kivo_exchange::SANS_BASE})), active_(std::size_t{PAIRS} * 2 * CLASSES) {}

  [[nodiscard]] const ExchangeRow& idle() const { return idle_; }
  [[nodiscard]] const ExchangeRow& active(std::uint32_t pair, std::uint64_t epoch, std::uint16_t tile) {
    const std::uint32_t tile_class = tile % CLASSES;
    ExchangeRow& row = active_[(pair * 2 + static_cast<std::uint32_t>(epoch)) * CLASSES + tile_class];
    if (!row) {
      row = kivo_compiler::make_row({kivo_exchange::sans(1), ROW_HEADER | (pair << 8) | static_cast<std::uint32_t>(epoch),
                                     0x7A000000U | tile_class, 0x7B000000U | (pair * 3 + tile_class)});
    }
    return row;
  }

 private:
  ExchangeRow idle_;
  std::vector<ExchangeRow> active_;
};

/// Appends steps as copies of one blank step per kind, filled in afterwards:
/// moving a temporary step into the program trips a false
/// maybe-uninitialized warning in g++ 12's variant.
class StepAppender {
 public:
  void exchange(std::vector<LoweredTileStep>& steps, std::uint64_t phase, std::uint64_t epoch,
                const ExchangeRow& row) const {
    auto& exchange = std::get<LoweredTileStep::Exchange>(steps.emplace_back(exchange_).kind);
    exchange.phase = phase;
    exchange.epoch = epoch;
    exchange.row = row;
  }
  void idle(std::vector<LoweredTileStep>& steps, std::uint64_t phase) const {
    auto& idle = std::get<LoweredTileStep::IdleCompute>(steps.emplace_back(idle_).kind);
    idle.op = OpId{phase / 2};
    idle.phase = phase;
  }
  [[nodiscard]] LoweredComputeCommand& compute(std::vector<LoweredTileStep>& steps) const {
    return std::get<LoweredTileStep::Compute>(steps.emplace_back(compute_).kind).command;
  }

 private:
  LoweredTileStep exchange_{LoweredTileStep::Exchange{}};
  LoweredTileStep idle_{LoweredTileStep::IdleCompute{}};
  LoweredTileStep compute_{LoweredTileStep::Compute{}};
};

/// A tensor buffer on the tile being built.
struct Buffer {
  TensorId tensor;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

/// Hands out the addresses of one layer's buffers from its bank.
class Bank {
 public:
  explicit Bank(AddressRange range) : next_(range.start), end_(range.end) {}

  [[nodiscard]] kivo::Result<std::uint32_t> take(std::uint32_t size) {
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

/// Whole-program totals the builders share.
struct Totals {
  std::uint64_t phase_count = 0;
  std::uint64_t exchange_steps_per_tile = 0;
  std::uint64_t next_tensor = FIRST_LAYER_TENSOR;
};

// ---------------------------------------------------------------------------
// One tile
// ---------------------------------------------------------------------------

struct CallSpec {
  const char* operation;
  const char* role;
};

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
  return {"", ""};
}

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
  TileBuilder(const Choices& choices, std::uint16_t tile, Totals& totals, RowBook& rows, const StepAppender& append,
              kivo_compiler::Schedule& schedule)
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

  [[nodiscard]] std::uint64_t offset() const { return offset_; }

 private:
  [[nodiscard]] std::uint64_t step_count() const {
    std::uint64_t count = totals_.exchange_steps_per_tile;
    const std::uint64_t work_end = offset_ + std::uint64_t{choices_.layers()} * PHASES;
    for (std::uint64_t phase = 1; phase < totals_.phase_count; phase += 2) {
      if (phase < offset_ || phase >= work_end) {
        ++count;
      } else {
        const auto pair = static_cast<std::uint32_t>((phase - offset_) % PHASES / 2);
        count += std::max<std::uint32_t>(choices_.calls(tile_, pair), 1);
      }
    }
    return count;
  }

  [[nodiscard]] kivo::Result<std::uint32_t> next_plan_address(const kivo_records::TileInputs& inputs) const {
    const std::uint64_t address = PLAN_BASE + std::uint64_t{PLAN_STRIDE} * inputs.plan_addresses.size();
    return kivo::narrow<std::uint32_t>(address);
  }

  [[nodiscard]] kivo::Result<void> idle_exchange(std::uint64_t phase, LoweredTileProgram& program,
                                                 kivo_records::TileInputs& inputs) {
    for (std::uint64_t epoch = 0; epoch < epochs_of_phase(phase); ++epoch) {
      KIVO_TRY(const std::uint32_t plan_address, next_plan_address(inputs));
      append_.exchange(program.steps, phase, epoch, rows_.idle());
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
      if (!choices_.active(tile_, pair, epoch)) {
        append_.exchange(program.steps, phase, epoch, rows_.idle());
        inputs.plan_rows.push_back({kivo_exchange::SANS_BASE});
        inputs.plan_patches.emplace_back(std::nullopt);
        continue;
      }
      const auto epoch_word = static_cast<std::uint32_t>(epoch);
      append_.exchange(program.steps, phase, epoch, rows_.active(pair, epoch, tile_));
      // The plan differs per layer in its source word, and its sender
      // instruction (word 1) is patched per layer when the epoch receives.
      const std::uint32_t source = static_cast<std::uint32_t>(source_tile(pair)) << 16;
      inputs.plan_rows.push_back({PLAN_HEADER | (pair << 8) | epoch_word, 4, source | (layer & 0xFFFF), 0});
      if (epoch == 0) {
        inputs.plan_patches.emplace_back(StaticPlanPatch{
            plan_address + 4, 1, SENDER_INSTRUCTION | ((layer & 0xFFF) << 12) | (pair << 4) | epoch_word});
      } else {
        inputs.plan_patches.emplace_back(std::nullopt);
      }
    }
    return {};
  }

  [[nodiscard]] std::uint16_t source_tile(std::uint32_t pair) const {
    return static_cast<std::uint16_t>((tile_ + 1 + pair) % choices_.tiles());
  }

  [[nodiscard]] TensorId new_tensor() { return TensorId{totals_.next_tensor++}; }

  void allocate(TensorId tensor, std::uint32_t address, std::uint32_t size, std::uint64_t live_from,
                std::uint64_t live_until, AllocationKind kind) {
    schedule_.allocations.push_back(Allocation{tensor, tile_, address, size, live_from, live_until, kind});
  }

  /// A staging buffer that exchange phase `phase` fills for the next compute phase.
  [[nodiscard]] Buffer stage(std::uint32_t address, std::uint64_t phase, std::uint32_t layer, std::uint32_t pair) {
    const TensorId tensor = new_tensor();
    allocate(tensor, address, STAGING_BYTES, phase, phase + 2,
             AllocationKind{AllocationKind::ExchangeStaging{phase}});
    if (choices_.transferred(tile_, layer, pair)) {
      auto& transfers = std::get<Phase::Exchange>(schedule_.phases[phase].kind).transfers;
      transfers.push_back(kivo_compiler::Transfer{source_tile(pair), tile_, tensor, STAGING_BYTES});
    }
    return Buffer{tensor, address, STAGING_BYTES};
  }

  [[nodiscard]] kivo::Result<void> layer_compute(std::uint64_t phase, std::uint32_t layer, std::uint32_t pair,
                                                 LoweredTileProgram& program) {
    const std::uint64_t layer_start = offset_ + std::uint64_t{layer} * PHASES;
    if (pair == 0) bank_.emplace(BANKS[layer % 2]);
    const std::uint32_t calls = choices_.calls(tile_, pair);
    const OpId op{phase / 2};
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
        KIVO_TRY(stream_left_, bank_->take(STAGING_BYTES));
        KIVO_TRY(stream_right_, bank_->take(STAGING_BYTES));
        KIVO_TRY(const std::uint32_t accumulator, bank_->take(OUTPUT_BYTES));
        accumulator_ = Buffer{new_tensor(), accumulator, OUTPUT_BYTES};
        allocate(accumulator_.tensor, accumulator, OUTPUT_BYTES, phase, phase + PHASES,
                 AllocationKind{AllocationKind::Home{}});
      }
      const Buffer left = stage(stream_left_, exchange_phase, layer, pair);
      const Buffer right = stage(stream_right_, exchange_phase, layer, pair);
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
      const Buffer input = call == 0 && staged ? *staged : current_;
      const std::uint32_t weight_bytes = work == Work::Gelu ? BIAS_BYTES : WEIGHT_BYTES;
      KIVO_TRY(const std::uint32_t weight_address, bank_->take(weight_bytes));
      const Buffer weight{new_tensor(), weight_address, weight_bytes};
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
    std::get<Phase::Compute>(schedule_.phases[phase].kind).commands.push_back(std::move(command));
  }

  const Choices& choices_;
  std::uint16_t tile_;
  std::uint64_t offset_;
  Totals& totals_;
  RowBook& rows_;
  const StepAppender& append_;
  kivo_compiler::Schedule& schedule_;
  std::optional<Bank> bank_;
  Buffer current_{TOKENS_TENSOR, TOKENS.start, TOKENS.length()};
  Buffer accumulator_;
  std::uint32_t stream_left_ = 0;
  std::uint32_t stream_right_ = 0;
};

// ---------------------------------------------------------------------------
// Per-tile inputs besides the exchange plans
// ---------------------------------------------------------------------------

constexpr std::array<std::uint32_t, 5> CODE_BYTES = {0x2400, 0x1800, 0x3000, 0x0C00, 0x0800};
constexpr std::array<std::uint32_t, 4> DATA_BYTES = {0x300, 0x180, 0x800, 0x40};
constexpr std::uint32_t CODE_IMAGE_START = 0x1000;
constexpr std::uint32_t DATA_IMAGE_START = 0x20000;
constexpr std::uint32_t OBJECT_GAP = 0x100;

/// Returns objects of `sizes` plus seeded jitter, laid out one after another
/// in an input image from `start`.
template <std::size_t N, class Jitter>
[[nodiscard]] std::vector<AddressRange> image_objects(const std::array<std::uint32_t, N>& sizes, std::uint32_t start,
                                                      std::uint32_t jitter_limit, Jitter jitter) {
  std::vector<AddressRange> objects;
  objects.reserve(N);
  std::uint32_t cursor = start;
  for (std::size_t index = 0; index < N; ++index) {
    const auto extra = static_cast<std::uint32_t>(jitter(index) % jitter_limit) & ~std::uint32_t{7};
    const std::uint32_t size = sizes[index] + extra;
    objects.push_back(AddressRange{cursor, cursor + size});
    cursor += size + OBJECT_GAP;
  }
  return objects;
}

void fill_placement_inputs(const Choices& choices, std::uint64_t offset, std::uint32_t template_cursor,
                           kivo_records::TileInputs& inputs) {
  const std::uint16_t tile = inputs.tile;
  inputs.runtime_end = RUNTIME_END;
  inputs.additional_reserved.push_back(AddressRange{PLAN_BASE, template_cursor});
  if (tile % 16 == 0) inputs.additional_reserved.push_back(TRACE_BUFFER);
  if (tile % 8 == 7) inputs.additional_available.push_back(SPARE_CODE);
  inputs.executable_objects = image_objects(CODE_BYTES, CODE_IMAGE_START, 0x400,
                                            [&](std::size_t object) { return choices.code_jitter(tile, object); });
  inputs.data_objects = image_objects(DATA_BYTES, DATA_IMAGE_START, 0x100,
                                      [&](std::size_t object) { return choices.data_jitter(tile, object); });
  if (choices.layers() >= 2) {
    kivo_runtime::StaticTemplateRegion region{"encoder_layer", {}};
    region.phase_instances.reserve(choices.layers());
    for (std::uint32_t layer = 0; layer < choices.layers(); ++layer) {
      const std::uint64_t start = offset + std::uint64_t{layer} * PHASES;
      region.phase_instances.push_back(kivo_runtime::PhaseRange{start, start + PHASES});
    }
    inputs.template_regions.push_back(std::move(region));
  }
  inputs.template_cursor = template_cursor;
}

/// Adds the host-visible tensors, their buffers, layouts and initial words.
void add_host_tensors(const Choices& choices, std::uint64_t phase_count, kivo_runtime::ExecutableGraph& graph) {
  const std::uint16_t tiles = choices.tiles();
  kivo_package::Binding tokens{"tokens", "f16", {tiles, 512}, {}};
  kivo_package::Binding logits{"logits", "f16", {tiles, 512}, {}};
  tokens.slices.reserve(tiles);
  logits.slices.reserve(tiles);
  std::vector<std::uint16_t> all_tiles(tiles);
  graph.initial_buffers.reserve(tiles);
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    all_tiles[tile] = tile;
    const std::uint32_t physical = kivo_exchange::k770_logical_to_physical(tile);
    tokens.slices.push_back({physical, TOKENS.start, std::uint64_t{tile} * TOKENS.length(), TOKENS.length()});
    logits.slices.push_back({physical, LOGITS.start, std::uint64_t{tile} * LOGITS.length(), LOGITS.length()});
    auto& allocations = graph.schedule.allocations;
    allocations.push_back(Allocation{TOKENS_TENSOR, tile, TOKENS.start, TOKENS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    allocations.push_back(Allocation{LOGITS_TENSOR, tile, LOGITS.start, LOGITS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    allocations.push_back(Allocation{CONSTANTS_TENSOR, tile, CONSTANTS.start, CONSTANTS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    // One, the epsilon and the scale, then zeros.
    std::vector<std::uint32_t> words(CONSTANTS.length() / 4, 0);
    words[0] = 0x3F800000;
    words[1] = 0x3727C5AC;
    words[2] = 0x3E000000;
    graph.initial_buffers.push_back(kivo_runtime::InitialBuffer{tile, CONSTANTS.start, std::move(words)});
  }
  auto& layouts = graph.schedule.layouts;
  layouts.push_back({TOKENS_TENSOR, all_tiles, kivo_compiler::Sharding::Rows, 64});
  layouts.push_back({LOGITS_TENSOR, all_tiles, kivo_compiler::Sharding::Rows, 64});
  layouts.push_back({CONSTANTS_TENSOR, std::move(all_tiles), kivo_compiler::Sharding::Replicated, 64});
  graph.outputs.push_back(logits);
  graph.host_inputs.push_back(std::move(tokens));
  graph.host_outputs.push_back(std::move(logits));
}

}  // namespace

kivo::Result<kivo_records::Program> generate_example_program(const ExampleParameters& parameters) {
  if (parameters.tiles < 1 || parameters.tiles > kivo_exchange::K770_TILE_COUNT) {
    return kivo::fail("example tile count {} is outside 1..={}", parameters.tiles, kivo_exchange::K770_TILE_COUNT);
  }
  if (parameters.layers < 1 || parameters.layers > MAX_EXAMPLE_LAYERS) {
    return kivo::fail("example layer count {} is outside 1..={}", parameters.layers, MAX_EXAMPLE_LAYERS);
  }
  const Choices choices(parameters.seed, parameters.tiles, parameters.layers);
  const std::uint16_t tiles = parameters.tiles;

  std::vector<std::uint64_t> offsets(tiles);
  std::uint64_t max_offset = 0;
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    offsets[tile] = choices.offset(tile);
    max_offset = std::max(max_offset, offsets[tile]);
  }

  Totals totals;
  totals.phase_count = std::uint64_t{parameters.layers} * PHASES + max_offset;
  for (std::uint64_t phase = 0; phase < totals.phase_count; phase += 2) {
    totals.exchange_steps_per_tile += epochs_of_phase(phase);
  }
  const std::uint64_t plan_end = PLAN_BASE + std::uint64_t{PLAN_STRIDE} * totals.exchange_steps_per_tile;
  KIVO_TRY(const std::uint32_t template_cursor, kivo::narrow<std::uint32_t>(plan_end));

  kivo_records::Program program;
  kivo_compiler::Schedule& schedule = program.graph.schedule;
  schedule.tile_count = tiles;

  // Phases, with room for exactly the commands every tile will add.
  std::vector<std::size_t> command_counts(totals.phase_count, 0);
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    for (std::uint32_t layer = 0; layer < parameters.layers; ++layer) {
      for (std::uint32_t pair = 0; pair < PAIRS; ++pair) {
        command_counts[offsets[tile] + std::uint64_t{layer} * PHASES + 2 * std::uint64_t{pair} + 1] += choices.calls(tile, pair);
      }
    }
  }
  schedule.phases.reserve(totals.phase_count);
  for (std::uint64_t phase = 0; phase < totals.phase_count; ++phase) {
    if (phase % 2 == 0) {
      schedule.phases.push_back(Phase{Phase::Exchange{}});
    } else {
      Phase::Compute compute{{}, OpId{phase / 2}};
      compute.commands.reserve(command_counts[phase]);
      schedule.phases.push_back(Phase{std::move(compute)});
    }
  }

  // At most three buffers per call of two and two staging buffers per pair.
  constexpr std::size_t MOST_BUFFERS_PER_LAYER = std::size_t{PAIRS} * 8;
  schedule.allocations.reserve(std::size_t{tiles} * (3 + std::size_t{parameters.layers} * MOST_BUFFERS_PER_LAYER));
  add_host_tensors(choices, totals.phase_count, program.graph);

  RowBook rows;
  const StepAppender append;
  program.tile_programs.resize(tiles);
  program.tile_inputs.resize(tiles);
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    TileBuilder builder(choices, tile, totals, rows, append, schedule);
    KIVO_TRY_VOID(builder.build(program.tile_programs[tile], program.tile_inputs[tile]));
    fill_placement_inputs(choices, builder.offset(), template_cursor, program.tile_inputs[tile]);
  }

  // The compiler's peak figure: the highest allocated byte above the memory base.
  for (const Allocation& allocation : schedule.allocations) {
    std::uint32_t& peak = schedule.peak_sram[allocation.tile];
    peak = std::max(peak, allocation.address + allocation.size - kivo_runtime::TILE_MEMORY_BASE);
  }
  return program;
}

}  // namespace kivo_workload

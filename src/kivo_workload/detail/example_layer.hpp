// The encoder layer that every tile of an example program runs, shifted by a
// seeded offset: the work of each (exchange, compute) pair, the epochs of each
// exchange phase, the seeded choices that make tiles differ, and the parts of
// tile memory that the card-level generator and the tile builder both use.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "kivo_compiler/ids.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_workload/example_program.hpp"
#include "kivo_workload/seeded_mix.hpp"

namespace kivo_workload::detail {

// ---------------------------------------------------------------------------
// The work of one layer
// ---------------------------------------------------------------------------

/// What the compute phase of one (exchange, compute) pair of a layer does.
enum class Work : std::uint8_t { Norm, Gemm, Softmax, Stream, Residual, Gelu, Tail };

struct PairShape {
  Work work;
  std::uint32_t calls;
};

inline constexpr std::uint32_t PHASES = EXAMPLE_PHASES_PER_LAYER;
inline constexpr std::uint32_t PAIRS = PHASES / 2;

// Attention (norm, projections, scores, softmax, context, output projection,
// residual), then the feed-forward half, whose first product is streamed in
// five single-epoch chunks into one accumulator, and a tail add that only
// some tiles make.
inline constexpr std::array<PairShape, PAIRS> LAYER_PAIRS = {{
    {Work::Norm, 1},     {Work::Gemm, 1},     {Work::Gemm, 2},   {Work::Gemm, 1},     {Work::Gemm, 2},
    {Work::Softmax, 1},  {Work::Gemm, 2},     {Work::Gemm, 1},   {Work::Residual, 1}, {Work::Norm, 1},
    {Work::Stream, 1},   {Work::Stream, 1},   {Work::Stream, 1}, {Work::Stream, 1},   {Work::Stream, 1},
    {Work::Gelu, 1},     {Work::Gemm, 2},     {Work::Gemm, 1},   {Work::Residual, 1}, {Work::Tail, 1},
}};

/// The first pair of the streamed accumulation; its buffers serve all stream pairs.
inline constexpr std::uint32_t FIRST_STREAM_PAIR = 10;

/// Exchange phases whose position in the global layer cycle lies in this
/// band take one epoch, all others two. Every tile's stream pairs (relative
/// phases 20 to 28, shifted by an offset of at most 6) fall inside the band.
inline constexpr std::uint64_t SINGLE_EPOCH_FIRST = 20;
inline constexpr std::uint64_t SINGLE_EPOCH_LAST = 34;

/// Distinct rotation offsets: 0, 2, 4 and 6 phases.
inline constexpr std::uint64_t OFFSET_CHOICES = 4;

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
// Tile memory both sides use
// ---------------------------------------------------------------------------

inline constexpr kivo_runtime::AddressRange TOKENS{0x4C400, 0x4C800};
inline constexpr kivo_compiler::TensorId TOKENS_TENSOR{0};
/// The first tensor of the layers' own buffers; the host tensors come before.
inline constexpr std::uint64_t FIRST_LAYER_TENSOR = 3;

/// Exchange plans, one slot per exchange step, then template and run storage.
inline constexpr std::uint32_t PLAN_BASE = 0x9C000;
inline constexpr std::uint32_t PLAN_STRIDE = 16;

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

[[nodiscard]] inline std::uint64_t epochs_of_phase(std::uint64_t phase) {
  const std::uint64_t position = phase % PHASES;
  return position >= SINGLE_EPOCH_FIRST && position <= SINGLE_EPOCH_LAST ? 1 : 2;
}

}  // namespace kivo_workload::detail

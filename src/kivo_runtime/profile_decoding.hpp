// Reading the cycle words of a profiled run out of the host result: the
// profile area, and each tile's region in it with its bounds checked once.
// ProfileLayout::decode builds its report from these, and so does any
// caller that keeps the samples in another shape (as columns, say), so that
// every decoding checks and reads the same way, with the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kivo/result.hpp"

namespace kivo_runtime {

/// Returns the profile area of `output` (the host result): its bytes from
/// `output_offset` on. Fails with "profile output offset exceeds host
/// result" when `output_offset` lies past the end of `output`.
[[nodiscard]] kivo::Result<std::span<const std::uint8_t>> profile_area(std::span<const std::uint8_t> output,
                                                                       std::uint64_t output_offset);

/// The cycle words of one tile's samples: start and end of every step, read
/// little-endian from a region whose bounds were checked when it was found.
class TileSampleWords {
 public:
  /// Finds the region of a tile with `step_count` profiled steps at
  /// `file_offset` of `area` (the profile area). Fails with "profile sample
  /// size overflow" when its length does not fit in 64 bits and "profile tile
  /// range exceeds host result" when it reaches past the end of `area`.
  [[nodiscard]] static kivo::Result<TileSampleWords> locate(std::span<const std::uint8_t> area,
                                                            std::uint64_t file_offset, std::uint64_t step_count,
                                                            bool boundary_samples);

  /// The number of steps the region holds words for.
  [[nodiscard]] std::size_t step_count() const noexcept { return step_count_; }
  /// The start cycle of step `step`, which must be below step_count().
  [[nodiscard]] std::uint32_t start_cycle(std::size_t step) const noexcept { return word(stride_ * step); }
  /// The end cycle of step `step`: the word after its start in both layouts.
  [[nodiscard]] std::uint32_t end_cycle(std::size_t step) const noexcept { return word(stride_ * step + 1); }
  /// Copies the start and end cycle of every step into `start` and `end`,
  /// each exactly step_count() long.
  void copy_cycles(std::span<std::uint32_t> start, std::span<std::uint32_t> end) const noexcept;

 private:
  TileSampleWords(const std::uint8_t* words, std::size_t step_count, std::size_t stride) noexcept
      : words_(words), step_count_(step_count), stride_(stride) {}

  /// Word `index` of the region, little-endian whatever the host's order.
  [[nodiscard]] std::uint32_t word(std::size_t index) const noexcept {
    const std::uint8_t* at = words_ + 4 * index;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8U |
           static_cast<std::uint32_t>(at[2]) << 16U | static_cast<std::uint32_t>(at[3]) << 24U;
  }

  const std::uint8_t* words_ = nullptr;
  std::size_t step_count_ = 0;
  /// Words from one step's start to the next's: 1 with boundary samples, 2 without.
  std::size_t stride_ = 1;
};

}  // namespace kivo_runtime

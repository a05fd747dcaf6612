// f143 over whole files of f32 values: one power-of-two scale per block of
// values, the encoded bytes, and the way back, with the raw little-endian
// file forms the `kivo f143` commands read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_tool {

/// Returns the f32 values stored little-endian in `bytes`; fails with
/// "{source}: {} bytes is not a whole number of f32 values".
[[nodiscard]] kivo::Result<std::vector<float>> f32_values(std::span<const std::uint8_t> bytes,
                                                          std::string_view source);

/// Returns the little-endian bytes of `values`.
[[nodiscard]] std::vector<std::uint8_t> f32_bytes(std::span<const float> values);

/// Returns the f143 scale of each block of `block` values (the last block may
/// be shorter). Fails with "f143 block size must be at least 1" for 0.
[[nodiscard]] kivo::Result<std::vector<std::int8_t>> f143_block_scales(std::span<const float> values,
                                                                       std::size_t block);

/// Returns `values` encoded block by block with `scales`. Fails when the
/// block size is 0 or `scales` does not hold one scale per block.
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> f143_encode_blocks(std::span<const float> values,
                                                                         std::span<const std::int8_t> scales,
                                                                         std::size_t block);

/// Returns `bytes` decoded block by block with `scales`. Fails when the block
/// size is 0 or `scales` does not hold one scale per block.
[[nodiscard]] kivo::Result<std::vector<float>> f143_decode_blocks(std::span<const std::uint8_t> bytes,
                                                                  std::span<const std::int8_t> scales,
                                                                  std::size_t block);

}  // namespace kivo_tool

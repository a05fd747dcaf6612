/*
 * Converts between little-endian f32 bytes and float values, and between float values and f143
 * bytes in blocks that each have a scale of their own. A typical path reads floats with
 * f32_values, picks scales with f143_block_scales and passes both to f143_encode_blocks; decoding
 * needs the same scales and the same block size again. Block i covers the values from i * block
 * on, and the last block may be shorter.
 */
#include "kivo_tool/f143_blocks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kivo_runtime/blocked_data/f143.hpp"

namespace kivo_tool {
namespace {

kivo::Result<void> check_blocks(std::size_t count, std::size_t scales, std::size_t block) {
  if (block == 0) return kivo::fail("f143 block size must be at least 1");
  // Rounds up without adding to count first, which could overflow. 10 values in blocks of 4 give 2
  // + 1 = 3 blocks, 8 give 2, and no values need no scales.
  const std::size_t blocks = count / block + (count % block != 0 ? 1 : 0);
  if (scales != blocks) {
    return kivo::fail("{} values in blocks of {} need {} scales, but {} are given", count, block, blocks, scales);
  }
  return {};
}

}  // namespace

kivo::Result<std::vector<float>> f32_values(std::span<const std::uint8_t> bytes, std::string_view source) {
  if (bytes.size() % 4 != 0) {
    return kivo::fail("{}: {} bytes is not a whole number of f32 values", source, bytes.size());
  }
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t* word = bytes.data() + 4 * i;
    // Builds the word from single bytes, so the result depends neither on the host's byte order
    // nor on the alignment of the input. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
    const std::uint32_t bits = std::uint32_t{word[0]} | std::uint32_t{word[1]} << 8U |
                               std::uint32_t{word[2]} << 16U | std::uint32_t{word[3]} << 24U;
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

std::vector<std::uint8_t> f32_bytes(std::span<const float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    // Writes the lowest byte first, the inverse of f32_values, so bit patterns survive a round
    // trip.
    for (unsigned b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8U * b));
  }
  return bytes;
}

kivo::Result<std::vector<std::int8_t>> f143_block_scales(std::span<const float> values, std::size_t block) {
  // A block of 0 would divide by zero in the reserve below and never advance the loop.
  if (block == 0) return kivo::fail("f143 block size must be at least 1");
  std::vector<std::int8_t> scales;
  scales.reserve(values.size() / block + 1);
  for (std::size_t start = 0; start < values.size(); start += block) {
    // 10 values in blocks of 4 give scales for lengths 4, 4 and 2, the count that check_blocks
    // expects.
    scales.push_back(kivo_runtime::blocked_data::f143_scale(values.subspan(start, std::min(block, values.size() - start))));
  }
  return scales;
}

kivo::Result<std::vector<std::uint8_t>> f143_encode_blocks(std::span<const float> values,
                                                           std::span<const std::int8_t> scales, std::size_t block) {
  // This check also keeps the loop in bounds: with exactly one scale per block, start stays below
  // the number of values and the subtraction below cannot wrap.
  KIVO_TRY_VOID(check_blocks(values.size(), scales.size(), block));
  std::vector<std::uint8_t> bytes(values.size());
  for (std::size_t index = 0; index < scales.size(); ++index) {
    const std::size_t start = index * block;
    const std::size_t length = std::min(block, values.size() - start);
    // Each value takes one byte, so the same start and length select the block on both sides. The
    // first block that fails ends the call and no partial output is returned.
    KIVO_TRY_VOID(kivo_runtime::blocked_data::f143_encode(values.subspan(start, length), scales[index],
                                                          std::span(bytes).subspan(start, length)));
  }
  return bytes;
}

kivo::Result<std::vector<float>> f143_decode_blocks(std::span<const std::uint8_t> bytes,
                                                    std::span<const std::int8_t> scales, std::size_t block) {
  // Here the byte count stands for the value count, as each byte decodes to one float.
  KIVO_TRY_VOID(check_blocks(bytes.size(), scales.size(), block));
  std::vector<float> values(bytes.size());
  for (std::size_t index = 0; index < scales.size(); ++index) {
    const std::size_t start = index * block;
    const std::size_t length = std::min(block, bytes.size() - start);
    KIVO_TRY_VOID(kivo_runtime::blocked_data::f143_decode(bytes.subspan(start, length), scales[index],
                                                          std::span(values).subspan(start, length)));
  }
  return values;
}

}  // namespace kivo_tool

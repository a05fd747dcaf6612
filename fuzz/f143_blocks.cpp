// Fuzzes f143 over a raw f32 file as `kivo f143` reads it: the values read
// back to the same bytes; each block's scale is f143_scale of the block; the
// encoded and decoded blocks equal the single-value results bit for bit;
// wrong block sizes or scale counts fail with a message.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/blocked_data/f143.hpp"
#include "kivo_tool/f143_blocks.hpp"

using namespace kivo_runtime::blocked_data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const std::size_t block = in.below(70);
  const std::uint8_t drop_scale = in.u8();
  const auto file = in.rest();
  const auto values = kivo_tool::f32_values(file, "fuzz.f32");
  if (!values) {
    kivo_fuzz::require(file.size() % 4 != 0, "only a partial value fails to read");
    return 0;
  }
  const auto bytes = kivo_tool::f32_bytes(*values);
  kivo_fuzz::require(std::equal(bytes.begin(), bytes.end(), file.begin(), file.end()), "values read back to their bytes");

  const auto scales = kivo_tool::f143_block_scales(*values, block);
  if (block == 0) {
    kivo_fuzz::require(!scales, "block size 0 fails");
    return 0;
  }
  kivo_fuzz::require(scales.has_value() && scales->size() == (values->size() + block - 1) / block, "a scale per block");
  const auto encoded = kivo_tool::f143_encode_blocks(*values, *scales, block);
  kivo_fuzz::require(encoded.has_value() && encoded->size() == values->size(), "a byte per value");
  const auto decoded = kivo_tool::f143_decode_blocks(*encoded, *scales, block);
  kivo_fuzz::require(decoded.has_value() && decoded->size() == values->size(), "a value per byte");
  for (std::size_t index = 0; index < values->size(); ++index) {
    const std::int8_t scale = (*scales)[index / block];
    if (index % block == 0) {
      const auto chunk = std::span(*values).subspan(index, std::min(block, values->size() - index));
      kivo_fuzz::require(f143_scale(chunk) == scale, "a block's scale is f143_scale of its values");
    }
    kivo_fuzz::require((*encoded)[index] == f143_from_f32((*values)[index], scale), "encoding equals the single value");
    kivo_fuzz::require(std::bit_cast<std::uint32_t>((*decoded)[index]) ==
                           std::bit_cast<std::uint32_t>(f143_to_f32((*encoded)[index], scale)),
                       "decoding equals the single value bit for bit");
  }
  // Any other scale with each value, and a scale short: the block operations
  // of the library agree with the single values too.
  const auto any_scale = static_cast<std::int8_t>(drop_scale);
  std::vector<std::uint8_t> raw(values->size());
  kivo_fuzz::require(f143_encode(*values, any_scale, raw).has_value(), "encoding equal spans works");
  for (std::size_t index = 0; index < values->size(); ++index) {
    kivo_fuzz::require(raw[index] == f143_from_f32((*values)[index], any_scale), "block encoding equals single");
  }
  if (!scales->empty()) {
    const auto short_scales = std::span(*scales).first(scales->size() - 1);
    kivo_fuzz::require(!kivo_tool::f143_encode_blocks(*values, short_scales, block), "too few scales fail");
    kivo_fuzz::require(!kivo_tool::f143_decode_blocks(*encoded, short_scales, block), "too few scales fail");
  }
  return 0;
}

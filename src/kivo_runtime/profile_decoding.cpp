// Decoding of the cycle samples a profiled run wrote into the host result.
// The host result comes from a device, so every offset and length in it is
// checked before a byte is read.
#include "kivo_runtime/profile_layout.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kivo_runtime {

namespace {

constexpr std::uint64_t WORD_SIZE = 4;

// Reads the little-endian word at `offset`; the caller has checked that all
// four bytes lie inside `bytes`.
std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
}

}  // namespace

kivo::Result<std::uint64_t> profile_sample_size(std::uint64_t step_count, bool boundary_samples) {
  // A timestamp per boundary between steps, or a start and an end word per step.
  std::uint64_t words = 0;
  const bool overflow = boundary_samples ? __builtin_add_overflow(step_count, std::uint64_t{1}, &words)
                                         : __builtin_mul_overflow(step_count, std::uint64_t{2}, &words);
  std::uint64_t bytes = 0;
  if (overflow || __builtin_mul_overflow(words, WORD_SIZE, &bytes)) {
    return kivo::fail("profile sample size overflow");
  }
  return bytes;
}

kivo::Result<kivo_package::ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                                                std::uint64_t clock_hz) const {
  if (output_offset > output.size()) return kivo::fail("profile output offset exceeds host result");
  const std::span<const std::uint8_t> area = output.subspan(output_offset);

  kivo_package::ProfileReport report;
  report.clock_hz = clock_hz;
  report.tiles.reserve(tiles.size());
  for (const ProfileTileLayout& tile : tiles) {
    KIVO_TRY(const std::uint64_t length, profile_sample_size(tile.steps.size(), tile.boundary_samples));
    // Written as two comparisons so that no sum of offsets can wrap.
    if (tile.file_offset > area.size() || length > area.size() - tile.file_offset) {
      return kivo::fail("profile tile range exceeds host result");
    }
    const std::span<const std::uint8_t> region = area.subspan(tile.file_offset, length);
    // Step i starts at its own word; it ends at the next word in both layouts.
    const std::uint64_t stride = tile.boundary_samples ? WORD_SIZE : 2 * WORD_SIZE;

    kivo_package::TileProfile profile;
    profile.physical_tile = tile.physical_tile;
    profile.samples.reserve(tile.steps.size());
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      const std::uint64_t start = stride * i;
      profile.samples.push_back(kivo_package::CycleSample{
          tile.steps[i], read_word(region, start), read_word(region, start + WORD_SIZE)});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

}  // namespace kivo_runtime

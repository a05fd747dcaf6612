// Decoding of the cycle samples a profiled run wrote into the host result.
// The host result comes from a device, so every offset and length in it is
// checked before a byte is read.
#include "kivo_runtime/profile_decoding.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "kivo_runtime/profile_layout.hpp"

namespace kivo_runtime {

namespace {

constexpr std::uint64_t WORD_SIZE = 4;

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

kivo::Result<std::span<const std::uint8_t>> profile_area(std::span<const std::uint8_t> output,
                                                         std::uint64_t output_offset) {
  if (output_offset > output.size()) return kivo::fail("profile output offset exceeds host result");
  return output.subspan(static_cast<std::size_t>(output_offset));
}

kivo::Result<TileSampleWords> TileSampleWords::locate(std::span<const std::uint8_t> area, std::uint64_t file_offset,
                                                      std::uint64_t step_count, bool boundary_samples) {
  KIVO_TRY(const std::uint64_t length, profile_sample_size(step_count, boundary_samples));
  // Written as two comparisons so that no sum of offsets can wrap.
  if (file_offset > area.size() || length > area.size() - file_offset) {
    return kivo::fail("profile tile range exceeds host result");
  }
  // The region lies inside `area`, so its step count fits a size.
  return TileSampleWords(area.data() + file_offset, static_cast<std::size_t>(step_count), boundary_samples ? 1 : 2);
}

void TileSampleWords::copy_cycles(std::span<std::uint32_t> start, std::span<std::uint32_t> end) const noexcept {
  for (std::size_t step = 0; step < step_count_; ++step) {
    start[step] = start_cycle(step);
    end[step] = end_cycle(step);
  }
}

kivo::Result<kivo_package::ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                                                std::uint64_t clock_hz) const {
  KIVO_TRY(const auto area, profile_area(output, output_offset));
  kivo_package::ProfileReport report;
  report.clock_hz = clock_hz;
  report.tiles.reserve(tiles.size());
  for (const ProfileTileLayout& tile : tiles) {
    KIVO_TRY(const auto words, TileSampleWords::locate(area, tile.file_offset, tile.steps.size(), tile.boundary_samples));
    kivo_package::TileProfile profile;
    profile.physical_tile = tile.physical_tile;
    profile.samples.reserve(tile.steps.size());
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      profile.samples.push_back(kivo_package::CycleSample{tile.steps[i], words.start_cycle(i), words.end_cycle(i)});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

}  // namespace kivo_runtime

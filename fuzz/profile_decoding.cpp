// Fuzzes profile decoding of a host result under a layout whose offsets and
// step counts may be anything: on success every tile gets one sample per
// profiled step, read little-endian from where the layout puts it (shared
// boundary words included); otherwise a message and no report. Decoding the
// layout as columns must give the same report, or the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_tool/report_decoding.hpp"

namespace {

std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::uint32_t word = 0;
  for (std::uint64_t byte = 0; byte < 4; ++byte) word |= std::uint32_t{bytes[offset + byte]} << (8 * byte);
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  kivo_runtime::ProfileLayout layout;
  layout.output_offset = in.flag() ? in.u8() : in.wide();
  const std::uint64_t clock_hz = in.wide();
  layout.tiles.resize(in.below(5));
  std::uint64_t offset = 0;
  for (auto& tile : layout.tiles) {
    tile.physical_tile = in.u16();
    tile.boundary_samples = in.flag();
    tile.file_offset = in.u8() % 4 == 0 ? in.wide() : offset;
    tile.steps.resize(in.below(12));
    for (std::size_t index = 0; index < tile.steps.size(); ++index) {
      tile.steps[index].local_index = static_cast<std::uint32_t>(index);
      tile.steps[index].phase = in.u8();
      // A few distinct operations, so that tiles share some steps.
      tile.steps[index].operation = std::string(in.below(3), 'a');
    }
    offset = tile.file_offset + (tile.boundary_samples ? 4 * (tile.steps.size() + 1) : 8 * tile.steps.size());
  }
  const auto output = in.rest();

  const auto report = layout.decode(output, clock_hz);
  auto columns = kivo_records::layout_columns(layout);
  const auto decoded = kivo_tool::decode_report_columns(std::move(columns), output, clock_hz);
  kivo_fuzz::require(decoded.has_value() == report.has_value(), "both decodings succeed or both fail");
  if (!report) {
    kivo_fuzz::require(!report.error().message.empty(), "a failure carries a message");
    kivo_fuzz::require(decoded.error().message == report.error().message, "both decodings fail alike");
    return 0;
  }
  kivo_fuzz::require(kivo_records::profile_report(*decoded) == *report, "both decodings give the same report");
  kivo_fuzz::require(report->clock_hz == clock_hz, "the report keeps the clock");
  kivo_fuzz::require(report->tiles.size() == layout.tiles.size(), "one profile per tile");
  for (std::size_t index = 0; index < layout.tiles.size(); ++index) {
    const auto& tile = layout.tiles[index];
    const auto& profile = report->tiles[index];
    kivo_fuzz::require(profile.physical_tile == tile.physical_tile, "the tile keeps its number");
    kivo_fuzz::require(profile.samples.size() == tile.steps.size(), "one sample per step");
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    for (std::size_t step = 0; step < tile.steps.size(); ++step) {
      const auto& sample = profile.samples[step];
      kivo_fuzz::require(sample.step == tile.steps[step], "a sample names its step");
      const std::uint64_t start = base + (tile.boundary_samples ? 4 * step : 8 * step);
      const std::uint64_t end = start + 4;
      kivo_fuzz::require(sample.start_cycle == word_at(output, start) && sample.end_cycle == word_at(output, end),
                         "samples are the words where the layout puts them");
    }
  }
  return 0;
}

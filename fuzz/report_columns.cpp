// Fuzzes reading a profile report as columns: on any bytes it must accept
// exactly what the general reader of reports accepts, and then give every
// tile's samples with the same step, start and end, each step found through
// its index in the step table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_store/stored_forms.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kivo_fuzz::MemoryFile file("report");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = file.hold(bytes);
  const auto columns = kivo_store::read_report_columns(path);
  const auto report = kivo_store::decode<kivo_package::ProfileReport>(bytes, path);
  kivo_fuzz::require(columns.has_value() == report.has_value(), "both readers accept or both refuse");
  if (!report) {
    kivo_fuzz::require(columns.error().message.starts_with(path), "a failure names the file");
    return 0;
  }
  kivo_fuzz::require(columns->clock_hz == report->clock_hz, "the same clock");
  kivo_fuzz::require(columns->tiles.size() == report->tiles.size(), "the same tiles");
  for (std::size_t t = 0; t < report->tiles.size(); ++t) {
    const auto& tile = report->tiles[t];
    const auto& samples = columns->tiles[t].samples;
    kivo_fuzz::require(columns->tiles[t].physical_tile == tile.physical_tile, "the same physical tile");
    kivo_fuzz::require(samples.step.size() == tile.samples.size() && samples.start_cycle.size() == tile.samples.size() &&
                           samples.end_cycle.size() == tile.samples.size(),
                       "a number per sample in every column");
    for (std::size_t s = 0; s < tile.samples.size(); ++s) {
      kivo_fuzz::require(columns->profile_step(samples.step[s]) == tile.samples[s].step, "the same step");
      kivo_fuzz::require(samples.start_cycle[s] == tile.samples[s].start_cycle, "the same start");
      kivo_fuzz::require(samples.end_cycle[s] == tile.samples[s].end_cycle, "the same end");
    }
  }
  return 0;
}

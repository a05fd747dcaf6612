// Fuzzes reading a profile report or layout as columns: on any bytes each
// must accept exactly what the general reader of its kind accepts, and then
// give every tile's samples (or steps) with the same steps, starts and ends,
// each step found through its index in the step table; or refuse them with
// the same message, naming the same first fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_store/stored_forms.hpp"
#include "memory_file.hpp"

namespace {

void check_report(const std::string& path, std::string_view bytes) {
  const auto columns = kivo_store::read_report_columns(path);
  const auto report = kivo_store::decode<kivo_package::ProfileReport>(bytes, path);
  kivo_fuzz::require(columns.has_value() == report.has_value(), "both readers accept or both refuse");
  if (!report) {
    kivo_fuzz::require(columns.error().message == report.error().message, "both readers name the same fault");
    return;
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
}


void check_layout(const std::string& path, std::string_view bytes) {
  const auto columns = kivo_store::read_layout_columns(path);
  const auto layout = kivo_store::decode<kivo_runtime::ProfileLayout>(bytes, path);
  kivo_fuzz::require(columns.has_value() == layout.has_value(), "both layout readers accept or both refuse");
  if (!layout) {
    kivo_fuzz::require(columns.error().message == layout.error().message, "both layout readers name the same fault");
    return;
  }
  kivo_fuzz::require(kivo_records::profile_layout(*columns) == *layout, "the same layout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kivo_fuzz::MemoryFile file("profile");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = file.hold(bytes);
  check_report(path, bytes);
  check_layout(path, bytes);
  return 0;
}

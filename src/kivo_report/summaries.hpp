// Short, readable summaries of the tool's results: what a person wants to
// see on the terminal after a command, with the full result left to a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo_analysis/step_statistics.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_records/results.hpp"

namespace kivo_report {

using kivo_analysis::KernelStatistics;
using kivo_analysis::StepStatistics;
using kivo_analysis::kernel_statistics;
using kivo_analysis::step_statistics;

/// The smallest, median and largest of some per-tile figures.
struct Spread {
  std::uint64_t min = 0;
  std::uint64_t median = 0;
  std::uint64_t max = 0;

  friend bool operator==(const Spread&, const Spread&) = default;
};

/// Returns the spread of `values` (the lower median for an even count); all
/// zero when there are none.
[[nodiscard]] Spread spread(std::vector<std::uint64_t> values);

/// Returns the indexes of the `count` largest `values`, largest first, equal
/// values in index order.
[[nodiscard]] std::vector<std::size_t> largest(std::span<const std::uint64_t> values, std::size_t count);

/// Returns the bytes of tile memory still free on each tile once its
/// allocations, the runtime's fixed areas, its reserved ranges and `placement`
/// are taken out.
[[nodiscard]] std::vector<std::uint64_t> free_bytes_per_tile(const kivo_runtime::ExecutableGraph& graph,
                                                             std::span<const kivo_records::TileInputs> tile_inputs,
                                                             const kivo_records::PlacementResult& placement);

/// Returns the most bytes that `tile`'s regions hold at any one phase, a
/// region being live from its live_from up to, not including, its live_until.
[[nodiscard]] std::uint64_t peak_live_bytes(const kivo_package::memory_profile::TileMemory& tile);

/// Returns the `count` tiles of `profile` with the highest peak of live
/// bytes, highest first, as "tile L (N {unit})" with the logical tile number,
/// joined by commas; "none" when the profile has no tiles.
[[nodiscard]] std::string highest_peak_tiles(const kivo_package::memory_profile::MemoryProfile& profile,
                                             std::size_t count, std::string_view unit);

/// Describes a program: tiles, phases, lowered steps, allocations, bindings.
[[nodiscard]] std::string summarize_program(const kivo_records::Program& program);
/// Describes a placement of the program of `graph`, whose tiles' inputs are
/// `tile_inputs` in tile order: the code base or per-tile code, data
/// placed, free bytes.
[[nodiscard]] std::string summarize_placement(const kivo_runtime::ExecutableGraph& graph,
                                              std::span<const kivo_records::TileInputs> tile_inputs,
                                              const kivo_records::PlacementResult& placement);
/// Describes template planning from the tiles' inputs `tile_inputs` in
/// tile order: templated steps, record and patch words, cursor advance,
/// runs and the tiles that need the most memory for them.
[[nodiscard]] std::string summarize_templates(std::span<const kivo_records::TileInputs> tile_inputs,
                                              const kivo_records::TemplatesResult& templates);
/// Describes a memory profile: regions and peak bytes per tile and the fullest tiles.
[[nodiscard]] std::string summarize_memory(const kivo_package::memory_profile::MemoryProfile& profile);
/// Describes a profile layout: profiled steps per tile and the host result size.
[[nodiscard]] std::string summarize_layout(const kivo_runtime::ProfileLayout& layout);
[[nodiscard]] std::string summarize_layout(const kivo_records::LayoutColumns& layout);
/// Describes a profile report: samples, cycles per tile and the slowest tiles.
[[nodiscard]] std::string summarize_report(const kivo_records::ReportColumns& report);
/// The same, of a report as the layer decodes it.
[[nodiscard]] std::string summarize_report(const kivo_package::ProfileReport& report);
/// Returns two tables. First the per-step statistics across tiles: for each
/// step of the program and kind of work in it (phase, epoch, kind and
/// kernel), its name (see StepStatistics), its kernel ("-" for none), the
/// number of tiles that ran it, the min, median and 99th-percentile cycles of
/// its samples, and the three slowest tiles, each once with its most cycles.
/// Then "kernels across phases": for each kernel (or masked operation name)
/// its samples, tiles, total, min, median and 99th-percentile cycles and its
/// slowest sample's tile, phase, epoch and cycles. Each shows its `top` rows
/// with the most cycles in all first.
[[nodiscard]] std::string summarize_steps(const kivo_records::ReportColumns& report, std::size_t top);

}  // namespace kivo_report

#include "kivo_analysis/tile_work.hpp"

#include <algorithm>
#include <unordered_map>

#include "kivo_analysis/card_clock.hpp"

namespace kivo_analysis {

std::vector<TileWork> tile_work(const kivo_records::ReportColumns& report) {
  // The phases of the steps, numbered in order of first use.
  std::vector<std::uint32_t> phase_list;
  std::unordered_map<std::uint32_t, std::uint32_t> place;
  std::vector<std::uint32_t> phase_of(report.steps.size());
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const auto [at, added] = place.try_emplace(report.steps[s].phase, static_cast<std::uint32_t>(phase_list.size()));
    if (added) phase_list.push_back(report.steps[s].phase);
    phase_of[s] = at->second;
  }
  const std::size_t phases = phase_list.size();
  const std::size_t tiles = report.tiles.size();
  // Each tile's own cycles in each phase; UNSEEN where it ran no own step.
  constexpr std::uint64_t UNSEEN = UINT64_MAX;
  std::vector<std::uint64_t> own(tiles * phases, UNSEEN);
  std::vector<TileWork> work(tiles);
  for (std::size_t t = 0; t < tiles; ++t) {
    const auto& samples = report.tiles[t].samples;
    work[t].physical_tile = report.tiles[t].physical_tile;
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      const auto& row = report.steps[samples.step[i]];
      if (row.kind == kivo_package::ProfileStepKind::Synchronization) continue;
      std::uint64_t& cell = own[t * phases + phase_of[samples.step[i]]];
      const std::uint32_t cycles = sample_cycles(samples, i);
      cell = (cell == UNSEEN ? 0 : cell) + cycles;
      work[t].cycles += cycles;
    }
  }
  std::vector<std::uint64_t> medians(phases, 0);
  std::vector<std::uint64_t> column;
  for (std::size_t p = 0; p < phases; ++p) {
    column.clear();
    for (std::size_t t = 0; t < tiles; ++t) {
      if (own[t * phases + p] != UNSEEN) column.push_back(own[t * phases + p]);
    }
    if (column.empty()) continue;
    const auto middle = column.begin() + static_cast<std::ptrdiff_t>((column.size() - 1) / 2);
    std::nth_element(column.begin(), middle, column.end());
    medians[p] = *middle;
  }
  std::vector<double> ratios;
  for (std::size_t t = 0; t < tiles; ++t) {
    ratios.clear();
    TileWork& tile = work[t];
    for (std::size_t p = 0; p < phases; ++p) {
      const std::uint64_t cycles = own[t * phases + p];
      if (cycles == UNSEEN || medians[p] == 0) continue;
      const double ratio = static_cast<double>(cycles) / static_cast<double>(medians[p]);
      if (ratios.empty() || ratio > tile.worst_ratio) {
        tile.worst_ratio = ratio;
        tile.worst_phase = phase_list[p];
      }
      ratios.push_back(ratio);
    }
    tile.phases = static_cast<std::uint32_t>(ratios.size());
    if (ratios.empty()) continue;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>((ratios.size() - 1) / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    tile.median_ratio = *middle;
  }
  return work;
}

std::vector<TileWork> slowest_by_own_work(std::vector<TileWork> tiles) {
  std::sort(tiles.begin(), tiles.end(), [](const TileWork& a, const TileWork& b) {
    if (a.median_ratio != b.median_ratio) return a.median_ratio > b.median_ratio;
    if (a.worst_ratio != b.worst_ratio) return a.worst_ratio > b.worst_ratio;
    return a.physical_tile < b.physical_tile;
  });
  return tiles;
}

}  // namespace kivo_analysis

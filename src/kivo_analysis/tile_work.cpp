#include "kivo_analysis/tile_work.hpp"

#include <algorithm>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_records/rendezvous_rule.hpp"
#include "kivo_records/step_numbering.hpp"

namespace kivo_analysis {
namespace {

/// The lower median of `values`, which it reorders; 0 for none.
template <class T>
T lower_median(std::vector<T>& values) {
  if (values.empty()) return T{};
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

std::vector<TileWork> tile_work(const kivo_records::ReportColumns& report, const WorkNumbering& works) {
  // The step group of every step (NONE for synchronisation), numbered by
  // its phase, epoch and kind of work.
  constexpr std::uint32_t NONE = 0xFFFFFFFFU;
  // A tile that takes part in an exchange epoch copies data, one that does
  // not passes it by: two kinds of work under one name, kept apart.
  const std::vector<bool> taking_part = kivo_records::steps_taking_part(report);
  struct Key {
    std::uint64_t place;  // phase and epoch
    std::uint32_t work;
    bool part;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  kivo_records::NumberIndex numbers;
  std::vector<std::uint32_t> group_of(report.steps.size(), NONE);
  std::vector<std::uint32_t> phase_of_group;
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    const auto& row = report.steps[s];
    if (row.kind == kivo_package::ProfileStepKind::Synchronization) continue;
    const Key key{std::uint64_t{row.phase} << 32U | row.epoch, works.of_step[s], taking_part[s]};
    std::uint64_t hash = 0;
    kivo_records::hash_mix(hash, key.place);
    kivo_records::hash_mix(hash, std::uint64_t{key.work} << 1U | (key.part ? 1U : 0U));
    bool added = false;
    const std::uint32_t group = numbers.find_or_add(hash, [&](std::uint32_t n) { return keys[n] == key; }, added);
    if (added) {
      keys.push_back(key);
      phase_of_group.push_back(row.phase);
    }
    group_of[s] = group;
  }
  // Each tile's cycles in each group it ran, in the tile's order (a tile
  // runs a group's steps one after another, so its samples of one group are
  // summed as they come).
  struct Cell {
    std::uint32_t group;
    std::uint64_t cycles;
  };
  std::vector<std::vector<Cell>> cells(report.tiles.size());
  std::vector<std::vector<std::uint64_t>> by_group(phase_of_group.size());
  std::vector<TileWork> work(report.tiles.size());
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    work[t].physical_tile = report.tiles[t].physical_tile;
    auto& own = cells[t];
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      const std::uint32_t group = group_of[samples.step[i]];
      if (group == NONE) continue;
      const std::uint32_t cycles = sample_cycles(samples, i);
      work[t].cycles += cycles;
      if (!own.empty() && own.back().group == group) {
        own.back().cycles += cycles;
      } else {
        own.push_back({group, cycles});
      }
    }
    for (const Cell& cell : own) by_group[cell.group].push_back(cell.cycles);
  }
  std::vector<std::uint64_t> medians(by_group.size(), 0);
  for (std::size_t g = 0; g < by_group.size(); ++g) medians[g] = lower_median(by_group[g]);
  std::vector<double> ratios;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    ratios.clear();
    TileWork& tile = work[t];
    for (const Cell& cell : cells[t]) {
      if (medians[cell.group] == 0) continue;
      const double ratio = static_cast<double>(cell.cycles) / static_cast<double>(medians[cell.group]);
      if (ratios.empty() || ratio > tile.worst_ratio) {
        tile.worst_ratio = ratio;
        tile.worst_phase = phase_of_group[cell.group];
      }
      ratios.push_back(ratio);
    }
    tile.groups = static_cast<std::uint32_t>(ratios.size());
    if (!ratios.empty()) tile.median_ratio = lower_median(ratios);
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

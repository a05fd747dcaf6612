/*
 * Groups the transfers and calls of each schedule phase by tile once, so that later lookups are
 * binary searches instead of scans. The constructor walks the phases and fills one PhaseIndex
 * each, sorting pointers into the schedule by tile. The lookups then return views into those
 * sorted lists. Nothing from the schedule's transfers, calls or annotations is copied except tile
 * numbers, so the pointers hold only while the schedule stays in place.
 */
#include "kivo_runtime/profile_schedule_index.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <variant>

namespace kivo_runtime {

namespace {

using kivo_compiler::KernelCommand;
using kivo_compiler::Phase;
using kivo_compiler::Transfer;

// Groups `items` by the tile `tile_of` gives, keeping their order within a tile.
template <class T, class TileOf>
void group_by_tile(const std::vector<T>& items, TileOf tile_of, std::vector<std::uint16_t>& tiles,
                   std::vector<const T*>& grouped) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability keeps schedule order within a tile: for tiles 4, 1, 4 the order becomes 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t left, std::size_t right) { return tile_of(items[left]) < tile_of(items[right]); });
  tiles.reserve(items.size());
  grouped.reserve(items.size());
  for (const std::size_t i : order) {
    // Both lists grow together, so position k in one describes position k in the other; ByTile::of
    // relies on this.
    tiles.push_back(tile_of(items[i]));
    grouped.push_back(&items[i]);
  }
}

}  // namespace

template <class T>
std::span<const T* const> ProfileScheduleIndex::ByTile<T>::of(std::uint16_t tile) const {
  // Needs `tiles` ascending. For tiles 1, 1, 4, looking up 4 gives positions 2 to 3 and so one
  // item. Looking up 2 gives an empty range at position 2 and so an empty span.
  const auto [first, last] = std::equal_range(tiles.begin(), tiles.end(), tile);
  return std::span<const T* const>(items).subspan(static_cast<std::size_t>(first - tiles.begin()),
                                                   static_cast<std::size_t>(last - first));
}

ProfileScheduleIndex::ProfileScheduleIndex(const kivo_compiler::Schedule& schedule)
    : schedule_(&schedule), phases_(schedule.phases.size()) {
  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    // An entry exists for every phase, whatever its kind, so a phase number can be used directly
    // as the position in phases_.
    PhaseIndex& index = phases_[p];
    if (const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[p].kind)) {
      group_by_tile(exchange->transfers, [](const Transfer& t) { return t.source_tile; }, index.by_source.tiles,
                    index.by_source.items);
      group_by_tile(exchange->transfers, [](const Transfer& t) { return t.destination_tile; },
                    index.by_destination.tiles, index.by_destination.items);
      continue;
    }
    const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].kind);
    if (compute == nullptr) continue;
    const auto& commands = compute->commands;
    group_by_tile(commands, [](const KernelCommand& c) { return c.tile; }, index.by_tile.tiles, index.by_tile.items);
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    index.shared = kivo_runtime::shared_annotations(commands);
  }
}

std::span<const Transfer* const> ProfileScheduleIndex::sent(std::uint64_t phase, std::uint16_t tile) const {
  // A phase of another kind passes this check and finds empty groups, which also gives an empty
  // span.
  if (phase >= phases_.size()) return {};
  return phases_[phase].by_source.of(tile);
}

std::span<const Transfer* const> ProfileScheduleIndex::received(std::uint64_t phase, std::uint16_t tile) const {
  if (phase >= phases_.size()) return {};
  return phases_[phase].by_destination.of(tile);
}

std::span<const KernelCommand* const> ProfileScheduleIndex::calls(std::uint64_t phase, std::uint16_t tile) const {
  if (phase >= phases_.size()) return {};
  return phases_[phase].by_tile.of(tile);
}

std::vector<const ProfileScheduleIndex::Annotation*> shared_annotations(std::span<const KernelCommand> commands) {
  std::vector<const ProfileScheduleIndex::Annotation*> shared;
  if (commands.empty()) return shared;
  // An annotation shared by all must be on the first call, so only its entries are candidates. The
  // returned pointers refer to that call's metadata and live as long as it does.
  for (const auto& annotation : commands.front().metadata) {
    if (annotation.first == std::string_view("label")) continue;
    // Key and value must both match: if two calls carry op=add and one carries op=mul, op is
    // dropped. With a single call, everything but the label is kept.
    const bool everywhere = std::all_of(commands.begin(), commands.end(), [&](const KernelCommand& command) {
      const auto found = command.metadata.find(annotation.first);
      return found != command.metadata.end() && found->second == annotation.second;
    });
    if (everywhere) shared.push_back(&annotation);
  }
  return shared;
}

std::span<const ProfileScheduleIndex::Annotation* const> ProfileScheduleIndex::shared_annotations(
    std::uint64_t phase) const {
  if (phase >= phases_.size()) return {};
  return phases_[phase].shared;
}

}  // namespace kivo_runtime

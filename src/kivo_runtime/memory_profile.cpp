#include "kivo_runtime/memory_profile.hpp"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/allocation_labels.hpp"
#include "kivo_runtime/memory_map.hpp"

namespace kivo_runtime {

namespace {

using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_package::Binding;
using kivo_package::memory_profile::MemoryProfile;
using kivo_package::memory_profile::MemoryRegion;
using kivo_package::memory_profile::TileMemory;

constexpr std::uint32_t ADDRESS_LIMIT = std::numeric_limits<std::uint32_t>::max();

// The bytes one binding slice covers on its physical tile.
struct BindingInterval {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  const std::string* name = nullptr;
};

// The binding intervals of every physical tile, each tile's list sorted by
// (start, end), with a tree of the largest end over every power-of-two block
// of the list. A lookup takes the entries starting below the allocation's end
// and descends only into blocks whose largest end passes its start, so its
// cost follows the number of overlapping intervals: one slice covering the
// whole tile does not make every lookup walk back over all earlier intervals,
// as a running maximum of the ends would.
class BindingIndex {
 public:
  static kivo::Result<BindingIndex> build(const ExecutableGraph& graph, std::size_t tile_count) {
    BindingIndex index;
    index.offsets_.assign(tile_count + 1, 0);
    const std::vector<Binding>* groups[] = {&graph.host_inputs, &graph.host_outputs, &graph.outputs};

    // Counted first, so the intervals of all tiles fit in one flat array.
    for (const auto* bindings : groups) {
      for (const Binding& binding : *bindings) {
        for (const auto& slice : binding.slices) {
          if (slice.tile >= tile_count) {
            return kivo::fail("binding {} has a slice on physical tile {}, but the card has {} tiles",
                              binding.name, slice.tile, tile_count);
          }
          ++index.offsets_[slice.tile + 1];
        }
      }
    }
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      index.offsets_[tile + 1] += index.offsets_[tile];
    }

    index.intervals_.resize(index.offsets_.back());
    std::vector<std::size_t> cursor(index.offsets_.begin(), index.offsets_.end() - 1);
    for (const auto* bindings : groups) {
      for (const Binding& binding : *bindings) {
        for (const auto& slice : binding.slices) {
          // A slice longer than the address space reaches its top.
          const std::uint32_t length = kivo::try_narrow<std::uint32_t>(slice.size).value_or(ADDRESS_LIMIT);
          const std::uint32_t end = kivo::saturating_add(slice.tile_address, length);
          index.intervals_[cursor[slice.tile]++] = BindingInterval{slice.tile_address, end, &binding.name};
        }
      }
    }

    index.tree_offsets_.assign(tile_count + 1, 0);
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      index.tree_offsets_[tile + 1] = index.tree_offsets_[tile] + 2 * index.leaves(tile);
    }
    index.largest_ends_.assign(index.tree_offsets_.back(), 0);
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      const auto first = index.intervals_.begin() + static_cast<std::ptrdiff_t>(index.offsets_[tile]);
      const auto last = index.intervals_.begin() + static_cast<std::ptrdiff_t>(index.offsets_[tile + 1]);
      std::sort(first, last, [](const BindingInterval& left, const BindingInterval& right) {
        return std::tie(left.start, left.end) < std::tie(right.start, right.end);
      });
      // Node 1 is the root, node k's children are 2k and 2k + 1, and leaf j
      // is node leaves + j. Leaves past the list keep end 0, which reaches
      // no allocation.
      std::uint32_t* tree = index.largest_ends_.data() + index.tree_offsets_[tile];
      const std::size_t leaves = index.leaves(tile);
      for (std::size_t i = index.offsets_[tile]; i < index.offsets_[tile + 1]; ++i) {
        tree[leaves + i - index.offsets_[tile]] = index.intervals_[i].end;
      }
      for (std::size_t node = leaves - 1; node >= 1; --node) {
        tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
      }
    }
    return index;
  }

  // The distinct names of the bindings with an interval on `tile` that
  // overlaps [start, end), in byte-wise ascending order.
  std::vector<std::string> names_overlapping(std::uint16_t tile, std::uint32_t start,
                                             std::uint32_t end) const {
    const std::size_t first = offsets_[tile];
    // Entries [first, i) are those starting below `end`.
    const std::size_t i = static_cast<std::size_t>(
        std::partition_point(intervals_.begin() + static_cast<std::ptrdiff_t>(first),
                             intervals_.begin() + static_cast<std::ptrdiff_t>(offsets_[tile + 1]),
                             [end](const BindingInterval& interval) { return interval.start < end; }) -
        intervals_.begin());

    std::vector<const std::string*> found;
    if (i > first) {
      collect(tile, 1, 0, leaves(tile), i - first, start, found);
    }
    std::sort(found.begin(), found.end(),
              [](const std::string* left, const std::string* right) { return *left < *right; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const std::string* left, const std::string* right) { return *left == *right; }),
                found.end());

    std::vector<std::string> names;
    names.reserve(found.size());
    for (const std::string* name : found) names.push_back(*name);
    return names;
  }

 private:
  // The leaf count of tile `tile`'s tree: its interval count rounded up to a
  // power of two, at least 1.
  [[nodiscard]] std::size_t leaves(std::size_t tile) const {
    return std::bit_ceil(std::max<std::size_t>(offsets_[tile + 1] - offsets_[tile], 1));
  }

  // Adds the name of every interval among tile `tile`'s first `count` whose
  // end passes `start`, below tree node `node` covering leaves [low, high).
  void collect(std::uint16_t tile, std::size_t node, std::size_t low, std::size_t high,
               std::size_t count, std::uint32_t start, std::vector<const std::string*>& found) const {
    const std::uint32_t* tree = largest_ends_.data() + tree_offsets_[tile];
    if (low >= count || tree[node] <= start) return;
    if (high - low == 1) {
      found.push_back(intervals_[offsets_[tile] + low].name);
      return;
    }
    const std::size_t middle = low + (high - low) / 2;
    collect(tile, 2 * node, low, middle, count, start, found);
    collect(tile, 2 * node + 1, middle, high, count, start, found);
  }

  // Tile t's intervals are [offsets_[t], offsets_[t + 1]) of `intervals_`,
  // its tree [tree_offsets_[t], tree_offsets_[t + 1]) of `largest_ends_`.
  std::vector<std::size_t> offsets_;
  std::vector<BindingInterval> intervals_;
  std::vector<std::size_t> tree_offsets_;
  std::vector<std::uint32_t> largest_ends_;
};

// The first call producing each tensor on each logical tile, in schedule
// order: per tile, (tensor, call) pairs sorted by tensor. Per-tile tables keep
// the lookups of one tile's allocations in a few cache lines, where one map
// over the card's calls would miss the cache on every lookup.
class Producers {
 public:
  Producers(const kivo_compiler::Schedule& schedule, std::size_t tile_count) : by_tile_(tile_count) {
    for (const auto& phase : schedule.phases) {
      const auto* compute = std::get_if<kivo_compiler::Phase::Compute>(&phase.kind);
      if (compute == nullptr) continue;
      for (const auto& command : compute->commands) {
        if (command.tile < tile_count) by_tile_[command.tile].emplace_back(command.output.index, &command);
      }
    }
    // A stable sort keeps schedule order among calls of one tensor, so the
    // first of them is the one kept.
    for (auto& calls : by_tile_) {
      std::stable_sort(calls.begin(), calls.end(),
                       [](const Entry& left, const Entry& right) { return left.first < right.first; });
      calls.erase(std::unique(calls.begin(), calls.end(),
                              [](const Entry& left, const Entry& right) { return left.first == right.first; }),
                  calls.end());
    }
  }

  // The first call producing `tensor` on logical tile `tile`, or nullptr.
  [[nodiscard]] const kivo_compiler::KernelCommand* of(std::uint16_t tile, kivo_compiler::TensorId tensor) const {
    const auto& calls = by_tile_[tile];
    const auto found = std::lower_bound(calls.begin(), calls.end(), tensor.index,
                                        [](const Entry& entry, std::uint64_t index) { return entry.first < index; });
    return found != calls.end() && found->first == tensor.index ? found->second : nullptr;
  }

 private:
  using Entry = std::pair<std::uint64_t, const kivo_compiler::KernelCommand*>;
  std::vector<std::vector<Entry>> by_tile_;
};

// The call reading each staging buffer, found for all of them in one pass
// over the calls of the phases they are read in, rather than by a search of
// a whole phase per buffer (a card-wide phase holds a call per tile). The
// buffers waiting for a reader are kept per tile, sorted, so each input of a
// call is looked up among its own tile's few buffers, in a table that stays
// in the cache, rather than in one hash table over the whole card.
class StagingReaders {
 public:
  StagingReaders(const kivo_compiler::Schedule& schedule, std::size_t tile_count)
      : readers_(schedule.allocations.size(), nullptr) {
    std::vector<bool> reading_phases(schedule.phases.size(), false);
    std::vector<std::vector<Entry>> by_tile(tile_count);
    for (std::size_t i = 0; i < schedule.allocations.size(); ++i) {
      const Allocation& allocation = schedule.allocations[i];
      const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.kind);
      if (staging == nullptr || allocation.tile >= tile_count || staging->phase >= schedule.phases.size() ||
          staging->phase + 1 >= schedule.phases.size()) {
        continue;
      }
      by_tile[allocation.tile].push_back(Entry{staging->phase + 1, allocation.tensor.index, i});
      reading_phases[staging->phase + 1] = true;
    }
    for (auto& entries : by_tile) std::sort(entries.begin(), entries.end());

    for (std::size_t phase = 0; phase < schedule.phases.size(); ++phase) {
      const auto* compute = std::get_if<kivo_compiler::Phase::Compute>(&schedule.phases[phase].kind);
      if (!reading_phases[phase] || compute == nullptr) continue;
      // Calls in order, so the first call taking a tensor on a tile keeps it.
      // Each call's inputs live in an allocation of their own, so they are
      // fetched a few calls ahead: waiting for each in turn is most of the
      // time this search takes on a whole card.
      const auto& commands = compute->commands;
      for (std::size_t c = 0; c < commands.size(); ++c) {
        if (c + INPUTS_FETCHED_AHEAD < commands.size()) {
          __builtin_prefetch(commands[c + INPUTS_FETCHED_AHEAD].inputs.data());
        }
        const auto& command = commands[c];
        if (command.tile >= tile_count) continue;
        const auto& entries = by_tile[command.tile];
        for (const auto& input : command.inputs) {
          auto found = std::lower_bound(entries.begin(), entries.end(), Entry{phase, input.index, 0});
          for (; found != entries.end() && found->phase == phase && found->tensor == input.index; ++found) {
            if (readers_[found->allocation] == nullptr) readers_[found->allocation] = &command;
          }
        }
      }
    }
  }

  // What `staging_reader` gives for the allocation at `index` of the
  // schedule, or nullptr when it is not a staging buffer.
  [[nodiscard]] const kivo_compiler::KernelCommand* reader_of(std::size_t index) const { return readers_[index]; }

 private:
  // A staging buffer: the phase that reads it, its tensor and its index
  // among the schedule's allocations.
  struct Entry {
    std::uint64_t phase = 0;
    std::uint64_t tensor = 0;
    std::size_t allocation = 0;

    friend auto operator<=>(const Entry&, const Entry&) = default;
  };
  static constexpr std::size_t INPUTS_FETCHED_AHEAD = 8;
  std::vector<const kivo_compiler::KernelCommand*> readers_;
};

// Where an allocation goes in its tile's region order: its keys, with its
// index in the schedule last so that equal keys keep schedule order. Sorting
// these small records, rather than pointers to the allocations, keeps the
// comparisons in the cache.
struct RegionKey {
  std::uint32_t address = 0;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  std::size_t index = 0;

  friend auto operator<=>(const RegionKey&, const RegionKey&) = default;
};

const char* category_of(const AllocationKind& kind) {
  if (std::holds_alternative<AllocationKind::HomeAlias>(kind.kind)) return "home_alias";
  if (std::holds_alternative<AllocationKind::ExchangeStaging>(kind.kind)) return "exchange_staging";
  return "home";
}

}  // namespace

struct TileMemoryProfiler::Indexes {
  const ExecutableGraph* graph;
  std::vector<std::uint16_t> physical_tiles;
  BindingIndex bindings;
  Producers producers;
  StagingReaders staging_readers;
  /// The allocations of each logical tile, in schedule order.
  std::vector<std::vector<RegionKey>> keys_by_tile;
};

TileMemoryProfiler::TileMemoryProfiler(std::unique_ptr<const Indexes> indexes) : indexes_(std::move(indexes)) {}
TileMemoryProfiler::TileMemoryProfiler(TileMemoryProfiler&&) noexcept = default;
TileMemoryProfiler& TileMemoryProfiler::operator=(TileMemoryProfiler&&) noexcept = default;
TileMemoryProfiler::~TileMemoryProfiler() = default;

kivo::Result<TileMemoryProfiler> TileMemoryProfiler::prepare(const ExecutableGraph& graph) {
  const kivo_exchange::Topology topology = kivo_exchange::Topology::k770();
  const auto& schedule = graph.schedule;
  KIVO_TRY(BindingIndex bindings, BindingIndex::build(graph, topology.tile_count()));

  // Every logical tile of the schedule must exist on the card; the first one
  // that does not is reported before any tile is profiled.
  std::vector<std::uint16_t> physical_tiles;
  physical_tiles.reserve(schedule.tile_count);
  for (std::uint16_t tile = 0; tile < schedule.tile_count; ++tile) {
    const auto physical = topology.physical(tile);
    if (!physical) return kivo::fail_with(physical.error().display());
    physical_tiles.push_back(*physical);
  }

  std::vector<std::vector<RegionKey>> keys_by_tile(schedule.tile_count);
  for (std::size_t i = 0; i < schedule.allocations.size(); ++i) {
    const Allocation& allocation = schedule.allocations[i];
    if (allocation.tile < schedule.tile_count) {
      keys_by_tile[allocation.tile].push_back(
          RegionKey{allocation.address, allocation.live_from, allocation.live_until, i});
    }
  }
  return TileMemoryProfiler(std::make_unique<const Indexes>(
      Indexes{&graph, std::move(physical_tiles), std::move(bindings), Producers(schedule, schedule.tile_count),
              StagingReaders(schedule, schedule.tile_count), std::move(keys_by_tile)}));
}

std::uint16_t TileMemoryProfiler::tile_count() const noexcept { return indexes_->graph->schedule.tile_count; }

TileMemory TileMemoryProfiler::tile(std::uint16_t tile) const {
  const Indexes& indexes = *indexes_;
  const auto& schedule = indexes.graph->schedule;
  const std::uint16_t physical = indexes.physical_tiles[tile];
  TileMemory memory;
  memory.logical_tile = tile;
  memory.physical_tile = physical;
  // The allocations are put in region order first, and each region is then
  // built in place rather than moved about by the sort.
  std::vector<RegionKey> keys = indexes.keys_by_tile[tile];
  std::sort(keys.begin(), keys.end());
  memory.regions.reserve(keys.size());
  for (const RegionKey& key : keys) {
    const Allocation* allocation = &schedule.allocations[key.index];
    const std::uint32_t end = kivo::saturating_add(allocation->address, allocation->size);
    const std::vector<std::string> names = indexes.bindings.names_overlapping(physical, allocation->address, end);
    memory.regions.push_back(MemoryRegion{
        allocation->address, allocation->size, category_of(allocation->kind),
        allocation_profile_name(*allocation, names, indexes.producers.of(tile, allocation->tensor),
                                indexes.staging_readers.reader_of(key.index)),
        allocation->tensor.index, allocation->live_from, allocation->live_until});
  }
  return memory;
}

MemoryProfile TileMemoryProfiler::assemble(std::vector<TileMemory> tiles) const {
  MemoryProfile profile;
  profile.memory_base = TILE_MEMORY_BASE;
  profile.memory_size = TILE_MEMORY_SIZE;
  profile.tiles = std::move(tiles);
  return profile;
}

kivo::Result<MemoryProfile> allocator_memory_profile(const ExecutableGraph& graph) {
  KIVO_TRY(const TileMemoryProfiler profiler, TileMemoryProfiler::prepare(graph));
  std::vector<TileMemory> tiles;
  tiles.reserve(profiler.tile_count());
  for (std::uint16_t tile = 0; tile < profiler.tile_count(); ++tile) tiles.push_back(profiler.tile(tile));
  return profiler.assemble(std::move(tiles));
}

}  // namespace kivo_runtime

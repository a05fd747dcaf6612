#include "kivo_report/memory_compare.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "kivo_analysis/change_decision.hpp"
#include "kivo_io/json_text.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_report/text_table.hpp"

namespace kivo_report {

using kivo_analysis::difference;

namespace {

using kivo_package::memory_profile::MemoryProfile;
using kivo_package::memory_profile::MemoryRegion;
using kivo_package::memory_profile::TileMemory;

// The identity of a region across two profiles is its logical tile, its
// category and its name:
// - the name is what the compiler's allocation is for (the host binding it
//   holds, the kernel call that produces or reads it), and it stays when
//   another build moves, resizes or renumbers things;
// - the category tells apart the kinds of allocation that may carry one name
//   (a binding's home and an alias overlapping it);
// - not the tensor: tensor numbers are a running count over the whole card,
//   so one tensor more or less anywhere renumbers every later one (another
//   seed or layer count of the example renumbers every tile after the first
//   that changed). For the same reason a name that says only the kind and
//   the numbers ("tensor 12 home", "tensor 13 alias of 12", "tensor 14
//   staging for phase 6", what nothing else names) does not count: those
//   regions are the unnamed ones of their category;
// - not the address or the size: they are what is compared;
// - not the lifetime, which another schedule shifts. But several regions of
//   a tile may share an identity (the staging buffers refilled call after
//   call, the unnamed weights), and those are paired by lifetime: first the
//   ones whose lifetimes are equal, then the others in lifetime order.

/// Takes `word` off the front of `text`, when it is there.
bool take_word(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

/// Takes a decimal number off the front of `text`; none when there is none.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

/// Returns whether `region`'s name is the one its kind and numbers give it
/// when nothing else names it.
bool named_by_numbers(const MemoryRegion& region) {
  std::string_view rest = region.name;
  if (!region.tensor || !take_word(rest, "tensor ") || take_number(rest) != region.tensor) return false;
  if (rest == " home") return true;
  if (!take_word(rest, " alias of ") && !take_word(rest, " staging for phase ")) return false;
  return take_number(rest).has_value() && rest.empty();
}

/// A region and the name it is known by across profiles: its own, or none
/// when that says only its kind and numbers.
struct KnownRegion {
  std::string_view name;
  const MemoryRegion* region = nullptr;
};

KnownRegion known(const MemoryRegion& region) {
  return {named_by_numbers(region) ? std::string_view{} : std::string_view{region.name}, &region};
}

/// Returns whether `a` and `b` have the same identity on their tile.
bool same_identity(const KnownRegion& a, const KnownRegion& b) {
  return a.region->category == b.region->category && a.name == b.name;
}

/// Orders regions by category and known name, then by lifetime, then by
/// place, so that regions sharing an identity lie together in lifetime
/// order whatever order the profile lists them in.
bool identity_less(const KnownRegion& a, const KnownRegion& b) {
  const MemoryRegion& x = *a.region;
  const MemoryRegion& y = *b.region;
  return std::tie(x.category, a.name, x.live_from, x.live_until, x.address, x.size) <
         std::tie(y.category, b.name, y.live_from, y.live_until, y.address, y.size);
}

/// Returns the regions of `tile` (none for no tile) in identity order.
std::vector<KnownRegion> identity_order(const TileMemory* tile) {
  std::vector<KnownRegion> order;
  if (tile == nullptr) return order;
  order.reserve(tile->regions.size());
  for (const MemoryRegion& region : tile->regions) order.push_back(known(region));
  std::sort(order.begin(), order.end(), identity_less);
  return order;
}

/// Returns the tiles of `profile` by logical number.
std::vector<const TileMemory*> by_logical_tile(const MemoryProfile& profile) {
  std::vector<const TileMemory*> tiles;
  tiles.reserve(profile.tiles.size());
  for (const TileMemory& tile : profile.tiles) tiles.push_back(&tile);
  std::sort(tiles.begin(), tiles.end(),
            [](const TileMemory* a, const TileMemory* b) { return a->logical_tile < b->logical_tile; });
  return tiles;
}

RegionPlace place_of(const MemoryRegion& region) {
  return {region.address, region.size, region.live_from, region.live_until, region.tensor};
}

bool same_lifetime(const KnownRegion& a, const KnownRegion& b) {
  return a.region->live_from == b.region->live_from && a.region->live_until == b.region->live_until;
}

bool lives_before(const KnownRegion& a, const KnownRegion& b) {
  return std::tie(a.region->live_from, a.region->live_until) < std::tie(b.region->live_from, b.region->live_until);
}

using Regions = std::span<const KnownRegion>;

/// Takes the regions of `identity` off the front of `regions`.
Regions take_identity(Regions& regions, const KnownRegion& identity) {
  std::size_t end = 0;
  while (end < regions.size() && same_identity(regions[end], identity)) ++end;
  const auto group = regions.first(end);
  regions = regions.subspan(end);
  return group;
}

/// A region that changed, found: its tile and its two sides (one of them
/// none when it appeared or disappeared). Changes are ranked in this small
/// form and only then written out as records with their texts.
struct Found {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  const MemoryRegion* before = nullptr;
  const MemoryRegion* after = nullptr;
};

/// What matching found, a list per kind of change.
struct Findings {
  std::vector<Found> grew;
  std::vector<Found> shrank;
  std::vector<Found> moved;
  std::vector<Found> appeared;
  std::vector<Found> disappeared;
};

/// Pairs the regions of one tile of both profiles and files what changed.
class TileMatcher {
 public:
  TileMatcher(const TileMemory* before, const TileMemory* after, Findings& out)
      : out_(out),
        logical_(before != nullptr ? before->logical_tile : after->logical_tile),
        physical_(before != nullptr ? before->physical_tile : after->physical_tile) {}

  /// Walks both tiles' regions in identity order, one identity at a time.
  void match(Regions before, Regions after) {
    while (!before.empty() || !after.empty()) {
      const bool after_first = before.empty() || (!after.empty() && identity_less(after[0], before[0]));
      const KnownRegion identity = after_first ? after[0] : before[0];
      const Regions group_before = take_identity(before, identity);
      const Regions group_after = take_identity(after, identity);
      match_identity(group_before, group_after);
    }
  }

 private:
  /// Pairs regions of one identity, both in lifetime order: first those
  /// with equal lifetimes, then what is left in order; the rest of either
  /// side disappeared or appeared.
  void match_identity(Regions before, Regions after) {
    if (before.size() == 1 && after.size() == 1) {
      file(before[0].region, after[0].region);
      return;
    }
    unpaired_before_.clear();
    unpaired_after_.clear();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() && j < after.size()) {
      if (same_lifetime(before[i], after[j])) {
        file(before[i++].region, after[j++].region);
      } else if (lives_before(before[i], after[j])) {
        unpaired_before_.push_back(before[i++].region);
      } else {
        unpaired_after_.push_back(after[j++].region);
      }
    }
    for (; i < before.size(); ++i) unpaired_before_.push_back(before[i].region);
    for (; j < after.size(); ++j) unpaired_after_.push_back(after[j].region);
    for (std::size_t k = 0; k < unpaired_before_.size() || k < unpaired_after_.size(); ++k) {
      file(k < unpaired_before_.size() ? unpaired_before_[k] : nullptr,
           k < unpaired_after_.size() ? unpaired_after_[k] : nullptr);
    }
  }

  /// Files a pair of regions (or a region without a partner) under what
  /// changed; a region at the same address with the same size is not filed.
  void file(const MemoryRegion* before, const MemoryRegion* after) {
    const Found found{logical_, physical_, before, after};
    if (before == nullptr) {
      out_.appeared.push_back(found);
    } else if (after == nullptr) {
      out_.disappeared.push_back(found);
    } else {
      if (after->size > before->size) out_.grew.push_back(found);
      if (after->size < before->size) out_.shrank.push_back(found);
      if (after->address != before->address) out_.moved.push_back(found);
    }
  }

  Findings& out_;
  std::uint16_t logical_;
  std::uint16_t physical_;
  /// Kept between identities so that their memory is reused.
  std::vector<const MemoryRegion*> unpaired_before_;
  std::vector<const MemoryRegion*> unpaired_after_;
};

/// Takes the tile with the lowest logical number off the front of either
/// list, or of both when both have it; nothing stands for the other list's.
std::pair<const TileMemory*, const TileMemory*> take_next_tile(std::span<const TileMemory* const>& before,
                                                               std::span<const TileMemory* const>& after) {
  const TileMemory* tile_before = before.empty() ? nullptr : before[0];
  const TileMemory* tile_after = after.empty() ? nullptr : after[0];
  if (tile_before != nullptr && tile_after != nullptr && tile_before->logical_tile != tile_after->logical_tile) {
    if (tile_before->logical_tile < tile_after->logical_tile) {
      tile_after = nullptr;
    } else {
      tile_before = nullptr;
    }
  }
  if (tile_before != nullptr) before = before.subspan(1);
  if (tile_after != nullptr) after = after.subspan(1);
  return {tile_before, tile_after};
}

/// Files the peaks of a tile of both profiles or of one.
void file_peaks(const TileMemory* before, const TileMemory* after, MemoryComparison& out) {
  if (before != nullptr && after != nullptr) {
    out.tiles.push_back({before->logical_tile, before->physical_tile, peak_live_bytes(*before), peak_live_bytes(*after)});
  } else if (before != nullptr) {
    out.only_before.push_back({before->logical_tile, before->physical_tile, peak_live_bytes(*before)});
  } else {
    out.only_after.push_back({after->logical_tile, after->physical_tile, peak_live_bytes(*after)});
  }
}

/// Matches the regions of one tile of one profile or both.
void match_tile(const TileMemory* before, const TileMemory* after, Findings& out) {
  const auto regions_before = identity_order(before);
  const auto regions_after = identity_order(after);
  TileMatcher(before, after, out).match(regions_before, regions_after);
}

/// Returns how far apart two sizes are.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

/// Returns the bytes a change is ranked by: the change of size, or the
/// region's size when it moved, appeared or disappeared.
std::uint64_t ranked_bytes(const Found& found, bool by_size_change) {
  const std::uint64_t before = found.before != nullptr ? found.before->size : 0;
  const std::uint64_t after = found.after != nullptr ? found.after->size : 0;
  return by_size_change ? distance(before, after) : std::max(before, after);
}

/// Returns `found` the largest first, then by logical tile (within a tile in
/// the identity order they were found in), as records.
std::vector<RegionChange> ranked(std::vector<Found> found, bool by_size_change) {
  std::stable_sort(found.begin(), found.end(), [by_size_change](const Found& a, const Found& b) {
    const std::uint64_t x = ranked_bytes(a, by_size_change);
    const std::uint64_t y = ranked_bytes(b, by_size_change);
    return x != y ? x > y : a.logical_tile < b.logical_tile;
  });
  const auto place = [](const MemoryRegion* region) {
    return region != nullptr ? std::optional<RegionPlace>(place_of(*region)) : std::nullopt;
  };
  std::vector<RegionChange> changes;
  changes.reserve(found.size());
  for (const Found& f : found) {
    const MemoryRegion& named = f.before != nullptr ? *f.before : *f.after;
    changes.push_back({f.logical_tile, f.physical_tile, named.category, named.name, place(f.before), place(f.after)});
  }
  return changes;
}

/// Orders the tiles the largest change of peak first, then by logical tile.
void rank(std::vector<TilePeakChange>& tiles) {
  std::sort(tiles.begin(), tiles.end(), [](const TilePeakChange& a, const TilePeakChange& b) {
    const std::uint64_t x = distance(a.peak_before, a.peak_after);
    const std::uint64_t y = distance(b.peak_before, b.peak_after);
    return x != y ? x > y : a.logical_tile < b.logical_tile;
  });
}

std::uint64_t count_regions(const MemoryProfile& profile) {
  std::uint64_t regions = 0;
  for (const TileMemory& tile : profile.tiles) regions += tile.regions.size();
  return regions;
}

std::size_t changed_regions(const MemoryComparison& c) {
  return c.grew.size() + c.shrank.size() + c.moved.size() + c.appeared.size() + c.disappeared.size();
}

/// Returns the largest peak of the tiles of one side, `before` or not.
std::uint64_t largest_peak(const MemoryComparison& comparison, bool before) {
  std::uint64_t largest = 0;
  for (const TilePeakChange& tile : comparison.tiles) largest = std::max(largest, before ? tile.peak_before : tile.peak_after);
  for (const TilePeak& tile : before ? comparison.only_before : comparison.only_after) largest = std::max(largest, tile.peak);
  return largest;
}

/// A list of region changes, named as the JSON and the terminal name it.
struct ChangeList {
  std::string_view name;
  /// How the list is ranked, as the terminal says it.
  std::string_view order;
  const std::vector<RegionChange>& changes;
};

std::vector<ChangeList> change_lists(const MemoryComparison& comparison) {
  return {{"grew", "the largest growth first", comparison.grew},
          {"shrank", "the largest loss first", comparison.shrank},
          {"moved", "the largest first", comparison.moved},
          {"appeared", "the largest first", comparison.appeared},
          {"disappeared", "the largest first", comparison.disappeared}};
}

/// Appends a place as [address, size, live_from, live_until, tensor], or null.
void append_place(std::string& json, const std::optional<RegionPlace>& place) {
  if (!place) {
    json.append("null");
    return;
  }
  fmt::format_to(std::back_inserter(json), "[{},{},{},{},", place->address, place->size, place->live_from, place->live_until);
  if (place->tensor) {
    fmt::format_to(std::back_inserter(json), "{}]", *place->tensor);
  } else {
    json.append("null]");
  }
}

void append_change(std::string& json, const RegionChange& change) {
  fmt::format_to(std::back_inserter(json), R"({{"tile":{},"physicalTile":{},"category":)", change.logical_tile,
                 change.physical_tile);
  kivo_io::append_json_string(json, change.category);
  json.append(R"(,"name":)");
  kivo_io::append_json_string(json, change.name);
  json.append(R"(,"before":)");
  append_place(json, change.before);
  json.append(R"(,"after":)");
  append_place(json, change.after);
  json.push_back('}');
}

/// Appends ,"key":[...] with `item` appending each element.
template <class Item, class Append>
void append_list(std::string& json, std::string_view key, const std::vector<Item>& items, Append append) {
  fmt::format_to(std::back_inserter(json), R"(,"{}":[)", key);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k != 0) json.push_back(',');
    append(items[k]);
  }
  json.push_back(']');
}

/// Returns a size or an address of a place, or "-" without one.
std::string shown(const std::optional<RegionPlace>& place, bool address) {
  if (!place) return "-";
  return address ? fmt::format("{:#x}", place->address) : fmt::format("{}", place->size);
}

/// Returns the region's name, and its tensors when they differ.
std::string region_label(const RegionChange& change) {
  if (!change.before || !change.after || change.before->tensor == change.after->tensor) return change.name;
  const auto tensor = [](const std::optional<std::uint64_t>& number) {
    return number ? fmt::format("{}", *number) : std::string("none");
  };
  return fmt::format("{} (tensor {} -> {})", change.name, tensor(change.before->tensor), tensor(change.after->tensor));
}

/// Returns a list of changes as a table of `top` rows under its count.
std::string change_table(const ChangeList& list, std::size_t top) {
  using Align = TextTable::Align;
  TextTable table({{"tile", Align::Right},
                   {"physical", Align::Right},
                   {"category", Align::Left},
                   {"bytes", Align::Right},
                   {"-> bytes", Align::Left},
                   {"address", Align::Right},
                   {"-> address", Align::Left},
                   {"region", Align::Left, 60}});
  for (std::size_t k = 0; k < list.changes.size() && k < top; ++k) {
    const RegionChange& c = list.changes[k];
    table.add({fmt::format("{}", c.logical_tile), fmt::format("{}", c.physical_tile), c.category, shown(c.before, false),
               "-> " + shown(c.after, false), shown(c.before, true), "-> " + shown(c.after, true), region_label(c)});
  }
  return fmt::format("\n{} regions {} ({})\n", list.changes.size(), list.name, list.order) + table.render();
}

/// Returns the table of the tiles, `top` rows.
std::string tile_table(const std::vector<TilePeakChange>& tiles, std::size_t top) {
  using Align = TextTable::Align;
  TextTable table({{"tile", Align::Right},
                   {"physical", Align::Right},
                   {"peak bytes", Align::Right},
                   {"-> peak bytes", Align::Left},
                   {"change", Align::Right}});
  for (std::size_t k = 0; k < tiles.size() && k < top; ++k) {
    const TilePeakChange& t = tiles[k];
    table.add({fmt::format("{}", t.logical_tile), fmt::format("{}", t.physical_tile), fmt::format("{}", t.peak_before),
               fmt::format("-> {}", t.peak_after), fmt::format("{:+}", difference(t.peak_before, t.peak_after))});
  }
  return "\n" + table.render();
}

}  // namespace

kivo::Result<void> check_memory_tiles(const MemoryProfile& profile) {
  const auto tiles = by_logical_tile(profile);
  const auto twice = std::adjacent_find(tiles.begin(), tiles.end(), [](const TileMemory* a, const TileMemory* b) {
    return a->logical_tile == b->logical_tile;
  });
  if (twice != tiles.end()) return kivo::fail("logical tile {} is listed twice", (*twice)->logical_tile);
  return {};
}

kivo::Result<MemoryComparison> compare_memory(const MemoryProfile& before, const MemoryProfile& after) {
  if (auto checked = check_memory_tiles(before); !checked) return kivo::fail("base profile: {}", checked.error().message);
  if (auto checked = check_memory_tiles(after); !checked) return kivo::fail("new profile: {}", checked.error().message);
  MemoryComparison out;
  out.regions_before = count_regions(before);
  out.regions_after = count_regions(after);
  const auto tiles_before = by_logical_tile(before);
  const auto tiles_after = by_logical_tile(after);
  std::span<const TileMemory* const> left_before = tiles_before;
  std::span<const TileMemory* const> left_after = tiles_after;
  Findings found;
  while (!left_before.empty() || !left_after.empty()) {
    const auto [tile_before, tile_after] = take_next_tile(left_before, left_after);
    file_peaks(tile_before, tile_after, out);
    match_tile(tile_before, tile_after, found);
  }
  rank(out.tiles);
  out.grew = ranked(std::move(found.grew), true);
  out.shrank = ranked(std::move(found.shrank), true);
  out.moved = ranked(std::move(found.moved), false);
  out.appeared = ranked(std::move(found.appeared), false);
  out.disappeared = ranked(std::move(found.disappeared), false);
  return out;
}

std::string memory_comparison_json(const MemoryComparison& comparison) {
  // Written straight into the text returned: a whole card's comparison may
  // take hundreds of megabytes, and a copy would double them.
  std::string json;
  json.reserve(64 * comparison.tiles.size() + 256 * changed_regions(comparison));
  fmt::format_to(std::back_inserter(json), R"({{"format":"kivo-memory-comparison","largestPeak":[{},{}],"regions":[{},{}])",
                 largest_peak(comparison, true), largest_peak(comparison, false), comparison.regions_before,
                 comparison.regions_after);
  append_list(json, "tiles", comparison.tiles, [&](const TilePeakChange& t) {
    fmt::format_to(std::back_inserter(json), "[{},{},{},{}]", t.logical_tile, t.physical_tile, t.peak_before, t.peak_after);
  });
  const auto one_side = [&](const TilePeak& t) {
    fmt::format_to(std::back_inserter(json), "[{},{},{}]", t.logical_tile, t.physical_tile, t.peak);
  };
  append_list(json, "onlyBefore", comparison.only_before, one_side);
  append_list(json, "onlyAfter", comparison.only_after, one_side);
  for (const ChangeList& list : change_lists(comparison)) {
    append_list(json, list.name, list.changes, [&](const RegionChange& change) { append_change(json, change); });
  }
  json.append("}\n");
  return json;
}

std::string summarize_memory_comparison(const MemoryComparison& comparison, std::size_t top) {
  std::size_t grew = 0;
  std::size_t shrank = 0;
  for (const TilePeakChange& tile : comparison.tiles) {
    grew += tile.peak_after > tile.peak_before ? 1U : 0U;
    shrank += tile.peak_after < tile.peak_before ? 1U : 0U;
  }
  const std::uint64_t peak_before = largest_peak(comparison, true);
  const std::uint64_t peak_after = largest_peak(comparison, false);
  std::string text = fmt::format("tiles             {} in both, {} of the base only, {} of the new only\n",
                                 comparison.tiles.size(), comparison.only_before.size(), comparison.only_after.size());
  text += fmt::format("card              largest peak {} -> {} bytes live ({:+}); {} tiles' peak grew, {} shrank\n",
                      peak_before, peak_after, difference(peak_before, peak_after), grew, shrank);
  text += fmt::format("regions           {} -> {}: {} grew, {} shrank, {} moved, {} appeared, {} disappeared\n",
                      comparison.regions_before, comparison.regions_after, comparison.grew.size(),
                      comparison.shrank.size(), comparison.moved.size(), comparison.appeared.size(),
                      comparison.disappeared.size());
  text += tile_table(comparison.tiles, top);
  for (const ChangeList& list : change_lists(comparison)) {
    if (!list.changes.empty()) text += change_table(list, top);
  }
  return text;
}

}  // namespace kivo_report

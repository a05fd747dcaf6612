#include "kivo_analysis/step_statistics.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_records/step_numbering.hpp"

namespace kivo_analysis {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits `name` into runs of digits and runs of other characters.
void name_pieces(std::string_view name, std::vector<std::string_view>& pieces) {
  pieces.clear();
  for (std::size_t i = 0; i < name.size();) {
    std::size_t j = i + 1;
    while (j < name.size() && is_digit(name[j]) == is_digit(name[i])) ++j;
    pieces.push_back(name.substr(i, j - i));
    i = j;
  }
}

// The name that `names` (two or more) share when they differ only in runs of
// digits: `first` with "*" for each run that differs among them; nothing
// when they differ in anything else.
std::optional<std::string> shared_name(std::string_view first, const std::vector<std::string_view>& names) {
  if (names.size() < 2) return std::nullopt;
  std::vector<std::string_view> pattern;
  name_pieces(first, pattern);
  std::vector<bool> differs(pattern.size(), false);
  std::vector<std::string_view> pieces;
  for (const std::string_view name : names) {
    name_pieces(name, pieces);
    if (pieces.size() != pattern.size()) return std::nullopt;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (pieces[k] == pattern[k]) continue;
      // Pieces alternate between digits and other characters, in the same
      // order when the first pieces agree on which they are.
      if (!is_digit(pattern[k][0]) || !is_digit(pieces[k][0])) return std::nullopt;
      differs[k] = true;
    }
  }
  std::string shared;
  for (std::size_t k = 0; k < pattern.size(); ++k) shared += differs[k] ? std::string_view("*") : pattern[k];
  return shared;
}

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

/// The samples of each of `report`'s steps.
std::vector<std::size_t> step_uses(const kivo_records::ReportColumns& report) {
  std::vector<std::size_t> uses(report.steps.size(), 0);
  for (const auto& tile : report.tiles) {
    for (const std::uint32_t step : tile.samples.step) ++uses[step];
  }
  return uses;
}

/// The kinds of work of a report's steps that samples measure: a kernel, or
/// for a step without one its masked operation name. Each distinct kernel
/// and operation text is looked at once, not each step, and each work is
/// numbered once, in order of first use.
struct Works {
  /// The work of each of the report's steps; NONE for a step that no
  /// sample measures.
  std::vector<std::uint32_t> of_step;
  /// Whether each work is a kernel.
  std::vector<bool> kernel;
  /// Each work's name: a number of the report's texts for a kernel, of
  /// `masked` otherwise.
  std::vector<std::uint32_t> text;
  /// The masked operation names, each once.
  std::vector<std::string> masked;
  /// Each work's place among all of them in (name, kernels first) order.
  std::vector<std::uint32_t> rank;

  [[nodiscard]] std::string_view name(const kivo_records::ReportColumns& report, std::uint32_t work) const {
    return kernel[work] ? report.text(text[work]) : std::string_view(masked[text[work]]);
  }
};

Works number_works(const kivo_records::ReportColumns& report, const std::vector<std::size_t>& uses) {
  Works works;
  works.of_step.assign(report.steps.size(), NONE);
  // The work of each kernel text, of each operation text of steps without a
  // kernel, and of each masked name.
  std::vector<std::uint32_t> of_kernel(report.texts.size(), NONE);
  std::vector<std::uint32_t> of_operation(report.texts.size(), NONE);
  std::vector<std::uint32_t> of_masked;
  kivo_records::TextNumbering masked_numbers(works.masked);
  // Kernels by what their names say: a report may store one name under two
  // numbers, and it is still one kernel.
  std::vector<std::string> kernel_names;
  kivo_records::TextNumbering kernel_numbers(kernel_names);
  std::vector<std::uint32_t> of_kernel_name;
  std::string masked;
  const auto add = [&works](bool kernel, std::uint32_t text) {
    works.kernel.push_back(kernel);
    works.text.push_back(text);
    return static_cast<std::uint32_t>(works.text.size() - 1);
  };
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    if (uses[s] == 0) continue;
    const auto& step = report.steps[s];
    if (!report.text(step.kernel).empty()) {
      std::uint32_t& work = of_kernel[step.kernel];
      if (work == NONE) {
        const std::uint32_t number = kernel_numbers.number(report.text(step.kernel));
        if (number == of_kernel_name.size()) of_kernel_name.push_back(add(true, step.kernel));
        work = of_kernel_name[number];
      }
      works.of_step[s] = work;
      continue;
    }
    std::uint32_t& work = of_operation[step.operation];
    if (work == NONE) {
      masked = masked_operation(report.text(step.operation));
      const std::uint32_t number = masked_numbers.number(masked);
      if (number == of_masked.size()) of_masked.push_back(add(false, number));
      work = of_masked[number];
    }
    works.of_step[s] = work;
  }
  std::vector<std::uint32_t> order(works.text.size());
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) {
    const std::string_view left_name = works.name(report, left);
    const std::string_view right_name = works.name(report, right);
    return left_name != right_name ? left_name < right_name : works.kernel[left] && !works.kernel[right];
  });
  works.rank.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) works.rank[order[i]] = static_cast<std::uint32_t>(i);
  return works;
}

/// The smallest, lower median and 99th percentile by nearest rank of some
/// samples' cycles.
struct CycleFigures {
  std::uint32_t min = 0;
  std::uint32_t median = 0;
  std::uint32_t p99 = 0;
  /// How many samples took the most cycles.
  std::uint64_t most_count = 0;
};

/// The up to three tiles whose slowest samples are the slowest, as (tile,
/// cycles): slowest first, the lower tile first among equals, each tile once
/// with its most cycles. Samples are added one by one, in any order: a tile
/// pushed out of the three by three slower ones comes back only with a
/// sample slower than the third.
struct SlowestTiles {
  using Entry = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<Entry> slowest;

  void add(std::uint32_t tile, std::uint32_t cycles) {
    const auto before = [](const Entry& left, const Entry& right) {
      return left.second != right.second ? left.second > right.second : left.first < right.first;
    };
    const Entry sample{tile, cycles};
    const auto same = std::find_if(slowest.begin(), slowest.end(), [&](const Entry& e) { return e.first == tile; });
    if (same != slowest.end()) {
      if (!before(sample, *same)) return;
      *same = sample;
    } else if (slowest.size() < 3) {
      slowest.push_back(sample);
    } else if (before(sample, slowest.back())) {
      slowest.back() = sample;
    } else {
      return;
    }
    std::sort(slowest.begin(), slowest.end(), before);
  }
};

/// The figures of `cycles`, at least one, in any order; reorders them.
CycleFigures unordered_figures(std::vector<std::uint32_t>& cycles) {
  const std::size_t n = cycles.size();
  // Places counted from the smallest. Each selection leaves the values
  // below its place before it, so the median is sought among those below
  // the 99th percentile, and the smallest among those up to the median.
  const auto p99 = cycles.begin() + static_cast<std::ptrdiff_t>((n * 99 + 99) / 100 - 1);
  const auto median = cycles.begin() + static_cast<std::ptrdiff_t>((n - 1) / 2);
  std::nth_element(cycles.begin(), p99, cycles.end());
  std::nth_element(cycles.begin(), median, p99);
  // The largest value lies from the 99th percentile on; its equals may lie
  // on either side of it.
  const std::uint32_t most = *std::max_element(p99, cycles.end());
  return {*std::min_element(cycles.begin(), median + 1), *median, *p99,
          static_cast<std::uint64_t>(std::count(cycles.begin(), cycles.end(), most))};
}

/// The number of distinct entries of `tiles`; reorders them.
std::size_t distinct_count(std::vector<std::uint32_t>& tiles) {
  std::sort(tiles.begin(), tiles.end());
  return static_cast<std::size_t>(std::unique(tiles.begin(), tiles.end()) - tiles.begin());
}

}  // namespace

std::vector<StepStatistics> step_statistics(const kivo_records::ReportColumns& report) {
  // A step no sample measures makes no group.
  const std::vector<std::size_t> uses = step_uses(report);
  const Works works = number_works(report, uses);
  // One program step across the card (the same phase, epoch and kind) and
  // one kind of work in it.
  struct Key {
    std::uint32_t phase = 0;
    std::uint32_t epoch = 0;
    kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Exchange;
    std::uint32_t work = 0;

    bool operator==(const Key&) const = default;
  };
  struct Group {
    Key key;
    std::vector<std::uint32_t> cycles;
    /// The text number of each of its steps' names, with the step's samples.
    std::vector<std::pair<std::uint32_t, std::size_t>> names;
    std::uint64_t samples = 0;
    std::uint64_t total = 0;
    /// The tiles that ran it, the last of them, and the slowest.
    std::size_t tiles = 0;
    std::uint32_t last_tile = 0;
    SlowestTiles slowest;
  };
  // The group of each distinct step, found once.
  std::vector<Group> groups;
  kivo_records::NumberIndex index;
  std::vector<std::uint32_t> group_of(report.steps.size(), NONE);
  std::vector<std::size_t> steps_of;
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    if (uses[s] == 0) continue;
    const auto& step = report.steps[s];
    const Key key{step.phase, step.epoch, step.kind, works.of_step[s]};
    std::uint64_t hash = key.phase;
    kivo_records::hash_mix(hash, key.epoch);
    kivo_records::hash_mix(hash, static_cast<std::uint64_t>(key.kind));
    kivo_records::hash_mix(hash, key.work);
    bool added = false;
    const std::uint32_t number =
        index.find_or_add(hash, [&](std::uint32_t other) { return groups[other].key == key; }, added);
    if (added) {
      groups.push_back(Group{key, {}, {}, 0, 0, 0, 0, {}});
      steps_of.push_back(0);
    }
    group_of[s] = number;
    groups[number].samples += uses[s];
    ++steps_of[number];
  }
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].names.reserve(steps_of[g]);
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    if (uses[s] != 0) groups[group_of[s]].names.emplace_back(report.steps[s].operation, uses[s]);
  }
  for (Group& group : groups) group.cycles.reserve(group.samples);
  // The tiles in physical order (the report's among equals), so that all
  // samples of one physical tile come together and a group counts a tile
  // when they move on to another. A tile may run a step several times (one
  // sample per call at step granularity): it counts once, and is shown once
  // with its slowest sample.
  std::vector<std::size_t> rows(report.tiles.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t left, std::size_t right) {
    return report.tiles[left].physical_tile < report.tiles[right].physical_tile;
  });
  for (const std::size_t row : rows) {
    const auto& tile = report.tiles[row];
    const auto& samples = tile.samples;
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      Group& group = groups[group_of[samples.step[i]]];
      const auto cycles = sample_cycles(samples, i);
      group.cycles.push_back(cycles);
      group.total += cycles;
      if (group.tiles == 0 || group.last_tile != tile.physical_tile) {
        ++group.tiles;
        group.last_tile = tile.physical_tile;
      }
      group.slowest.add(tile.physical_tile, cycles);
    }
  }
  std::vector<StepStatistics> statistics;
  statistics.reserve(groups.size());
  std::vector<std::string_view> distinct_names;
  for (Group& group : groups) {
    StepStatistics step;
    step.phase = group.key.phase;
    step.epoch = group.key.epoch;
    step.kind = group.key.kind;
    if (works.kernel[group.key.work]) step.kernel = std::string(works.name(report, group.key.work));
    step.group = {step.phase, step.epoch, step.kind, std::string(works.name(report, group.key.work)),
                  works.kernel[group.key.work]};
    step.slowest = std::move(group.slowest.slowest);
    step.tiles = group.tiles;
    step.samples = group.cycles.size();
    const CycleFigures figures = unordered_figures(group.cycles);
    step.min = figures.min;
    step.median = figures.median;
    step.p99 = figures.p99;
    step.slowest_tied = figures.most_count;
    step.total = group.total;
    // The most common name; the first in byte order among equals.
    auto& names = group.names;
    std::sort(names.begin(), names.end());
    std::pair<std::uint32_t, std::size_t> common{names.front().first, 0};
    distinct_names.clear();
    for (std::size_t i = 0; i < names.size();) {
      const std::uint32_t name = names[i].first;
      std::size_t count = 0;
      for (; i < names.size() && names[i].first == name; ++i) count += names[i].second;
      distinct_names.push_back(report.text(name));
      if (count > common.second || (count == common.second && report.text(name) < report.text(common.first))) {
        common = {name, count};
      }
    }
    if (auto shared = shared_name(report.text(common.first), distinct_names)) {
      step.name = std::move(*shared);
    } else {
      step.name = std::string(report.text(common.first));
      step.other_names = distinct_names.size() - 1;
    }
    statistics.push_back(std::move(step));
  }
  // Most cycles first (~total orders them so), then (phase, epoch, kind, work).
  std::vector<std::uint32_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0U);
  const auto place = [&](std::uint32_t g) {
    const Key& key = groups[g].key;
    return std::tuple(~groups[g].total, key.phase, key.epoch, key.kind, works.rank[key.work]);
  };
  std::sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) { return place(left) < place(right); });
  std::vector<StepStatistics> sorted;
  sorted.reserve(order.size());
  for (const std::uint32_t g : order) sorted.push_back(std::move(statistics[g]));
  return sorted;
}

std::vector<KernelStatistics> kernel_statistics(const kivo_records::ReportColumns& report) {
  const std::vector<std::size_t> uses = step_uses(report);
  const Works works = number_works(report, uses);
  // One kind of work, with the kind of its steps, across every phase.
  using Key = std::pair<std::uint32_t, kivo_package::ProfileStepKind>;
  struct Group {
    Key key;
    std::vector<std::uint32_t> cycles;
    /// The physical tiles of its samples, each tile's run of samples once.
    std::vector<std::uint32_t> tiles;
    /// The operation names of its steps (text numbers), once each.
    std::vector<std::uint32_t> names;
    std::uint64_t samples = 0;
    std::uint64_t total = 0;
    KernelStatistics::Instance slowest;
  };
  std::vector<Group> groups;
  std::map<Key, std::uint32_t> numbers;
  std::vector<std::uint32_t> group_of(report.steps.size(), NONE);
  for (std::size_t s = 0; s < report.steps.size(); ++s) {
    if (uses[s] == 0) continue;
    const Key key{works.of_step[s], report.steps[s].kind};
    const auto [at, added] = numbers.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
    if (added) groups.push_back(Group{key, {}, {}, {}, 0, 0, {}});
    group_of[s] = at->second;
    groups[at->second].samples += uses[s];
    groups[at->second].names.push_back(report.steps[s].operation);
  }
  for (Group& group : groups) group.cycles.reserve(group.samples);
  for (const auto& tile : report.tiles) {
    const auto& samples = tile.samples;
    for (std::size_t i = 0; i < samples.step.size(); ++i) {
      Group& group = groups[group_of[samples.step[i]]];
      const auto cycles = sample_cycles(samples, i);
      // Only a slower sample replaces the slowest: the first of equals stays.
      if (group.cycles.empty() || cycles > group.slowest.cycles) {
        const auto& step = report.steps[samples.step[i]];
        group.slowest = {tile.physical_tile, step.phase, step.epoch, cycles, 1};
      } else if (cycles == group.slowest.cycles) {
        ++group.slowest.tied;
      }
      group.cycles.push_back(cycles);
      group.total += cycles;
      if (group.tiles.empty() || group.tiles.back() != tile.physical_tile) group.tiles.push_back(tile.physical_tile);
    }
  }
  std::vector<KernelStatistics> statistics;
  statistics.reserve(groups.size());
  for (Group& group : groups) {
    KernelStatistics work;
    work.kind = group.key.second;
    work.name = std::string(works.name(report, group.key.first));
    work.kernel = works.kernel[group.key.first];
    work.shared_name = work.name;
    if (!work.kernel) {
      std::sort(group.names.begin(), group.names.end());
      group.names.erase(std::unique(group.names.begin(), group.names.end()), group.names.end());
      std::vector<std::string_view> names;
      for (const std::uint32_t name : group.names) names.push_back(report.text(name));
      // Names that mask alike differ only in their numbers.
      if (names.size() == 1) work.shared_name = std::string(names.front());
      if (auto shared = shared_name(names.front(), names)) work.shared_name = std::move(*shared);
    }
    work.samples = group.cycles.size();
    work.tiles = distinct_count(group.tiles);
    work.total = group.total;
    const CycleFigures figures = unordered_figures(group.cycles);
    work.min = figures.min;
    work.median = figures.median;
    work.p99 = figures.p99;
    work.slowest = group.slowest;
    statistics.push_back(std::move(work));
  }
  // Most cycles first (~total orders them so), then (kind, work).
  std::vector<std::uint32_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0U);
  const auto place = [&](std::uint32_t g) {
    return std::tuple(~groups[g].total, groups[g].key.second, works.rank[groups[g].key.first]);
  };
  std::sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) { return place(left) < place(right); });
  std::vector<KernelStatistics> sorted;
  sorted.reserve(order.size());
  for (const std::uint32_t g : order) sorted.push_back(std::move(statistics[g]));
  return sorted;
}

}  // namespace kivo_analysis

/*
 * Sorts the samples of two runs into step groups and kinds of work under one numbering, and asks
 * for a decision on each that has samples to compare. `number_both` comes first, since each report
 * numbers its steps and texts on its own; `decide_changes` then collects the samples by the shared
 * numbers, as ratios of pairs or as two lists of cycles. The flag that selects pairing has to
 * agree with what `same_program` returns, because pairing indexes the second run by the first
 * one's tiles and samples.
 */
#include "kivo_analysis/run_comparison.hpp"

#include <vector>

#include "kivo_analysis/card_clock.hpp"
#include "kivo_records/rendezvous_rule.hpp"
#include "kivo_records/step_numbering.hpp"

namespace kivo_analysis {
namespace {

/// Every step group and kind of work of both runs numbered once, and each
/// run's steps by those numbers.
struct SharedNumbering {
  std::vector<StepGroup> groups;
  std::vector<Work> works;
  /// For each run (0 before, 1 after), each step's group and work number.
  std::array<std::vector<std::uint32_t>, 2> group_of;
  std::array<std::vector<std::uint32_t>, 2> work_of;
};

SharedNumbering number_both(const kivo_records::ReportColumns& before, const kivo_records::ReportColumns& after) {
  SharedNumbering shared;
  std::map<Work, std::uint32_t> work_numbers;
  // A group is its phase and epoch and its work, numbered by an index over
  // those three, so that each step is looked up once.
  struct Key {
    std::uint64_t place;
    std::uint32_t work;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  kivo_records::NumberIndex group_numbers;
  const std::array<const kivo_records::ReportColumns*, 2> runs{&before, &after};
  for (std::size_t run = 0; run < 2; ++run) {
    const auto& report = *runs[run];
    const WorkNumbering own = number_works(report);
    std::vector<std::uint32_t> shared_work(own.works.size());
    for (std::size_t w = 0; w < own.works.size(); ++w) {
      // A work not met before gets the next place in `shared.works`, and a known one keeps its
      // number. If the first run has add and gemm and the second gemm and norm, the shared list is
      // add, gemm, norm, and the second run's own numbers 0 and 1 become 1 and 2.
      const auto [at, added] = work_numbers.try_emplace(own.works[w], static_cast<std::uint32_t>(shared.works.size()));
      if (added) shared.works.push_back(own.works[w]);
      shared_work[w] = at->second;
    }
    auto& groups = shared.group_of[run];
    auto& works = shared.work_of[run];
    groups.reserve(report.steps.size());
    works.reserve(report.steps.size());
    for (std::size_t s = 0; s < report.steps.size(); ++s) {
      const auto& row = report.steps[s];
      const Key key{kivo_records::rendezvous_key(row), shared_work[own.of_step[s]]};
      std::uint64_t hash = 0;
      kivo_records::hash_mix(hash, key.place);
      kivo_records::hash_mix(hash, key.work);
      bool added = false;
      // The hash only finds candidates; comparing the whole key keeps two groups apart when their
      // hashes collide.
      const std::uint32_t group = group_numbers.find_or_add(hash, [&](std::uint32_t n) { return keys[n] == key; }, added);
      if (added) {
        keys.push_back(key);
        const Work& named = shared.works[key.work];
        shared.groups.push_back({row.phase, row.epoch, named.kind, named.name, named.kernel});
      }
      groups.push_back(group);
      works.push_back(key.work);
    }
  }
  return shared;
}

}  // namespace

bool same_program(const kivo_records::ReportColumns& a, const kivo_records::ReportColumns& b) {
  if (a.tiles.size() != b.tiles.size()) return false;
  // Compares names by their text, since each report has its own table and one number may stand for
  // different names in the two.
  const auto same_step = [&](std::uint32_t x, std::uint32_t y) {
    const auto& p = a.steps[x];
    const auto& q = b.steps[y];
    return p.phase == q.phase && p.epoch == q.epoch && p.kind == q.kind && a.text(p.operation) == b.text(q.operation) &&
           a.text(p.kernel) == b.text(q.kernel);
  };
  for (std::size_t t = 0; t < a.tiles.size(); ++t) {
    const auto& x = a.tiles[t];
    const auto& y = b.tiles[t];
    // Checked before the samples are read, so that indexing the second run by the first one's
    // count stays in range.
    if (x.physical_tile != y.physical_tile || x.samples.step.size() != y.samples.step.size()) return false;
    for (std::size_t i = 0; i < x.samples.step.size(); ++i) {
      if (!same_step(x.samples.step[i], y.samples.step[i])) return false;
    }
  }
  return true;
}

RunDecisions decide_changes(const kivo_records::ReportColumns& before, const kivo_records::ReportColumns& after,
                            bool same_program) {
  const SharedNumbering shared = number_both(before, after);
  RunDecisions decisions;
  if (same_program) {
    std::vector<std::vector<double>> by_group(shared.groups.size());
    std::vector<std::vector<double>> by_work(shared.works.size());
    for (std::size_t t = 0; t < before.tiles.size(); ++t) {
      const auto& x = before.tiles[t].samples;
      const auto& y = after.tiles[t].samples;
      for (std::size_t i = 0; i < x.step.size(); ++i) {
        const std::uint32_t a = sample_cycles(x, i);
        const std::uint32_t b = sample_cycles(y, i);
        // No ratio exists over 0 cycles, so a sample that grew from 0 is left out, while two zeros
        // count as unchanged, 1.0. Otherwise 200 cycles becoming 150 give 0.75.
        if (a == 0 && b != 0) continue;
        const double ratio = a == 0 ? 1.0 : static_cast<double>(b) / static_cast<double>(a);
        // The first run's step number serves for both samples: matching steps have the same phase,
        // epoch and work, hence the same shared numbers.
        by_group[shared.group_of[0][x.step[i]]].push_back(ratio);
        by_work[shared.work_of[0][x.step[i]]].push_back(ratio);
      }
    }
    for (std::size_t g = 0; g < by_group.size(); ++g) {
      // Steps that no sample measures, or whose pairs were all left out, have an empty list and
      // get no entry.
      if (!by_group[g].empty()) decisions.groups.emplace(shared.groups[g], decide_from_pairs(by_group[g]));
    }
    for (std::size_t w = 0; w < by_work.size(); ++w) {
      if (!by_work[w].empty()) decisions.works.emplace(shared.works[w], decide_from_pairs(by_work[w]));
    }
    return decisions;
  }
  using Cycles = std::array<std::vector<std::uint32_t>, 2>;
  std::vector<Cycles> by_group(shared.groups.size());
  std::vector<Cycles> by_work(shared.works.size());
  const std::array<const kivo_records::ReportColumns*, 2> runs{&before, &after};
  for (std::size_t run = 0; run < 2; ++run) {
    for (const auto& tile : runs[run]->tiles) {
      for (std::size_t i = 0; i < tile.samples.step.size(); ++i) {
        const std::uint32_t cycles = sample_cycles(tile.samples, i);
        by_group[shared.group_of[run][tile.samples.step[i]]][run].push_back(cycles);
        by_work[shared.work_of[run][tile.samples.step[i]]][run].push_back(cycles);
      }
    }
  }
  for (std::size_t g = 0; g < by_group.size(); ++g) {
    // A group that only one run has can't be ranked against anything, so it is missing from the
    // result rather than reported as changed.
    if (by_group[g][0].empty() || by_group[g][1].empty()) continue;
    decisions.groups.emplace(shared.groups[g], decide_by_ranks(by_group[g][0], by_group[g][1]));
  }
  for (std::size_t w = 0; w < by_work.size(); ++w) {
    if (by_work[w][0].empty() || by_work[w][1].empty()) continue;
    decisions.works.emplace(shared.works[w], decide_by_ranks(by_work[w][0], by_work[w][1]));
  }
  return decisions;
}

}  // namespace kivo_analysis

// Numbering the step descriptions of a profile: each distinct text,
// metadata list and step once, in order of first use, by numbers instead of
// by whole records (a list is its text numbers, a step its row of numbers).
// Reports and layouts as columns are made with it, and both pages number
// what they show with its index, so that the tool has one way of numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_package/profile_report.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_records {

/// Mixes `value` into `seed`: the one hash mix of the tool's numberings.
constexpr void hash_mix(std::uint64_t& seed, std::uint64_t value) noexcept {
  seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6U) + (seed >> 2U);
}

/// Returns the hash of `text`.
[[nodiscard]] std::uint64_t hash_text(std::string_view text) noexcept;

/// An index over distinct values that the caller keeps in a list of its
/// own, numbered 0, 1, 2, ... in the order they were added: an open table
/// of numbers, so that a value is stored once, in the caller's list.
class NumberIndex {
 public:
  /// The number of values entered.
  [[nodiscard]] std::size_t size() const noexcept { return hashes_.size(); }

  /// Returns the number of the value with hash `hash` for which
  /// `same(number)` holds; when there is none, enters the next number,
  /// size(), for it and returns that, and the caller adds the value to its
  /// list. Sets `added` to whether it entered one.
  template <class Same>
  std::uint32_t find_or_add(std::uint64_t hash, Same&& same, bool& added) {
    hash = spread(hash);
    if (2 * (hashes_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32U);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.number == EMPTY) {
        slot = {tag, static_cast<std::uint32_t>(hashes_.size())};
        hashes_.push_back(hash);
        added = true;
        return slot.number;
      }
      if (slot.tag == tag && same(slot.number)) {
        added = false;
        return slot.number;
      }
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFU;
  struct Slot {
    /// The high half of the value's hash, compared before the value.
    std::uint32_t tag = 0;
    std::uint32_t number = EMPTY;
  };
  /// Spreads every bit of `hash` over all of its bits: mixed hashes of
  /// small numbers differ mostly in a few bits, and the table takes its
  /// place from the low bits and its tag from the high ones.
  [[nodiscard]] static constexpr std::uint64_t spread(std::uint64_t hash) noexcept {
    hash ^= hash >> 33U;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33U;
    hash *= 0xC4CEB9FE1A85EC53ULL;
    return hash ^ (hash >> 33U);
  }
  /// Doubles the table and enters every number again from its hash.
  void grow();

  std::vector<Slot> slots_;
  /// The hash of each number's value, to place it again on growing.
  std::vector<std::uint64_t> hashes_;
};

/// Numbers texts into a list of them, adding each distinct text once, in
/// order of first use.
class TextNumbering {
 public:
  /// Numbers into `texts`, which must be empty and outlive the numbering.
  explicit TextNumbering(std::vector<std::string>& texts) : texts_(texts) {}

  /// Returns the number of `text`.
  std::uint32_t number(std::string_view text);

 private:
  std::vector<std::string>& texts_;
  NumberIndex index_;
};

/// Numbers step descriptions into a StepDescriptions, adding each distinct
/// text, list and row once, in order of first use.
class StepNumbering {
 public:
  /// Numbers into `table`, which must be empty and outlive the numbering.
  explicit StepNumbering(StepDescriptions& table) : table_(table), texts_(table.texts) {}

  /// Returns the number of `text`.
  std::uint32_t text(std::string_view text);
  /// Returns the number of the metadata list `list`.
  std::uint32_t list(std::span<const StepAnnotation> list);
  /// Returns the number of the step `row`, whose numbers name entries of the table.
  std::uint32_t row(const StepRow& row);
  /// Returns the number of `step`: its operation, kernel and metadata names
  /// and values are numbered in that order, then its list, then its row;
  /// this is the order in which the compact form numbers a step it meets.
  std::uint32_t step(const kivo_package::ProfileStep& step);
  /// Numbers every entry of `other` (as another numbering made it) into
  /// this table, in its order, and rewrites `steps`, numbers of `other`'s
  /// steps, as numbers of this table's: numbering parts apart and merging
  /// them in order gives the numbers that numbering the whole would.
  void merge(const StepDescriptions& other, std::span<std::uint32_t> steps);

 private:
  StepDescriptions& table_;
  TextNumbering texts_;
  NumberIndex lists_;
  NumberIndex rows_;
  std::vector<StepAnnotation> list_;
};

}  // namespace kivo_records

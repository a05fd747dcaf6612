/*
 * Gives texts, metadata lists and step rows their numbers through hash indexes that hold only
 * numbers and hashes, while the values sit in the caller's table. A step is numbered from the
 * bottom up: its texts, then its list of text numbers, then the row that refers to both. When an
 * index reports a new number, the value must be appended at once, because the number is its
 * position in the table.
 */
#include "kivo_records/step_numbering.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace kivo_records {

// The hash only steers the lookup; numbers follow first use and do not depend on it.
std::uint64_t hash_text(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

void NumberIndex::grow() {
  // Sizes stay powers of two, as the mask needs. The first 16 slots take eight values, and the
  // ninth doubles them to 32, so a probe can always end at an empty slot.
  slots_.assign(std::max<std::size_t>(16, 2 * slots_.size()), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t number = 0; number < hashes_.size(); ++number) {
    // This hash was spread before it was stored; spreading it again would put the number where
    // lookups do not start.
    const std::uint64_t hash = hashes_[number];
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at].number != EMPTY) at = (at + 1) & mask;
    slots_[at] = {static_cast<std::uint32_t>(hash >> 32U), static_cast<std::uint32_t>(number)};
  }
}

std::uint32_t TextNumbering::number(std::string_view text) {
  bool added = false;
  const std::uint32_t number =
      index_.find_or_add(hash_text(text), [&](std::uint32_t n) { return texts_[n] == text; }, added);
  if (added) texts_.emplace_back(text);
  return number;
}

std::uint32_t StepNumbering::text(std::string_view text) { return texts_.number(text); }

std::uint32_t StepNumbering::list(std::span<const StepAnnotation> list) {
  std::uint64_t hash = list.size();
  for (const StepAnnotation& entry : list) {
    hash_mix(hash, entry.name);
    hash_mix(hash, entry.value);
  }
  bool added = false;
  // An equal hash is not enough: the lists must also match in length, order and content.
  const std::uint32_t number = lists_.find_or_add(
      hash, [&](std::uint32_t n) { return std::ranges::equal(table_.annotations[n], list); }, added);
  if (added) table_.annotations.add(list);
  return number;
}

std::uint32_t StepNumbering::row(const StepRow& row) {
  std::uint64_t hash = 0;
  for (const std::uint32_t value : {row.local_index, row.phase, row.epoch, row.operation,
                                    static_cast<std::uint32_t>(row.kind), row.kernel, row.metadata}) {
    hash_mix(hash, value);
  }
  bool added = false;
  const std::uint32_t number = rows_.find_or_add(hash, [&](std::uint32_t n) { return table_.steps[n] == row; }, added);
  if (added) table_.steps.push_back(row);
  return number;
}

std::uint32_t StepNumbering::step(const kivo_package::ProfileStep& step) {
  // Operation comes before kernel in statements of their own, because the order of these calls
  // decides the numbers of new texts.
  const std::uint32_t operation = text(step.operation);
  const std::uint32_t kernel = text(step.kernel);
  list_.clear();
  for (const auto& entry : step.metadata) {
    const std::uint32_t name = text(entry.name);
    list_.push_back({name, text(entry.value)});
  }
  return row({step.local_index, step.phase, step.epoch, operation, step.kind, kernel, list(list_)});
}

void StepNumbering::merge(const StepDescriptions& other, std::span<std::uint32_t> steps) {
  std::vector<std::uint32_t> texts(other.texts.size());
  // Texts are mapped before lists and lists before rows, since each refers to the ones before it.
  // For the second tile in the tests, "add" is text 4 in the tile's own table and becomes 9 in the
  // merged one.
  for (std::size_t t = 0; t < other.texts.size(); ++t) texts[t] = text(other.texts[t]);
  std::vector<std::uint32_t> lists(other.annotations.size());
  for (std::size_t l = 0; l < other.annotations.size(); ++l) {
    list_.clear();
    for (const StepAnnotation& entry : other.annotations[l]) list_.push_back({texts[entry.name], texts[entry.value]});
    lists[l] = list(list_);
  }
  std::vector<std::uint32_t> rows(other.steps.size());
  for (std::size_t s = 0; s < other.steps.size(); ++s) {
    StepRow mapped = other.steps[s];
    mapped.operation = texts[mapped.operation];
    mapped.kernel = texts[mapped.kernel];
    mapped.metadata = lists[mapped.metadata];
    rows[s] = row(mapped);
  }
  for (std::uint32_t& step : steps) step = rows[step];
}

}  // namespace kivo_records

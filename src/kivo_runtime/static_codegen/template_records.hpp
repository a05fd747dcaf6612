// Operands of a static template's shared steps and the per-instance record
// table behind them. TemplateRecords decides, operand by operand, whether a
// value is an immediate constant, a shared-table word, an existing record
// slot (possibly plus a constant offset) or a new slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo/result.hpp"

namespace kivo_runtime::static_codegen {

/// An operand of a template step as the shared step sequence sees it.
struct TemplateValue {
  /// This value, the same in every instance.
  struct Constant {
    std::uint32_t value = 0;

    friend bool operator==(const Constant&, const Constant&) = default;
  };
  /// The word in slot `slot` of the running instance's record.
  struct Record {
    std::uint16_t slot = 0;

    friend bool operator==(const Record&, const Record&) = default;
  };
  /// The word in slot `slot` of the running instance's record plus `offset`.
  struct RecordOffset {
    std::uint16_t slot = 0;
    std::int32_t offset = 0;

    friend bool operator==(const RecordOffset&, const RecordOffset&) = default;
  };
  /// Word `index` of the template's shared table.
  struct Shared {
    std::uint16_t index = 0;

    friend bool operator==(const Shared&, const Shared&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Constant, Record, RecordOffset, Shared> kind = Constant{};

  friend bool operator==(const TemplateValue&, const TemplateValue&) = default;
};

/// One word of a record or of the shared table: a number known at planning
/// time, or the name of a symbol (a kernel entry point) resolved later.
struct StaticTemplateRecordWord {
  struct Value {
    std::uint32_t value = 0;

    friend bool operator==(const Value&, const Value&) = default;
  };
  struct Symbol {
    std::string name;

    friend bool operator==(const Symbol&, const Symbol&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Value, Symbol> kind = Value{};

  friend bool operator==(const StaticTemplateRecordWord&, const StaticTemplateRecordWord&) = default;
};

/// Writes the debug form of `value`, for example "RecordOffset { slot: 0, offset: 1 }".
std::ostream& operator<<(std::ostream& out, const TemplateValue& value);
/// Writes the debug form of `word`, for example `Symbol("orbel_add_f16")`.
std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word);

/// Hashes a column of record words (one per instance), element by element.
struct RecordColumnHash {
  [[nodiscard]] std::size_t operator()(const std::vector<StaticTemplateRecordWord>& column) const noexcept;
};

/// Hashes an affine key (each instance's value minus the first instance's).
struct AffineKeyHash {
  [[nodiscard]] std::size_t operator()(const std::vector<std::int64_t>& key) const noexcept;
};

/// The column an affine key was last stored under, and its first instance's value.
struct AffineColumn {
  std::uint16_t slot = 0;
  std::uint32_t first = 0;

  friend bool operator==(const AffineColumn&, const AffineColumn&) = default;
};

}  // namespace kivo_runtime::static_codegen

/// Hashes the variant first, then the payload, so equal words hash equally.
template <>
struct std::hash<kivo_runtime::static_codegen::StaticTemplateRecordWord> {
  [[nodiscard]] std::size_t operator()(
      const kivo_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept;
};

namespace kivo_runtime::static_codegen {

/// Builds the record table (one row per instance) and the shared table of one
/// template. The hash maps are only looked up, never iterated, so their order
/// never reaches a result.
struct TemplateRecords {
  /// Row i is the record of instance i; word j of a row is slot j.
  std::vector<std::vector<StaticTemplateRecordWord>> rows;
  /// Every column created through `words` or `values`, with its slot.
  std::unordered_map<std::vector<StaticTemplateRecordWord>, std::uint16_t, RecordColumnHash> columns;
  /// For each column created through `values`: its affine key, mapped to the
  /// newest column with that key and that column's first value.
  std::unordered_map<std::vector<std::int64_t>, AffineColumn, AffineKeyHash> affine_columns;
  /// The shared table in index order; it holds no word twice.
  std::vector<StaticTemplateRecordWord> shared;
  /// Index of each word of `shared`.
  std::unordered_map<StaticTemplateRecordWord, std::uint16_t> shared_values;

  /// Creates a builder with `instances` empty rows and empty tables.
  explicit TemplateRecords(std::size_t instances);

  /// Appends `column` (word i to row i, up to the shorter of the two) and
  /// returns its slot, without entering it in `columns`. Fails with "out of
  /// range integral type conversion attempted", changing nothing, when 65536
  /// slots exist already.
  [[nodiscard]] kivo::Result<std::uint16_t> push_column(std::vector<StaticTemplateRecordWord> column);

  /// Returns `Shared` with the index of `word` in the shared table, appending
  /// it when new. Fails with "out of range integral type conversion
  /// attempted", changing nothing, when the table is full.
  [[nodiscard]] kivo::Result<TemplateValue> intern_shared(StaticTemplateRecordWord word);

  /// Returns the value that yields `column` (one word per instance): a shared
  /// word when uniform, else the slot of an equal column, else a new slot.
  /// Fails as `push_column` and `intern_shared` do, changing nothing; fails
  /// with an internal error when `column` is empty.
  [[nodiscard]] kivo::Result<TemplateValue> words(std::vector<StaticTemplateRecordWord> column);

  /// Returns the value that yields `values` (one per instance): a constant or
  /// shared word when uniform, else the slot of an equal column, else an
  /// earlier column plus an offset when that saves memory on balance, else a
  /// new slot. Fails as `words` does.
  [[nodiscard]] kivo::Result<TemplateValue> values(std::vector<std::uint32_t> values);
};

/// Returns how many additions of a signed 16-bit immediate add up to `offset`.
[[nodiscard]] constexpr std::size_t add_immediate_steps(std::int32_t offset) noexcept {
  if (offset >= 0) {
    return (static_cast<std::size_t>(offset) + 32766U) / 32767U;
  }
  const std::size_t magnitude = static_cast<std::size_t>(-static_cast<std::int64_t>(offset));
  return (magnitude + 32767U) / 32768U;
}

}  // namespace kivo_runtime::static_codegen

/// Prints a template value's debug form: "Constant(1)", "Record(0)",
/// "RecordOffset { slot: 0, offset: 1 }", "Shared(2)".
template <>
struct fmt::formatter<kivo_runtime::static_codegen::TemplateValue> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const kivo_runtime::static_codegen::TemplateValue& value,
                                       fmt::format_context& ctx) const;
};

/// Prints a record word's debug form: "Value(10)" or `Symbol("orbel_add_f16")`.
template <>
struct fmt::formatter<kivo_runtime::static_codegen::StaticTemplateRecordWord>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const kivo_runtime::static_codegen::StaticTemplateRecordWord& word,
                                       fmt::format_context& ctx) const;
};

// Reading a profile report or layout as columns: what the general reader
// of the compact form hands over for the records that are kept as their
// columns. A tile's samples are copied column by column when every number
// fits; a report's metadata lists, a million small ones on a whole card, go
// into one array. Numbers that stand for texts or steps are kept as numbers
// and checked where they are read, so that a document is refused for its
// first fault with the message that reading it as records gives.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "kivo_records/report_columns.hpp"
#include "kivo_store/compact/reader.hpp"

namespace kivo_store::compact {

/// A tile's samples: each field is a column, and a row takes a number from
/// each in turn.
template <>
struct ColumnReading<kivo_records::SampleColumns> {
  using Samples = kivo_records::SampleColumns;

  /// Reads the columns as the sequence of samples they stand for would be
  /// read, with its checks and messages.
  static bool read(Reader& reader, Samples& out) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(mapping::Fields<Samples>::list)>>;
    Reader::Cursors cursors(count);
    if (!reader.column_arrays(cursors)) return false;
    const std::size_t rows = cursors[0].count;
    if (copy_column_set(reader, out, cursors, rows)) return true;
    // Row by row, which finds the first fault where reading the records finds it.
    std::apply([&](const auto&... field) { (field.get(out).clear(), ...); }, mapping::Fields<Samples>::list);
    reader.path_.push_back({{}, 0, false});
    for (std::size_t row = 0; row < rows; ++row) {
      reader.path_.back().index = row;
      std::size_t c = 0;
      const bool filled = std::apply(
          [&](const auto&... field) {
            return ([&] {
              using Member = std::remove_cvref_t<decltype(field)>;
              reader.path_.push_back({field.name, 0, true});
              auto& taken = field.get(out).emplace_back();
              if (!reader.take_named<mapping::names_of<Member>>(taken, cursors[c], c)) return false;
              reader.path_.pop_back();
              ++c;
              return true;
            }() && ...);
          },
          mapping::Fields<Samples>::list);
      if (!filled) return false;
    }
    reader.path_.pop_back();
    for (std::size_t c = 0; c < count; ++c) {
      if (cursors[c].next != cursors[c].count) {
        return reader.fail(
            fmt::format("column {} has {} numbers, its rows use {}", c, cursors[c].count, cursors[c].next));
      }
    }
    return true;
  }

  /// Copies each column of `cursors` whole into its field of `out`, when
  /// each has a number for every one of the `rows` rows, every number fits
  /// and every number that stands for an entry names one; false otherwise,
  /// for the samples to be read row by row.
  static bool copy_column_set(Reader& reader, Samples& out, const Reader::Cursors& cursors, std::size_t rows) {
    std::size_t c = 0;
    return std::apply(
        [&](const auto&... field) {
          return ([&] {
            using Member = std::remove_cvref_t<decltype(field)>;
            using Number = typename Member::type::value_type;
            static_assert(std::is_unsigned_v<Number>, "a column set holds unsigned numbers");
            const Reader::ColumnView& column = cursors[c++];
            if (column.is_signed || column.width > sizeof(Number) || column.count != rows) return false;
            auto& numbers = field.get(out);
            numbers.resize(rows);
            reader.copy_column(numbers.data(), column);
            if constexpr (!std::is_void_v<mapping::names_of<Member>>) {
              const std::size_t entries = reader.entries_of<mapping::names_of<Member>>();
              return std::all_of(numbers.begin(), numbers.end(), [entries](Number number) { return number < entries; });
            }
            return true;
          }() && ...);
        },
        mapping::Fields<Samples>::list);
  }
};

/// A report's table of metadata lists, each stored as a column of names and
/// a column of values (text numbers), read into one array.
template <>
struct ColumnReading<kivo_records::AnnotationLists> {
  static bool read(Reader& reader, kivo_records::AnnotationLists& out) {
    std::uint64_t count = 0;
    if (!reader.array_head(count, "an array")) return false;
    out.entries.clear();
    out.ends.clear();
    // A list takes at least the head of its array and the tags and heads of its two columns.
    out.ends.reserve(reader.room(count, 7));
    reader.path_.push_back({{}, 0, false});
    for (std::uint64_t list = 0; list < count; ++list) {
      reader.path_.back().index = list;
      std::array<Reader::ColumnView, 2> columns;
      if (!reader.column_arrays(columns)) return false;
      if (!annotation_list(reader, out.entries, columns[0], columns[1])) return false;
      out.ends.push_back(out.entries.size());
    }
    reader.path_.pop_back();
    return true;
  }

  /// Appends the metadata list stored as columns `names` and `values` to
  /// `entries`, each number checked to name a text, as a list of
  /// ProfileMetadata is read.
  static bool annotation_list(Reader& reader, std::vector<kivo_records::StepAnnotation>& entries,
                              Reader::ColumnView& names, Reader::ColumnView& values) {
    // As for any columns: the first has a number for every row, and the
    // second must have as many.
    const std::size_t rows = names.count;
    const std::size_t at = entries.size();
    if (!names.is_signed && !values.is_signed && names.width <= 4 && values.width <= 4 && values.count == rows) {
      // Numbers no wider than 32 bits always fit; each must name a text.
      const std::size_t texts = reader.tables_.texts.size();
      entries.resize(at + rows);
      kivo_records::StepAnnotation* const added = entries.data() + at;
      bool named = true;
      for (std::size_t row = 0; row < rows; ++row) {
        const std::uint64_t name = reader.number_at(names, row);
        const std::uint64_t value = reader.number_at(values, row);
        if (name >= texts || value >= texts) named = false;
        added[row] = {static_cast<std::uint32_t>(name), static_cast<std::uint32_t>(value)};
      }
      if (named) return true;
      // Read again below, which names the first number past the texts.
      entries.resize(at);
    }
    reader.scattering_ = true;
    for (std::size_t row = 0; row < rows; ++row) {
      kivo_records::StepAnnotation& entry = entries.emplace_back();
      const bool name_taken = reader.take_named<std::string>(entry.name, names, 0);
      if (!name_taken || !reader.take_named<std::string>(entry.value, values, 1)) {
        reader.scattering_ = false;
        reader.path_.push_back({{}, row, false});
        reader.path_.push_back({name_taken ? "value" : "name", 0, true});
        return reader.fail(reader.pending_);
      }
    }
    reader.scattering_ = false;
    if (values.next != values.count) {
      return reader.fail(fmt::format("column 1 has {} numbers, its rows use {}", values.count, values.next));
    }
    return true;
  }
};

}  // namespace kivo_store::compact

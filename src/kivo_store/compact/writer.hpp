// The writer of the compact binary form. A first walk over the record checks
// every text and enumeration and numbers each distinct text, tabled record
// and shared row in order of first use; the second writes the tables and
// then the body, naming texts and tabled records by index, records as arrays
// of their fields, and sequences of numbers or of plain records as typed
// little-endian columns. Once the first walk passes, writing cannot fail.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/compact/cbor_emitter.hpp"
#include "kivo_store/compact/form.hpp"
#include "kivo_store/detail/sink.hpp"
#include "kivo_store/mapping/path_text.hpp"
#include "kivo_store/mapping/row_table.hpp"

namespace kivo_store::compact {

/// The distinct records of one tabled type, numbered in order of first use.
template <class T>
struct RecordTable {
  std::vector<const T*> rows;
  std::unordered_map<const T*, std::uint64_t, ByValue<T>, ByValue<T>> index;
  /// By position in the sequence a record stands in, the row last found at
  /// that position: tiles mostly repeat the records of the tile before at the
  /// same place (the same step descriptions, the same metadata), and one
  /// comparison is much cheaper than hashing the record.
  mutable std::vector<std::uint64_t> hints;
  /// The row of every record the first walk met, in the order it met them;
  /// the writer meets them in the same order, so it checks the next one
  /// before looking anything up.
  std::vector<std::uint64_t> met;
  mutable std::size_t next_met = 0;

  /// Returns the row of `value`, which stands at `position` of its sequence.
  [[nodiscard]] std::uint64_t find(const T& value, std::size_t position) const {
    if (next_met < met.size()) {
      const std::uint64_t row = met[next_met++];
      if (*rows[row] == value) return row;
    }
    if (position < hints.size()) {
      const std::uint64_t row = hints[position];
      if (row < rows.size() && *rows[row] == value) return row;
    }
    const std::uint64_t row = index.find(&value)->second;
    remember(position, row);
    return row;
  }
  /// Enters `value`, standing at `position`, when new; returns whether it was.
  bool add(const T& value, std::size_t position) {
    if (position < hints.size()) {
      const std::uint64_t row = hints[position];
      if (row < rows.size() && *rows[row] == value) {
        met.push_back(row);
        return false;
      }
    }
    const auto [entry, added] = index.try_emplace(&value, rows.size());
    if (added) rows.push_back(&value);
    remember(position, entry->second);
    met.push_back(entry->second);
    return added;
  }

 private:
  void remember(std::size_t position, std::uint64_t row) const {
    if (position >= hints.size()) hints.resize(position + 1, std::numeric_limits<std::uint64_t>::max());
    hints[position] = row;
  }
};

/// The texts, tabled records and shared rows of one document.
struct WriteTables {
  std::vector<std::string_view> texts;
  std::unordered_map<std::string_view, std::uint64_t> text_index;
  std::tuple<RecordTable<kivo_compiler::SpecializationKey>, RecordTable<std::map<std::string, std::string>>,
             RecordTable<std::vector<kivo_package::ProfileMetadata>>, RecordTable<kivo_package::ProfileStep>>
      records;
  mapping::RowTable rows;

  template <class T>
  RecordTable<T>& table() {
    return std::get<table_slot<T>()>(records);
  }
  template <class T>
  const RecordTable<T>& table() const {
    return std::get<table_slot<T>()>(records);
  }
};

/// The first walk: checks texts and enumerations and fills the tables.
class Collector {
 public:
  explicit Collector(WriteTables& tables) : tables_(tables) {}

  /// The place and text of the first failure, "/path: message".
  std::string error;

  /// Walks `value`, the member `name` of the document.
  template <class T>
  bool member(std::string_view name, const T& value) {
    path_.push_back(mapping::PathStep{name, 0, true});
    if (!walk(value)) return false;
    path_.pop_back();
    return true;
  }

  template <class T>
  bool walk(const T& value) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Text) {
      if (const std::size_t bad = kivo_io::utf8_error_at(value); bad != std::string_view::npos) {
        return fail(fmt::format("text {} is not valid UTF-8 (byte {})", kivo_io::quote_text(value), bad));
      }
      tables_.text_index.try_emplace(value, tables_.texts.size());
      if (tables_.text_index.size() > tables_.texts.size()) tables_.texts.push_back(value);
    } else if constexpr (IsTabled<T>) {
      if (tables_.table<T>().add(value, position_)) {
        const std::size_t outer = position_;
        position_ = 0;
        const bool walked = walk_record(value);
        position_ = outer;
        return walked;
      }
    } else if constexpr (shape == Shape::Row) {
      tables_.rows.add(value);
    } else if constexpr (shape == Shape::Enumeration) {
      const auto number = static_cast<std::size_t>(value);
      if (number >= mapping::EnumNames<T>::names.size()) {
        return fail(fmt::format("enumeration value {} has no name", number));
      }
    } else if constexpr (shape == Shape::Optional) {
      if (value) return walk(*value);
    } else if constexpr (shape == Shape::Bool || shape == Shape::Unsigned || shape == Shape::Signed ||
                         shape == Shape::Id) {
      // Numbers need no check.
    } else {
      return walk_record(value);
    }
    return true;
  }

 private:

  /// Walks what `value` holds, a tabled record by its contents.
  template <class T>
  bool walk_record(const T& value) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Sequence || shape == Shape::FixedArray) {
      path_.push_back(mapping::PathStep{{}, 0, false});
      const std::size_t outer = position_;
      for (const auto& element : value) {
        position_ = static_cast<std::size_t>(path_.back().index);
        if (!walk(element)) return false;
        ++path_.back().index;
      }
      position_ = outer;
      path_.pop_back();
    } else if constexpr (shape == Shape::Pair) {
      return walk(value.first) && walk(value.second);
    } else if constexpr (shape == Shape::TextMap) {
      path_.push_back(mapping::PathStep{{}, 0, true});
      for (const auto& [name, entry] : value) {
        path_.back().name = name;
        if (const std::size_t bad = kivo_io::utf8_error_at(name); bad != std::string_view::npos) {
          path_.pop_back();
          return fail(fmt::format("key {} is not valid UTF-8 (byte {})", kivo_io::quote_text(name), bad));
        }
        if (!walk(name) || !walk(entry)) return false;
      }
      path_.pop_back();
    } else if constexpr (shape == Shape::Map) {
      path_.push_back(mapping::PathStep{{}, 0, false});
      for (const auto& [key, entry] : value) {
        if (!walk(key) || !walk(entry)) return false;
        ++path_.back().index;
      }
      path_.pop_back();
    } else if constexpr (shape == Shape::Choice) {
      return std::visit(
          [&](const auto& alternative) {
            path_.push_back(mapping::PathStep{mapping::Variants<T>::names[value.kind.index()], 0, true});
            if (!walk(alternative)) return false;
            path_.pop_back();
            return true;
          },
          value.kind);
    } else if constexpr (shape == Shape::Record) {
      return std::apply(
          [&](const auto&... field) {
            return ([&] {
              path_.push_back(mapping::PathStep{field.name, 0, true});
              if (!walk(field.get(value))) return false;
              path_.pop_back();
              return true;
            }() && ...);
          },
          mapping::Fields<T>::list);
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
    }
    return true;
  }

  bool fail(std::string_view message) {
    error = mapping::placed_message(path_, message);
    return false;
  }

  WriteTables& tables_;
  std::vector<mapping::PathStep> path_;
  /// The position of the value being walked in its innermost sequence.
  std::size_t position_ = 0;
};

/// The second walk: writes values in the compact form.
class Writer {
 public:
  Writer(detail::Sink& sink, const WriteTables& tables) : sink_(sink), out_(sink), tables_(tables) {}

  /// Writes `value` where it stands: tabled records by index.
  template <class T>
  void value(const T& value) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Bool) {
      out_.boolean(value);
    } else if constexpr (IsTabled<T> || shape == Shape::Text || shape == Shape::Id || shape == Shape::Enumeration) {
      out_.unsigned_number(number(value));
    } else if constexpr (shape == Shape::Unsigned) {
      out_.unsigned_number(value);
    } else if constexpr (shape == Shape::Signed) {
      out_.signed_number(value);
    } else if constexpr (shape == Shape::Row) {
      if (value) {
        out_.unsigned_number(number(value) - 1);
      } else {
        out_.null();
      }
    } else if constexpr (shape == Shape::Optional) {
      if (value) {
        this->value(*value);
      } else {
        out_.null();
      }
    } else if constexpr (is_embedded<T>) {
      embedded_part([&](Writer& writer) { writer.record(value); });
    } else {
      record(value);
    }
  }

  /// Writes what `write` writes, given a writer of the same tables, as one
  /// embedded item: a byte string that holds it, which a reader can step
  /// over by its length or read apart from the rest.
  template <class Write>
  void embedded_part(Write&& write) {
    out_.tag(EMBEDDED_TAG);
    out_.byte_string(gathered(write));
  }

  /// Writes what `write` writes, given this writer, as one embedded item
  /// whose byte string has a head of full width (eight bytes of length).
  /// That head goes out first and its length is filled in once the item is
  /// written, so that a large part (a table, a body field) is never held
  /// twice; where the sink cannot go back (a pipe), the item is gathered
  /// first, and the bytes are the same.
  template <class Write>
  void wrapped_part(Write&& write) {
    out_.tag(EMBEDDED_TAG);
    constexpr std::size_t HEAD = 9;
    const auto length_head = [](std::uint64_t length) {
      std::array<char, HEAD> head{static_cast<char>(0x5B)};
      for (std::size_t i = 1; i < HEAD; ++i) head[i] = static_cast<char>(length >> (8U * (HEAD - 1 - i)) & 0xFFU);
      return head;
    };
    if (!sink_.rewritable()) {
      const std::string bytes = gathered(write);
      const auto head = length_head(bytes.size());
      sink_.append(std::string_view(head.data(), head.size()));
      sink_.append(bytes);
      return;
    }
    const std::uint64_t at = sink_.position();
    const auto placeholder = length_head(0);
    sink_.append(std::string_view(placeholder.data(), placeholder.size()));
    const std::size_t outer = position_;
    position_ = 0;
    write(*this);
    position_ = outer;
    const auto head = length_head(sink_.position() - at - HEAD);
    sink_.write_at(at, std::string_view(head.data(), head.size()));
  }

  /// Writes `value` by its contents: a record as the array of its fields, a
  /// choice as the array of its alternative's number and fields, a sequence
  /// as columns or as an array, a text map as its keys and values in turn.
  template <class T>
  void record(const T& value) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Sequence) {
      sequence(value);
    } else if constexpr (shape == Shape::FixedArray) {
      out_.begin_array(value.size(), false);
      for (const auto& element : value) this->value(element);
    } else if constexpr (shape == Shape::Pair) {
      out_.begin_array(2, false);
      this->value(value.first);
      this->value(value.second);
    } else if constexpr (shape == Shape::TextMap) {
      out_.begin_array(2 * value.size(), false);
      for (const auto& [name, entry] : value) {
        this->value(name);
        this->value(entry);
      }
    } else if constexpr (shape == Shape::Map) {
      out_.begin_array(value.size(), false);
      for (const auto& entry : value) {
        out_.begin_array(2, false);
        this->value(entry.first);
        this->value(entry.second);
      }
    } else if constexpr (shape == Shape::Choice) {
      std::visit(
          [&](const auto& alternative) {
            using A = std::remove_cvref_t<decltype(alternative)>;
            out_.begin_array(1 + std::tuple_size_v<std::remove_cvref_t<decltype(mapping::Fields<A>::list)>>, false);
            out_.unsigned_number(value.kind.index());
            fields(alternative);
          },
          value.kind);
    } else if constexpr (shape == Shape::Record) {
      out_.begin_array(std::tuple_size_v<std::remove_cvref_t<decltype(mapping::Fields<T>::list)>>, false);
      fields(value);
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
    }
  }

  /// Writes the rows of a table: columns when its records fit them.
  template <class T>
  void table(const std::vector<const T*>& rows) {
    if constexpr (record_is_columnar<T>()) {
      columns(rows.size(), record_column_count<T>(), [&](std::size_t row, std::size_t column, Column& out) {
        gather_record(*rows[row], column, out);
      });
    } else {
      out_.begin_array(rows.size(), false);
      for (const T* row : rows) record(*row);
    }
  }

  /// Writes the rows of a table held by value (as profile columns hold
  /// their step rows), as table() writes the same records through pointers.
  template <class T>
  void table(std::span<const T> rows) {
    static_assert(record_is_columnar<T>(), "rows held by value are written as columns");
    columns(rows.size(), record_column_count<T>(), [&](std::size_t row, std::size_t column, Column& out) {
      gather_record(rows[row], column, out);
    });
  }

  /// Writes `values` as a sequence of records in columns.
  template <class T>
  void columns_of(std::span<const T> values) {
    static_assert(is_columnar<T>() && !is_leaf<T>, "a sequence of records in columns");
    columns(values.size(), column_count<T>(),
            [&](std::size_t row, std::size_t column, Column& out) { gather(values[row], column, out); });
  }

  [[nodiscard]] CborEmitter& emitter() noexcept { return out_; }

 private:
  /// The numbers of one column and what they need.
  struct Column {
    std::vector<std::uint64_t> values;
    std::int64_t least = 0;
    std::uint64_t most = 0;
    bool is_signed = false;

    void push(std::uint64_t value) {
      values.push_back(value);
      most = std::max(most, value);
    }
    void push_signed(std::int64_t value) {
      values.push_back(static_cast<std::uint64_t>(value));
      is_signed = true;
      least = std::min(least, value);
      most = std::max(most, static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)));
    }
  };

  /// The bytes that `write` writes, given a writer of the same tables.
  template <class Write>
  std::string gathered(Write& write) {
    std::string bytes;
    detail::Sink inner(bytes);
    Writer writer(inner, tables_);
    write(writer);
    inner.flush();
    return bytes;
  }

  template <class T>
  void fields(const T& record) {
    std::apply([&](const auto&... field) { (value(field.get(record)), ...); }, mapping::Fields<T>::list);
  }

  template <class T>
  void sequence(const std::vector<T>& values) {
    if constexpr (is_leaf<T>) {
      Column column;
      column.values.reserve(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        position_ = i;
        push(values[i], column);
      }
      typed_array(column);
    } else if constexpr (is_columnar<T>()) {
      static_assert(column_count<T>() > 0, "a sequence of records without fields has no columns to count them");
      columns(values.size(), column_count<T>(),
              [&](std::size_t row, std::size_t column, Column& out) { gather(values[row], column, out); });
    } else {
      out_.begin_array(values.size(), false);
      for (const auto& element : values) value(element);
    }
  }

  /// Writes `count` columns of `rows` rows, one column at a time.
  template <class Gather>
  void columns(std::size_t rows, std::size_t count, Gather&& gather_one) {
    out_.begin_array(count, false);
    Column column;
    for (std::size_t c = 0; c < count; ++c) {
      column = Column{};
      column.values.reserve(rows);
      for (std::size_t row = 0; row < rows; ++row) {
        position_ = row;
        gather_one(row, c, column);
      }
      typed_array(column);
    }
  }

  /// Adds column `column` of `value` (a sequence element) to `out`, when
  /// this element has a number in that column.
  template <class T>
  void gather(const T& value, std::size_t column, Column& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (is_leaf<T>) {
      push(value, out);
    } else if constexpr (shape == Shape::Optional) {
      if (column == 0) {
        out.push(value.has_value() ? 1 : 0);
      } else if (value) {
        gather(*value, column - 1, out);
      }
    } else if constexpr (shape == Shape::Sequence) {
      if (column == 0) {
        out.push(value.size());
      } else {
        for (std::size_t i = 0; i < value.size(); ++i) {
          position_ = i;
          push(value[i], out);
        }
      }
    } else {
      gather_record(value, column, out);
    }
  }

  template <class T>
  void gather_record(const T& value, std::size_t column, Column& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Choice) {
      if (column == 0) {
        out.push(value.kind.index());
        return;
      }
      using Kind = decltype(T::kind);
      // Where the columns of each alternative begin, and where the last ends.
      static constexpr auto starts = []<std::size_t... I>(std::index_sequence<I...>) {
        std::array<std::size_t, sizeof...(I) + 1> at{};
        std::size_t next = 1;
        ((at[I] = next, next += column_count<std::variant_alternative_t<I, Kind>>()), ...);
        at[sizeof...(I)] = next;
        return at;
      }(std::make_index_sequence<std::variant_size_v<Kind>>{});
      const std::size_t chosen = value.kind.index();
      if (column < starts[chosen] || column >= starts[chosen + 1]) return;
      std::visit([&](const auto& alternative) { gather(alternative, column - starts[chosen], out); }, value.kind);
    } else {
      std::size_t start = 0;
      std::apply(
          [&](const auto&... field) {
            ((column >= start && column < start + column_count<typename std::remove_cvref_t<decltype(field)>::type>()
                  ? gather(field.get(value), column - start, out)
                  : void(),
              start += column_count<typename std::remove_cvref_t<decltype(field)>::type>()),
             ...);
          },
          mapping::Fields<T>::list);
    }
  }

  /// The number a leaf stands for in a column or as an index.
  template <class T>
  [[nodiscard]] std::uint64_t number(const T& value) const {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Text) {
      return tables_.text_index.find(std::string_view(value))->second;
    } else if constexpr (IsTabled<T>) {
      return tables_.table<T>().find(value, position_);
    } else if constexpr (shape == Shape::Row) {
      return value ? tables_.rows.index.find(value.get())->second + 1 : 0;
    } else if constexpr (shape == Shape::Id) {
      return value.index;
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }

  template <class T>
  void push(const T& value, Column& out) const {
    if constexpr (mapping::shape<T> == Shape::Signed) {
      out.push_signed(value);
    } else {
      out.push(number(value));
    }
  }

  /// Writes `column` as a typed array of the narrowest width that holds it.
  void typed_array(const Column& column) {
    unsigned width = 8;
    std::uint8_t tag = column.is_signed ? I64_TAG : U64_TAG;
    if (column.is_signed) {
      const auto fits = [&](std::int64_t bound) { return column.least >= -bound && column.most < std::uint64_t(bound); };
      if (fits(std::int64_t{1} << 7U)) {
        width = 1, tag = I8_TAG;
      } else if (fits(std::int64_t{1} << 15U)) {
        width = 2, tag = I16_TAG;
      } else if (fits(std::int64_t{1} << 31U)) {
        width = 4, tag = I32_TAG;
      }
    } else if (column.most <= 0xFFU) {
      width = 1, tag = U8_TAG;
    } else if (column.most <= 0xFFFFU) {
      width = 2, tag = U16_TAG;
    } else if (column.most <= 0xFFFFFFFFU) {
      width = 4, tag = U32_TAG;
    }
    out_.tag(tag);
    const std::size_t size = column.values.size() * width;
    out_.byte_string_head(size);
    bytes_.resize(size);
    char* at = bytes_.data();
    switch (width) {
      case 1: for (const std::uint64_t v : column.values) *at++ = static_cast<char>(v); break;
      case 2: store_all<std::uint16_t>(column.values, at); break;
      case 4: store_all<std::uint32_t>(column.values, at); break;
      default: store_all<std::uint64_t>(column.values, at); break;
    }
    sink_.append(bytes_);
  }

  /// Stores each of `values` as `sizeof(Word)` little-endian bytes from `at`.
  template <class Word>
  static void store_all(const std::vector<std::uint64_t>& values, char* at) {
    for (const std::uint64_t v : values) {
      for (std::size_t i = 0; i < sizeof(Word); ++i) *at++ = static_cast<char>((v >> (8U * i)) & 0xFFU);
    }
  }

  detail::Sink& sink_;
  CborEmitter out_;
  const WriteTables& tables_;
  std::string bytes_;
  /// The position of the value being written in its sequence (a row, or an
  /// element of a sequence inside a row).
  std::size_t position_ = 0;
};

}  // namespace kivo_store::compact

// The record writer of the stored forms: walks a record along its
// description and drives an emitter (JSON or CBOR) value by value, keeping
// the place it is at for messages; and the table of shared rows that exchange
// steps name by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/detail/descriptions.hpp"
#include "kivo_store/detail/path_text.hpp"
#include "kivo_store/detail/type_traits.hpp"

namespace kivo_store::detail {

/// The index of every distinct shared row of a document, by identity.
struct RowTable {
  // Entries in order of first appearance, so that rows[i] has index i. The table borrows the rows:
  // they must stay alive, at the same address, while it is in use.
  std::vector<const std::vector<std::uint32_t>*> rows;
  std::unordered_map<const std::vector<std::uint32_t>*, std::uint64_t> index;

  void add(const kivo_compiler::ExchangeRow& row) {
    // A null row gets no index; the writer gives it as null instead.
    if (!row) return;
    // The size before the push is the new row's index. A row already known keeps its first one:
    // adding A, B, A leaves rows {A, B}, with A at 0 and B at 1. Equal rows at different addresses
    // count as two.
    if (index.emplace(row.get(), rows.size()).second) rows.push_back(row.get());
  }
};

/// Walks a record along its description and drives `Emitter`.
template <class Emitter>
class Writer {
 public:
  // `rows` may be null for records that hold no rows; a row that is not null then fails to write.
  Writer(Emitter& out, const RowTable* rows) : out_(out), rows_(rows) {}

  /// The place and text of the first failure, "/path: message".
  std::string error;

  // Returns false at the first failure, with `error` set. Containers begun by then stay open in
  // the emitter and their steps stay on `path_`, so neither the output nor this writer can be
  // carried on with.
  template <class T>
  bool write(const T& value) {
    // Comes before the integer cases because bool also satisfies std::unsigned_integral and would
    // be written as a number.
    if constexpr (std::is_same_v<T, bool>) {
      out_.boolean(value);
    } else if constexpr (is_id<T>) {
      out_.unsigned_number(value.index);
    } else if constexpr (std::unsigned_integral<T>) {
      out_.unsigned_number(value);
    } else if constexpr (std::signed_integral<T>) {
      out_.signed_number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(value);
    } else if constexpr (NamedEnum<T>) {
      constexpr auto& names = EnumNames<T>::names;
      const auto number = static_cast<std::size_t>(value);
      if (number >= names.size()) return fail(fmt::format("enumeration value {} has no name", number));
      out_.string(names[number]);
    } else if constexpr (is_row<T>) {
      if (!value) {
        out_.null();
        return true;
      }
      // Without a table the default iterator only gives `found` a type; the test below stops at
      // the null pointer before comparing it.
      const auto found = rows_ == nullptr ? decltype(rows_->index.end()){} : rows_->index.find(value.get());
      if (rows_ == nullptr || found == rows_->index.end()) return fail("exchange row missing from the row table");
      out_.unsigned_number(found->second);
    } else if constexpr (IsOptional<T>::value) {
      if (!value) {
        out_.null();
        return true;
      }
      return write(*value);
    } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
      out_.begin_array(value.size(), is_scalar<typename T::value_type>());
      path_.push_back(PathStep{{}, 0, false});
      for (const auto& element : value) {
        if (!write(element)) return false;
        // Moves on only after a success, so a failure in the third element is placed at index 2.
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (IsPair<T>::value) {
      out_.begin_array(2, is_scalar<typename T::first_type>() && is_scalar<typename T::second_type>());
      path_.push_back(PathStep{{}, 0, false});
      if (!write(value.first)) return false;
      path_.back().index = 1;
      if (!write(value.second)) return false;
      path_.pop_back();
      out_.end_array();
    } else if constexpr (is_text_map<T>) {
      out_.begin_object(value.size());
      path_.push_back(PathStep{{}, 0, false});
      for (const auto& [name, entry] : value) {
        path_.back() = PathStep{name, 0, true};
        if (const std::size_t bad = kivo_io::utf8_error_at(name); bad != std::string_view::npos) {
          // Drops the key's step first: the message is then placed at the map and quotes the bad
          // key, which never becomes part of the pointer.
          path_.pop_back();
          return fail(fmt::format("key {} is not valid UTF-8 (byte {})", kivo_io::quote_text(name), bad));
        }
        out_.key(name);
        if (!write(entry)) return false;
      }
      path_.pop_back();
      out_.end_object();
    } else if constexpr (IsMap<T>::value) {
      // Keys that are not text can't name members, so {3: 7, 5: 9} becomes [[3, 7], [5, 9]]. The
      // path counts entries only: a failure in either half of the first is placed at index 0.
      out_.begin_array(value.size(), false);
      path_.push_back(PathStep{{}, 0, false});
      for (const auto& entry : value) {
        out_.begin_array(2, is_scalar<typename T::key_type>() && is_scalar<typename T::mapped_type>());
        if (!write(entry.first) || !write(entry.second)) return false;
        out_.end_array();
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (VariantRecord<T>) {
      out_.begin_object(1);
      const bool ok = std::visit(
          [&](const auto& alternative) {
            // Looked up by position, so the names must stand in the order of the variant's
            // alternatives.
            const std::string_view name = Variants<T>::names[value.kind.index()];
            out_.key(name);
            path_.push_back(PathStep{name, 0, true});
            if (!write(alternative)) return false;
            path_.pop_back();
            return true;
          },
          value.kind);
      if (!ok) return false;
      out_.end_object();
    } else if constexpr (Described<T>) {
      return write_fields(Fields<T>::list, value);
    } else {
      static_assert(Described<T>, "a type without a stored form");
    }
    return true;
  }

  /// Writes the fields of `fields` of `record`, without the enclosing object.
  template <class Tuple, class Record>
  bool write_members(const Tuple& fields, const Record& record) {
    return std::apply(
        [&](const auto&... field) {
          // The fold over && writes the fields in the tuple's order and stops at the first that
          // fails.
          return ([&] {
            out_.key(field.name);
            path_.push_back(PathStep{field.name, 0, true});
            if (!write(field.get(record))) return false;
            path_.pop_back();
            return true;
          }() && ...);
        },
        fields);
  }

 private:

  template <class Tuple, class Record>
  bool write_fields(const Tuple& fields, const Record& record) {
    // The size announced must match the members that follow, one for each description in the
    // tuple.
    out_.begin_object(std::tuple_size_v<Tuple>);
    if (!write_members(fields, record)) return false;
    out_.end_object();
    return true;
  }

  bool text(const std::string& value) {
    if (const std::size_t bad = kivo_io::utf8_error_at(value); bad != std::string_view::npos) {
      return fail(fmt::format("text {} is not valid UTF-8 (byte {})", kivo_io::quote_text(value), bad));
    }
    out_.string(value);
    return true;
  }

  bool fail(std::string_view message) {
    // Reads the path as it stands, so call this before the steps of the failing value are popped.
    error = placed_message(path_, message);
    return false;
  }

  Emitter& out_;
  const RowTable* rows_;
  // Steps view names held by the record or its description, without copying them.
  std::vector<PathStep> path_;
};

}  // namespace kivo_store::detail

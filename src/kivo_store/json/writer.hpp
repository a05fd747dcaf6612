// The record writer of the stored forms: walks a record along its
// description and drives the JSON emitter value by value, keeping
// the place it is at for messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/mapping/descriptions.hpp"
#include "kivo_store/mapping/path_text.hpp"
#include "kivo_store/mapping/row_table.hpp"
#include "kivo_store/mapping/shapes.hpp"

namespace kivo_store::json {

using mapping::Shape;

/// Walks a record along its description and drives `Emitter`.
template <class Emitter>
class Writer {
 public:
  // `rows` may be null; then only empty rows can be written, and a row that is set fails. Both
  // arguments are kept by address, so they must outlive the writer.
  Writer(Emitter& out, const mapping::RowTable* rows) : out_(out), rows_(rows) {}

  /// The place and text of the first failure, "/path: message".
  std::string error;

  // Recurses by shape, decided at compile time. The first false stops the whole walk: containers
  // already begun stay open and `path_` keeps its steps, so after a failure the output is
  // incomplete.
  template <class T>
  bool write(const T& value) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Bool) {
      out_.boolean(value);
    } else if constexpr (shape == Shape::Id) {
      out_.unsigned_number(value.index);
    } else if constexpr (shape == Shape::Unsigned) {
      out_.unsigned_number(value);
    } else if constexpr (shape == Shape::Signed) {
      out_.signed_number(value);
    } else if constexpr (shape == Shape::Text) {
      return text(value);
    } else if constexpr (shape == Shape::Enumeration) {
      constexpr auto& names = mapping::EnumNames<T>::names;
      // A negative value becomes a huge number in this cast, so the one upper bound check covers
      // both ends. With four names, value 4 fails.
      const auto number = static_cast<std::size_t>(value);
      if (number >= names.size()) return fail(fmt::format("enumeration value {} has no name", number));
      out_.string(names[number]);
    } else if constexpr (shape == Shape::Row) {
      if (!value) {
        out_.null();
        return true;
      }
      // Without a table a blank iterator stands in; the null test on the next line comes first, so
      // it is never compared.
      const auto found = rows_ == nullptr ? decltype(rows_->index.end()){} : rows_->index.find(value.get());
      if (rows_ == nullptr || found == rows_->index.end()) return fail("exchange row missing from the row table");
      out_.unsigned_number(found->second);
    } else if constexpr (shape == Shape::Optional) {
      if (!value) {
        out_.null();
        return true;
      }
      // A present value is written bare and adds no path step.
      return write(*value);
    } else if constexpr (shape == Shape::Sequence || shape == Shape::FixedArray) {
      // The flag tells the emitter whether the elements are single values that fit on one line.
      out_.begin_array(value.size(), mapping::is_scalar<typename T::value_type>());
      path_.push_back(mapping::PathStep{{}, 0, false});
      for (const auto& element : value) {
        if (!write(element)) return false;
        // Advanced only after an element succeeds, so a failure in the third element is placed at
        // index 2.
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (shape == Shape::Pair) {
      using First = typename T::first_type;
      using Second = typename T::second_type;
      out_.begin_array(2, mapping::is_scalar<First>() && mapping::is_scalar<Second>());
      path_.push_back(mapping::PathStep{{}, 0, false});
      if (!write(value.first)) return false;
      // The halves may differ in type, so they are written one by one and the index is set by
      // hand.
      path_.back().index = 1;
      if (!write(value.second)) return false;
      path_.pop_back();
      out_.end_array();
    } else if constexpr (shape == Shape::TextMap) {
      out_.begin_object(value.size());
      path_.push_back(mapping::PathStep{{}, 0, false});
      for (const auto& [name, entry] : value) {
        path_.back() = mapping::PathStep{name, 0, true};
        // The key is checked before it reaches the emitter. Its step is dropped first, so the
        // message is placed at the map and quotes the bad key itself.
        if (const std::size_t bad = kivo_io::utf8_error_at(name); bad != std::string_view::npos) {
          path_.pop_back();
          return fail(fmt::format("key {} is not valid UTF-8 (byte {})", kivo_io::quote_text(name), bad));
        }
        out_.key(name);
        if (!write(entry)) return false;
      }
      path_.pop_back();
      out_.end_object();
    } else if constexpr (shape == Shape::Map) {
      out_.begin_array(value.size(), false);
      path_.push_back(mapping::PathStep{{}, 0, false});
      for (const auto& entry : value) {
        using Key = typename T::key_type;
        using Mapped = typename T::mapped_type;
        out_.begin_array(2, mapping::is_scalar<Key>() && mapping::is_scalar<Mapped>());
        // Key and mapped value add no step of their own: a failure in either is placed at the
        // pair's index, unlike in the Pair shape.
        if (!write(entry.first) || !write(entry.second)) return false;
        out_.end_array();
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (shape == Shape::Choice) {
      // An object with one member, named after the held alternative: a Phase holding Exchange
      // becomes {"exchange": {"transfers": [...]}}.
      out_.begin_object(1);
      const bool ok = std::visit(
          [&](const auto& alternative) {
            const std::string_view name = mapping::Variants<T>::names[value.kind.index()];
            out_.key(name);
            path_.push_back(mapping::PathStep{name, 0, true});
            if (!write(alternative)) return false;
            path_.pop_back();
            return true;
          },
          value.kind);
      if (!ok) return false;
      out_.end_object();
    } else if constexpr (shape == Shape::Record) {
      return write_fields(mapping::Fields<T>::list, value);
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
    }
    return true;
  }

  /// Writes the fields of `fields` of `record`, without the enclosing object.
  template <class Tuple, class Record>
  bool write_members(const Tuple& fields, const Record& record) {
    return std::apply(
        [&](const auto&... field) {
          // The fold runs in tuple order and stops at the first false. A record without fields
          // yields true, giving an empty object.
          return ([&] {
            out_.key(field.name);
            path_.push_back(mapping::PathStep{field.name, 0, true});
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
    // The emitter is told the member count up front, so it must match what `write_members` writes.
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
    // The text is built here, while `path_` still leads to the value; callers then only pass false
    // up, so the first message survives.
    error = mapping::placed_message(path_, message);
    return false;
  }

  Emitter& out_;
  const mapping::RowTable* rows_;
  // Steps view names held elsewhere, in the field descriptions or the keys of the map being
  // walked, and copy none.
  std::vector<mapping::PathStep> path_;
};

}  // namespace kivo_store::json

// The shape of the compact binary form (versions 2 and 3): which records
// are stored once in a table and named by index, which parts are wrapped as
// embedded items so that a reader can skip or hand them to another thread,
// and how a sequence of records turns into columns of numbers. The writer
// and the reader of that form both decide from these traits alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "kivo_records/step_numbering.hpp"
#include "kivo_store/mapping/descriptions.hpp"
#include "kivo_store/mapping/shapes.hpp"

namespace kivo_store::compact {

using mapping::Shape;

/// The version of the compact binary form that this build writes; the JSON
/// form stays at DOCUMENT_VERSION. Version 3 carries its schema and wraps
/// each table and body part in an embedded item; version 2, without either,
/// is still read.
inline constexpr std::uint64_t COMPACT_VERSION = 3;
inline constexpr std::uint64_t OLDEST_COMPACT_VERSION = 2;

/// Whether `version` is one of the compact form's versions that this build reads.
[[nodiscard]] constexpr bool is_compact_version(std::uint64_t version) noexcept {
  return version >= OLDEST_COMPACT_VERSION && version <= COMPACT_VERSION;
}

/// Tabled<T>::name: the records stored once in a table of the document, in
/// the order the tables are written (a table only names tables before it).
template <class T>
struct Tabled;
template <>
struct Tabled<kivo_compiler::SpecializationKey> {
  static constexpr std::string_view name = "specializations";
};
template <>
struct Tabled<std::map<std::string, std::string>> {
  static constexpr std::string_view name = "metadata";
};
template <>
struct Tabled<std::vector<kivo_package::ProfileMetadata>> {
  static constexpr std::string_view name = "annotations";
};
template <>
struct Tabled<kivo_package::ProfileStep> {
  static constexpr std::string_view name = "steps";
};

/// The tabled record types, in table order.
using TabledTypes = std::tuple<kivo_compiler::SpecializationKey, std::map<std::string, std::string>,
                               std::vector<kivo_package::ProfileMetadata>, kivo_package::ProfileStep>;
inline constexpr std::size_t TABLE_COUNT = std::tuple_size_v<TabledTypes>;

template <class T>
concept IsTabled = requires { Tabled<T>::name; };

/// The position of tabled type T in TabledTypes.
template <class T, std::size_t I = 0>
constexpr std::size_t table_slot() {
  static_assert(I < TABLE_COUNT, "not a tabled type");
  if constexpr (std::is_same_v<T, std::tuple_element_t<I, TabledTypes>>) {
    return I;
  } else {
    return table_slot<T, I + 1>();
  }
}

/// Records written as an embedded item (a byte string holding the item),
/// so that a reader knows where each ends without walking it.
template <class T>
inline constexpr bool is_embedded = std::is_same_v<T, kivo_runtime::ExecutableGraph> ||
                                    std::is_same_v<T, kivo_compiler::LoweredTileProgram> ||
                                    std::is_same_v<T, kivo_records::TileInputs>;

/// Whether a body field of type T is wrapped in an embedded item of its own
/// so that a reader reaches every part of the document without walking the
/// parts before it. A value that is embedded already, or a sequence of
/// embedded elements, is not wrapped again: each of its parts can be
/// stepped over by its length.
template <class T>
constexpr bool is_wrapped_member() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Sequence) {
    return !is_embedded<typename T::value_type>;
  } else {
    return !is_embedded<T>;
  }
}

/// Values that fill one number of a column: integers, identifiers, flags,
/// enumerations, texts and tabled records (by index), shared rows (index + 1,
/// 0 for none).
template <class T>
inline constexpr bool is_leaf = IsTabled<T> || mapping::is_single(mapping::shape<T>);

template <class T>
constexpr bool is_columnar();
template <class T>
constexpr std::size_t column_count();

/// Records whose fields are the columns of another sequence as stored (a
/// report's samples read as columns): never a column themselves.
template <class T>
inline constexpr bool is_column_set = std::is_same_v<T, kivo_records::SampleColumns>;

/// Whether the fields of record T (or the alternatives of choice T) all fit
/// columns; for a tabled record, what its table's rows take.
template <class T>
constexpr bool record_is_columnar() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (!is_column_set<T> && shape == Shape::Choice) {
    using Kind = decltype(T::kind);
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (is_columnar<std::variant_alternative_t<I, Kind>>() && ...);
    }(std::make_index_sequence<std::variant_size_v<Kind>>{});
  } else if constexpr (!is_column_set<T> && shape == Shape::Record) {
    using List = std::remove_cvref_t<decltype(mapping::Fields<T>::list)>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (is_columnar<typename std::tuple_element_t<I, List>::type>() && ...);
    }(std::make_index_sequence<std::tuple_size_v<List>>{});
  } else {
    return false;
  }
}

/// Whether a sequence of T is stored as columns: T is a leaf, an optional
/// of such, a sequence of leaves, or a record (or a choice of records) made
/// of such.
template <class T>
constexpr bool is_columnar() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (is_leaf<T>) {
    return true;
  } else if constexpr (shape == Shape::Optional) {
    return is_columnar<typename T::value_type>();
  } else if constexpr (shape == Shape::Sequence) {
    return is_leaf<typename T::value_type>;
  } else {
    return record_is_columnar<T>();
  }
}

/// The columns of the fields of record T (or of the alternatives of choice
/// T, after the column of the chosen alternative).
template <class T>
constexpr std::size_t record_column_count() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Choice) {
    using Kind = decltype(T::kind);
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::size_t{1} + ... + column_count<std::variant_alternative_t<I, Kind>>());
    }(std::make_index_sequence<std::variant_size_v<Kind>>{});
  } else {
    using List = std::remove_cvref_t<decltype(mapping::Fields<T>::list)>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::size_t{0} + ... + column_count<typename std::tuple_element_t<I, List>::type>());
    }(std::make_index_sequence<std::tuple_size_v<List>>{});
  }
}

/// The number of columns a sequence of T takes: one for a leaf; for an
/// optional, a presence column and the columns of its value (only for the
/// rows that have one); for a sequence of leaves, a column of lengths and
/// one of all the elements in turn; for a choice, a column of the chosen
/// alternative and the columns of every alternative (only for the rows that
/// chose it); for a record, the columns of its fields in order.
template <class T>
constexpr std::size_t column_count() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (is_leaf<T>) {
    return 1;
  } else if constexpr (shape == Shape::Optional) {
    return 1 + column_count<typename T::value_type>();
  } else if constexpr (shape == Shape::Sequence) {
    return 2;
  } else {
    return record_column_count<T>();
  }
}

template <class T>
constexpr std::uint64_t least_bytes();

/// The fewest bytes the fields of record T take: a byte for each item.
template <class T>
constexpr std::uint64_t least_field_bytes() {
  using List = std::remove_cvref_t<decltype(mapping::Fields<T>::list)>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::uint64_t{0} + ... + least_bytes<typename std::tuple_element_t<I, List>::type>());
  }(std::make_index_sequence<std::tuple_size_v<List>>{});
}

/// The fewest bytes record (or choice) T takes written out as a record, as
/// the rows of its table are: its array's head and its fields; for a
/// choice, the alternative's number and the fields of the smallest one.
template <class T>
constexpr std::uint64_t least_record_bytes() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Choice) {
    using Kind = decltype(T::kind);
    return 2 + []<std::size_t... I>(std::index_sequence<I...>) {
      return std::min({least_field_bytes<std::variant_alternative_t<I, Kind>>()...});
    }(std::make_index_sequence<std::variant_size_v<Kind>>{});
  } else if constexpr (shape == Shape::Record) {
    return 1 + least_field_bytes<T>();
  } else {
    return least_bytes<T>();
  }
}

/// The fewest bytes a value of T takes where it stands: one for a number,
/// an index into a table, a null or the head of a list; three for a typed
/// array (its tag and the head of its bytes), a list of leaves; a list of
/// records as columns the head of its array and a typed array per column;
/// an embedded record its tag, the head of its bytes and the record. Readers
/// make room for no more elements than the bytes left can hold.
template <class T>
constexpr std::uint64_t least_bytes() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Sequence) {
    using Element = typename T::value_type;
    if constexpr (is_leaf<Element>) {
      return 3;
    } else if constexpr (is_columnar<Element>()) {
      return 1 + 3 * column_count<Element>();
    } else {
      return 1;
    }
  } else if constexpr (is_leaf<T> || shape == Shape::Optional || shape == Shape::Map) {
    return 1;
  } else if constexpr (is_embedded<T>) {
    return 3 + least_record_bytes<T>();
  } else if constexpr (shape == Shape::FixedArray) {
    return 1 + std::tuple_size_v<T> * least_bytes<typename T::value_type>();
  } else if constexpr (shape == Shape::Pair) {
    return 1 + least_bytes<typename T::first_type>() + least_bytes<typename T::second_type>();
  } else {
    return least_record_bytes<T>();
  }
}

/// The typed-array tags of the form (RFC 8746): little-endian unsigned and
/// signed integers of 1, 2, 4 and 8 bytes.
enum TypedArrayTag : std::uint8_t {
  U8_TAG = 64,
  U16_TAG = 69,
  U32_TAG = 70,
  U64_TAG = 71,
  I8_TAG = 72,
  I16_TAG = 77,
  I32_TAG = 78,
  I64_TAG = 79,
};
/// The tag of an embedded item: a byte string that holds one encoded item.
inline constexpr std::uint64_t EMBEDDED_TAG = 24;

/// The element width in bytes of a typed-array tag, and whether it is signed;
/// width 0 for any other tag.
struct TypedArrayShape {
  unsigned width = 0;
  bool is_signed = false;
};
[[nodiscard]] constexpr TypedArrayShape typed_array_shape(std::uint64_t tag) noexcept {
  switch (tag) {
    case U8_TAG: return {1, false};
    case U16_TAG: return {2, false};
    case U32_TAG: return {4, false};
    case U64_TAG: return {8, false};
    case I8_TAG: return {1, true};
    case I16_TAG: return {2, true};
    case I32_TAG: return {4, true};
    case I64_TAG: return {8, true};
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// Hashing records by value, for the tables
// ---------------------------------------------------------------------------

// The tool's one hash mix (kivo_records::hash_mix) over a record's values.
using kivo_records::hash_mix;

template <class T>
void hash_value(std::uint64_t& seed, const T& value) {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Text) {
    hash_mix(seed, kivo_records::hash_text(value));
  } else if constexpr (shape == Shape::Bool || shape == Shape::Unsigned || shape == Shape::Signed ||
                       shape == Shape::Enumeration) {
    hash_mix(seed, static_cast<std::size_t>(value));
  } else if constexpr (shape == Shape::Id) {
    hash_mix(seed, static_cast<std::size_t>(value.index));
  } else if constexpr (shape == Shape::Sequence || shape == Shape::FixedArray) {
    hash_mix(seed, value.size());
    for (const auto& element : value) hash_value(seed, element);
  } else if constexpr (shape == Shape::Pair) {
    hash_value(seed, value.first);
    hash_value(seed, value.second);
  } else if constexpr (shape == Shape::Map || shape == Shape::TextMap) {
    hash_mix(seed, value.size());
    for (const auto& [key, entry] : value) {
      hash_value(seed, key);
      hash_value(seed, entry);
    }
  } else if constexpr (shape == Shape::Record) {
    std::apply([&](const auto&... field) { (hash_value(seed, field.get(value)), ...); }, mapping::Fields<T>::list);
  } else {
    static_assert(mapping::unhandled_shape<T>, "a tabled record holds only texts, numbers, lists and records");
  }
}

/// Hashes and compares tabled records through pointers, by value.
template <class T>
struct ByValue {
  std::size_t operator()(const T* value) const {
    std::uint64_t seed = 0;
    hash_value(seed, *value);
    return static_cast<std::size_t>(seed);
  }
  bool operator()(const T* left, const T* right) const { return *left == *right; }
};

}  // namespace kivo_store::compact

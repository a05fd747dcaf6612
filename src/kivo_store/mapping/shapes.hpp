// Which shape a stored value takes, decided from its C++ type in one place.
// Every walker of the stored forms (the writers, the collector, the readers,
// the schema, the hash and the compact form's counts) decides by this one
// classification and ends its ladder with a static assertion, so a new shape
// is added here and the compiler then names each walker that does not yet
// take it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivo_compiler/ids.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_store/mapping/descriptions.hpp"

namespace kivo_store::mapping {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

/// Identifiers are stored as their bare index.
template <class T>
inline constexpr bool is_id = std::is_same_v<T, kivo_compiler::TensorId> || std::is_same_v<T, kivo_compiler::OpId>;
/// A shared exchange row, stored as its index in the document's row table.
template <class T>
inline constexpr bool is_row = std::is_same_v<T, kivo_compiler::ExchangeRow>;
/// Maps from text to text are objects; other maps are arrays of pairs.
template <class T>
inline constexpr bool is_text_map = std::is_same_v<T, std::map<std::string, std::string>>;

/// The shapes of stored values: the single values first, through Row, then
/// the values made of parts.
enum class Shape : std::uint8_t {
  Bool,         // bool
  Unsigned,     // an unsigned integer of any width
  Signed,       // a signed integer of any width
  Id,           // an identifier, stored as its bare index
  Text,         // std::string
  Enumeration,  // a plain enumeration, stored by its names
  Row,          // a shared exchange row, stored by its place in the row table
  Optional,     // std::optional
  Sequence,     // std::vector
  FixedArray,   // std::array
  Pair,         // std::pair
  TextMap,      // a map from text to text
  Map,          // any other std::map, stored as its pairs
  Choice,       // a record that holds one of several alternatives
  Record,       // a record of fields
};

/// False for every T: the condition of the assertion that ends a walker's
/// ladder, which depends on T so that it fires only for a type that reaches
/// it.
template <class T>
inline constexpr bool unhandled_shape = false;

/// Returns the shape of T.
template <class T>
consteval Shape shape_of() {
  if constexpr (std::is_same_v<T, bool>) {
    return Shape::Bool;
  } else if constexpr (std::unsigned_integral<T>) {
    return Shape::Unsigned;
  } else if constexpr (std::signed_integral<T>) {
    return Shape::Signed;
  } else if constexpr (is_id<T>) {
    return Shape::Id;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Shape::Text;
  } else if constexpr (NamedEnum<T>) {
    return Shape::Enumeration;
  } else if constexpr (is_row<T>) {
    return Shape::Row;
  } else if constexpr (IsOptional<T>::value) {
    return Shape::Optional;
  } else if constexpr (IsVector<T>::value) {
    return Shape::Sequence;
  } else if constexpr (IsArray<T>::value) {
    return Shape::FixedArray;
  } else if constexpr (IsPair<T>::value) {
    return Shape::Pair;
  } else if constexpr (is_text_map<T>) {
    return Shape::TextMap;
  } else if constexpr (IsMap<T>::value) {
    return Shape::Map;
  } else if constexpr (VariantRecord<T>) {
    return Shape::Choice;
  } else if constexpr (Described<T>) {
    return Shape::Record;
  } else {
    static_assert(unhandled_shape<T>, "a type without a stored shape");
  }
}

/// The shape of T.
template <class T>
inline constexpr Shape shape = shape_of<T>();

/// Whether values of shape `s` are single values, without parts.
[[nodiscard]] constexpr bool is_single(Shape s) noexcept { return s <= Shape::Row; }

/// Values written on one line inside an array: single values and optional
/// single values.
template <class T>
constexpr bool is_scalar() {
  if constexpr (shape<T> == Shape::Optional) {
    return is_scalar<typename T::value_type>();
  } else {
    return is_single(shape<T>);
  }
}

}  // namespace kivo_store::mapping

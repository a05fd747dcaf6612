// Which shape a stored value takes, decided from its C++ type.
#pragma once

#include <array>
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

/// Values written on one line inside an array: everything but containers and records.
template <class T>
constexpr bool is_scalar() {
  if constexpr (IsOptional<T>::value) {
    return is_scalar<typename T::value_type>();
  } else {
    return std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || NamedEnum<T> || is_id<T> || is_row<T>;
  }
}

}  // namespace kivo_store::mapping

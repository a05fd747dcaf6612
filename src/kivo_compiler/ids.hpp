// Identifiers of tensors and operations of a compiled graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

namespace kivo_compiler {

/// Names a tensor of the compiled graph; equal and hashed by its index alone.
struct TensorId {
  std::uint64_t index = 0;

  friend bool operator==(const TensorId&, const TensorId&) = default;
  friend auto operator<=>(const TensorId&, const TensorId&) = default;
};

/// Names an operation of the compiled graph.
struct OpId {
  std::uint64_t index = 0;

  friend bool operator==(const OpId&, const OpId&) = default;
  friend auto operator<=>(const OpId&, const OpId&) = default;
};

}  // namespace kivo_compiler

template <>
struct std::hash<kivo_compiler::TensorId> {
  std::size_t operator()(const kivo_compiler::TensorId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};

template <>
struct std::hash<kivo_compiler::OpId> {
  std::size_t operator()(const kivo_compiler::OpId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};

/// Identifiers print as their bare decimal index: tensor 11 prints as "11".
template <>
struct fmt::formatter<kivo_compiler::TensorId> : fmt::formatter<std::uint64_t> {
  auto format(const kivo_compiler::TensorId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::uint64_t>::format(id.index, ctx);
  }
};

template <>
struct fmt::formatter<kivo_compiler::OpId> : fmt::formatter<std::uint64_t> {
  auto format(const kivo_compiler::OpId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::uint64_t>::format(id.index, ctx);
  }
};

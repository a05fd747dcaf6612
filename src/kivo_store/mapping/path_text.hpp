// The place of a value in a stored document, as the writers and the compact
// reader keep it while they walk, and its text as a JSON pointer for messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"

namespace kivo_store::mapping {

/// One step on the path to a value: a member's name, or an element's index.
struct PathStep {
  std::string_view name;
  std::uint64_t index = 0;
  bool named = false;
};

/// Returns the JSON pointer of `path`: "/" before each step, names escaped.
[[nodiscard]] inline std::string pointer_text(std::span<const PathStep> path) {
  std::string pointer;
  for (const PathStep& step : path) {
    pointer += '/';
    if (step.named) {
      kivo_io::append_json_pointer_token(pointer, step.name);
    } else {
      pointer += fmt::format_int(step.index).str();
    }
  }
  return pointer;
}

/// Returns `message` placed at `path` for a writer's failure: "{pointer}:
/// {message}", the pointer quoted when it is not UTF-8, or the message alone
/// at the document's root.
[[nodiscard]] inline std::string placed_message(std::span<const PathStep> path, std::string_view message) {
  std::string pointer = pointer_text(path);
  if (pointer.empty()) return std::string(message);
  if (kivo_io::utf8_error_at(pointer) != std::string_view::npos) pointer = kivo_io::quote_text(pointer);
  return fmt::format("{}: {}", pointer, message);
}

}  // namespace kivo_store::mapping

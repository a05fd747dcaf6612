// The place of a value in a stored document, as the writers and the compact
// reader keep it while they walk, and its text as a JSON pointer for messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"

namespace kivo_store::detail {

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

}  // namespace kivo_store::detail

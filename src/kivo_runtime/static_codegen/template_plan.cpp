/*
 * Renders template steps as one-line debug text. The formatter visits the step's variant, picks
 * the matching step_text overload and passes the finished string to the string_view formatter, so
 * width and alignment apply to the whole text. Stream output goes through the same formatter.
 */
#include "kivo_runtime/static_codegen/template_plan.hpp"

#include <ostream>
#include <string>

#include <fmt/ranges.h>

namespace kivo_runtime::static_codegen {
namespace {

std::string optional_text(const std::optional<TemplateValue>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The sender word offset is a plain number rather than a TemplateValue, so it cannot go through
// optional_text and is spelled out inline.
std::string step_text(const StaticTemplateStep::Exchange& step) {
  std::string plan_words;
  for (const auto& [index, value] : step.plan_words) {
    if (!plan_words.empty()) plan_words += ", ";
    plan_words += fmt::format("({}, {})", index, value);
  }
  return fmt::format(
      "Exchange {{ sender_word_offset: {}, sender_address: {}, sender_instruction: {}, plan_words: [{}], "
      "plan_address: {}, active: {} }}",
      step.sender_word_offset ? fmt::format("Some({})", *step.sender_word_offset) : std::string("None"),
      optional_text(step.sender_address), optional_text(step.sender_instruction), plan_words, step.plan_address,
      step.active);
}

// `{:?}` prints the operation quoted and escaped, unlike the operands, which use their own
// formatter.
std::string step_text(const StaticTemplateStep::Compute& step) {
  return fmt::format("Compute {{ operation: {:?}, operands: [{}], kernel: {}, condition: {} }}", step.operation,
                     fmt::join(step.operands, ", "), optional_text(step.kernel), optional_text(step.condition));
}

std::string step_text(const StaticTemplateStep::Idle&) { return "Idle"; }

}  // namespace

std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step) {
  return out << fmt::format("{}", step);
}

}  // namespace kivo_runtime::static_codegen

fmt::format_context::iterator fmt::formatter<kivo_runtime::static_codegen::StaticTemplateStep>::format(
    const kivo_runtime::static_codegen::StaticTemplateStep& step, fmt::format_context& ctx) const {
  // A variant added to `kind` needs its own step_text overload, or this visit does not compile.
  const std::string text =
      std::visit([](const auto& variant) { return kivo_runtime::static_codegen::step_text(variant); }, step.kind);
  return fmt::formatter<std::string_view>::format(text, ctx);
}

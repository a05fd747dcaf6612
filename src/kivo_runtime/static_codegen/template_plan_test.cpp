/*
 * Pins the exact debug text of each step variant and the default values of the template record
 * types. A change to a field's name, order or number format in the formatters shows up here as a
 * string mismatch.
 */
#include "kivo_runtime/static_codegen/template_plan.hpp"

#include <doctest/doctest.h>

using namespace kivo_runtime::static_codegen;

namespace {
using V = TemplateValue;
}  // namespace

TEST_CASE("template steps print a debug form naming the variant and every field") {
  // The initialisers are positional, so they follow the declaration order of the fields, with
  // `std::nullopt` standing for the absent sender address.
  const StaticTemplateStep exchange{StaticTemplateStep::Exchange{
      1, std::nullopt, V{V::Record{0}}, {{2, V{V::Record{1}}}, {5, V{V::Constant{7}}}}, V{V::Record{2}},
      V{V::Constant{1}}}};
  CHECK(fmt::format("{}", exchange) ==
        "Exchange { sender_word_offset: Some(1), sender_address: None, sender_instruction: Some(Record(0)), "
        "plan_words: [(2, Record(1)), (5, Constant(7))], plan_address: Record(2), active: Constant(1) }");

  const StaticTemplateStep compute{StaticTemplateStep::Compute{
      "add_f16", {V{V::Constant{0x80000}}, V{V::RecordOffset{4, -8}}}, std::nullopt, V{V::Record{3}}}};
  // Numbers print in decimal, so the operand 0x80000 appears as 524288.
  CHECK(fmt::format("{}", compute) ==
        "Compute { operation: \"add_f16\", operands: [Constant(524288), RecordOffset { slot: 4, offset: -8 }], "
        "kernel: None, condition: Some(Record(3)) }");

  CHECK(fmt::format("{}", StaticTemplateStep{StaticTemplateStep::Idle{}}) == "Idle");
}

TEST_CASE("template records with variants default-construct as their first variant") {
  // Sizing a vector without a fill value default-constructs its elements, which needs a usable
  // default constructor.
  const std::vector<StaticTemplateStep> steps(2);
  REQUIRE(std::holds_alternative<StaticTemplateStep::Exchange>(steps[1].kind));
  CHECK(std::get<StaticTemplateStep::Exchange>(steps[1].kind).active == V{V::Constant{0}});
  CHECK(std::vector<V>(2)[1] == V{V::Constant{0}});
  CHECK(std::vector<StaticTemplateRecordWord>(2)[1] == StaticTemplateRecordWord{StaticTemplateRecordWord::Value{0}});
  CHECK(std::vector<StaticTemplatePatchValue>(2)[1] == StaticTemplatePatchValue{StaticTemplatePatchValue::Delta{0}});
}

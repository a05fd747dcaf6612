/*
 * Checks compute step planning by comparing both the returned step and the record table it fills.
 * Each case builds small per-instance call lists, plans one or more positions against a table
 * sized to the instance count, and reads the columns back from the table's rows. Slot numbers in
 * the expected values therefore depend on the interning order: condition, kernel, then operands.
 * The failure cases also check the exact message.
 */
#include "kivo_runtime/static_codegen/compute_steps.hpp"

#include <string>

#include <doctest/doctest.h>

#include "support/kernel_calls.hpp"

using namespace kivo_runtime::static_codegen;
using kivo_compiler::LoweredComputeCommand;

namespace {

using V = TemplateValue;
using W = StaticTemplateRecordWord;

// Output address, phase and specialization are the same for every call built here, so two calls
// differ only in what the test passes or later edits.
LoweredComputeCommand call(std::string operation, std::vector<std::uint32_t> inputs,
                           std::vector<std::uint32_t> arguments = {}) {
  return kivo_testing::KernelCall(std::move(operation))
      .phase(1)
      .addresses(0x80000, std::move(inputs))
      .arguments(std::move(arguments))
      .specialized({12, 64, 64}, 6, "inner-block", 32)
      .lowered();
}

// Call lists of several instances, owning the commands they refer to.
struct Instances {
  // The wrappers in calls point into commands, so commands must not be resized or replaced after
  // construction. A copied Instances would still refer to the original's commands.
  std::vector<std::vector<LoweredComputeCommand>> commands;
  std::vector<InstanceCalls> calls;

  explicit Instances(std::vector<std::vector<LoweredComputeCommand>> instance_commands)
      : commands(std::move(instance_commands)) {
    // Walks the member, not the constructor's parameter, which has been moved from by now.
    for (const auto& instance : commands) {
      InstanceCalls& list = calls.emplace_back();
      for (const auto& command : instance) list.push_back(std::cref(command));
    }
  }
};

W symbol(std::string name) { return W{W::Symbol{std::move(name)}}; }
W value(std::uint32_t number) { return W{W::Value{number}}; }

}  // namespace

TEST_CASE("calls that differ in kernel or presence get kernel and condition values") {
  const Instances instances({
      {call("gemm_f16_accumulate", {0x50000, 0x54000}), call("add_f16", {0x50000, 0x58000})},
      {call("add_f16", {0x50000, 0x5C000})},
  });
  TemplateRecords records(2);

  // Both instances make call 0, so there is a kernel column but no condition. The second input
  // differs, 0x54000 against 0x5C000, and takes the next slot.
  const auto gemm = plan_template_compute_step(instances.calls, 0, records, "encoder_layer", 1);
  REQUIRE_MESSAGE(gemm.has_value(), gemm.error().message);
  CHECK(gemm->operation == "gemm_f16_accumulate");
  CHECK(gemm->kernel == V{V::Record{0}});
  CHECK_FALSE(gemm->condition.has_value());
  CHECK(gemm->operands == std::vector<V>{V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Record{1}}});

  // Only the first instance makes call 1; the second borrows its operands.
  const auto add = plan_template_compute_step(instances.calls, 1, records, "encoder_layer", 1);
  REQUIRE_MESSAGE(add.has_value(), add.error().message);
  CHECK(add->operation == "add_f16");
  CHECK_FALSE(add->kernel.has_value());
  CHECK(add->condition == V{V::Record{2}});
  CHECK(add->operands ==
        std::vector<V>{V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Constant{0x58000}}});

  // Reading across a row gives one instance's words: the kernel of call 0, the second input of
  // call 0, then the presence of call 1. Call 1 adds just that last column, as its borrowed
  // operands are uniform.
  CHECK(records.rows == std::vector<std::vector<W>>{
                           {symbol("orbel_gemm_f16_accumulate"), value(0x54000), value(1)},
                           {symbol("orbel_add_f16"), value(0x5C000), value(0)}});
}

// The operands are alike in all three instances and become constants, which leaves the condition
// and kernel columns alone in the rows and makes their order visible.
TEST_CASE("the condition is interned before the kernel, and an absent call's kernel is 0") {
  const Instances instances({
      {call("gemm_f16_accumulate", {1, 2})},
      {call("add_f16", {1, 2})},
      {},
  });
  TemplateRecords records(3);
  const auto step = plan_template_compute_step(instances.calls, 0, records, "t", 0);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK(step->condition == V{V::Record{0}});
  CHECK(step->kernel == V{V::Record{1}});
  CHECK(records.rows == std::vector<std::vector<W>>{{value(1), symbol("orbel_gemm_f16_accumulate")},
                                                    {value(1), symbol("orbel_add_f16")},
                                                    {value(0), value(0)}});
}

// Comparing whole specializations instead of operation names would add a kernel column here, and
// the check for empty rows would fail.
TEST_CASE("calls that differ only in shape, role or worker count need no kernel value") {
  std::vector<LoweredComputeCommand> second = {call("add_f16", {1, 2})};
  second[0].specialization.shape = {1, 2};
  second[0].specialization.role = "elementwise";
  second[0].specialization.worker_count = 1;
  const Instances instances({{call("add_f16", {1, 2})}, second});
  TemplateRecords records(2);
  const auto step = plan_template_compute_step(instances.calls, 0, records, "t", 0);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK_FALSE(step->kernel.has_value());
  CHECK_FALSE(step->condition.has_value());
  CHECK(records.rows.front().empty());
}

// Position 0 is the output, 1 and 2 the inputs, and 3 to 7 the arguments. The third argument gives
// column {3, 4} in slot 0 and the fifth gives {10, 20} in slot 1; these differ by 7 and by 16, so
// neither is a fixed offset of the other. The uniform 0x100000 comes back as a shared word, not a
// constant.
TEST_CASE("five arguments give eight operands, interned position by position") {
  const Instances instances({
      {call("scale", {0x50000, 0x54000}, {1, 2, 3, 0x100000, 10})},
      {call("scale", {0x50000, 0x54000}, {1, 2, 4, 0x100000, 20})},
  });
  TemplateRecords records(2);
  const auto step = plan_template_compute_step(instances.calls, 0, records, "t", 0);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK(step->operands == std::vector<V>{V{V::Constant{0x80000}}, V{V::Constant{0x50000}},
                                         V{V::Constant{0x54000}}, V{V::Constant{1}}, V{V::Constant{2}},
                                         V{V::Record{0}}, V{V::Shared{0}}, V{V::Record{1}}});
}

// Several cases would leave a trace if planning went ahead: the three-input calls differ in their
// last input, and in the last case only the second instance makes call 1, which would need a
// presence column.
TEST_CASE("calls outside the compute ABI are refused before anything is interned") {
  struct Case {
    const char* name;
    std::vector<std::vector<LoweredComputeCommand>> commands;
    std::size_t index;
    std::string message;
  };
  // Where the calls disagree, the message must name the change even if the reference is itself
  // unsupported, as with three inputs against two.
  const std::vector<Case> cases = {
      {"three inputs everywhere",
       {{call("k", {1, 2, 3})}, {call("k", {1, 2, 4})}},
       0,
       "template encoder_layer has unsupported compute ABI in phase 3 call 0"},
      {"one input everywhere",
       {{call("k", {1})}, {call("k", {2})}},
       0,
       "template encoder_layer has unsupported compute ABI in phase 3 call 0"},
      {"six arguments everywhere",
       {{call("k", {1, 2}, {1, 2, 3, 4, 5, 6})}, {call("k", {1, 2}, {1, 2, 3, 4, 5, 7})}},
       0,
       "template encoder_layer has unsupported compute ABI in phase 3 call 0"},
      {"one argument against two",
       {{call("k", {1, 2}, {1})}, {call("k", {1, 2}, {1, 2})}},
       0,
       "template encoder_layer changes compute ABI in phase 3 call 0"},
      {"disagreement is reported before an unsupported reference",
       {{call("k", {1, 2, 3})}, {call("k", {1, 2})}},
       0,
       "template encoder_layer changes compute ABI in phase 3 call 0"},
      {"the reference is the first instance that makes the call",
       {{call("k", {1, 2})}, {call("k", {1, 2}), call("k", {1, 2}, {1, 2, 3, 4, 5, 6})}},
       1,
       "template encoder_layer has unsupported compute ABI in phase 3 call 1"},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    const Instances instances(test.commands);
    TemplateRecords records(instances.calls.size());
    const auto step = plan_template_compute_step(instances.calls, test.index, records, "encoder_layer", 3);
    REQUIRE_FALSE(step.has_value());
    CHECK(step.error().message == test.message);
    // Looking at one row is enough, since a column adds a word to each instance's row.
    CHECK(records.rows.front().empty());
    CHECK(records.shared.empty());
  }
}

// The inputs are chosen so that the step really needs a new column: the second input is {2, 3},
// while each column already present is {slot, slot}. It is thus neither a repeat nor a fixed
// offset of one of them.
TEST_CASE("a full record table stops the step with its own message") {
  const Instances instances({{call("k", {1, 2})}, {call("k", {1, 3})}});
  TemplateRecords records(2);
  // Slots 0 to 65535 must all be accepted, so the failure below belongs to the column after them.
  for (std::uint32_t slot = 0; slot < 65536; ++slot) {
    REQUIRE(records.push_column({value(slot), value(slot)}).has_value());
  }
  const auto step = plan_template_compute_step(instances.calls, 0, records, "t", 0);
  REQUIRE_FALSE(step.has_value());
  CHECK(step.error().message == "out of range integral type conversion attempted");
}

// Index 1 is past the end of both the one-call list and the empty one, so there is no reference
// call to plan from.
TEST_CASE("a call index beyond every instance's calls is an internal error") {
  const Instances instances({{call("k", {1, 2})}, {}});
  TemplateRecords records(2);
  const auto step = plan_template_compute_step(instances.calls, 1, records, "t", 0);
  REQUIRE_FALSE(step.has_value());
  CHECK(step.error().message == "internal error: entered unreachable code: template t has no call 1 in phase 0");
}

// Position 0 exercises a kernel column and a differing input; position 1 is made by the first
// instance alone and exercises the condition.
TEST_CASE("calls held as command lists plan the same steps and records as reference lists") {
  const Instances instances({
      {call("gemm_f16_accumulate", {0x50000, 0x54000}), call("add_f16", {0x50000, 0x58000}, {7})},
      {call("add_f16", {0x50000, 0x5C000})},
      {call("gemm_f16_accumulate", {0x50000, 0x54000})},
  });
  // Each overload fills its own table. With a single table the second call would find the first
  // one's columns, and the comparison of rows and shared words would prove nothing.
  TemplateRecords by_reference(3);
  TemplateRecords by_value(3);
  for (std::size_t position = 0; position < 2; ++position) {
    CAPTURE(position);
    const auto expected = plan_template_compute_step(instances.calls, position, by_reference, "t", 0);
    const auto held = plan_template_compute_step(std::span<const std::vector<LoweredComputeCommand>>(instances.commands),
                                                 position, by_value, "t", 0);
    REQUIRE(expected.has_value() == held.has_value());
    if (expected) CHECK(*held == *expected);
    else CHECK(held.error().message == expected.error().message);
  }
  CHECK(by_value.rows == by_reference.rows);
  CHECK(by_value.shared == by_reference.shared);
}

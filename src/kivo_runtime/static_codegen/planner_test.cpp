/*
 * Checks plan_static_templates on small programs, through its exact error messages and its
 * expected plans. Several tests change a ready-made RotatedWork and call its plan(); the others
 * spell out the steps and pass addresses and rows that are matched to the exchange steps by
 * position. The expected plans show the central split: what is equal in both instances becomes a
 * constant or a shared word, and what differs becomes a numbered word in each instance's record.
 * Storage addresses follow from the starting cursor, so several tests also pin where it ends.
 */
#include "kivo_runtime/static_codegen/planner.hpp"

#include <cstdint>
#include <span>
#include <string>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "support/rotated_work.hpp"

using namespace kivo_runtime::static_codegen;
using kivo_compiler::LoweredTileStep;
using kivo_runtime::StaticTemplateRegion;

namespace {

using V = TemplateValue;
using W = StaticTemplateRecordWord;

// Differs from IDLE further down only in the lowest bit; the expected plans hold 1 for an exchange
// step built with ACTIVE and 0 for one built with IDLE.
constexpr std::uint32_t ACTIVE = 0x40C00001;

using kivo_testing::compute_step;
using kivo_testing::exchange_step;
using Rotated = kivo_testing::RotatedWork;

// The phase comes from the argument and not from the step's position, so a test can leave phases
// without a step.
LoweredTileStep idle(std::uint64_t phase) { return LoweredTileStep{LoweredTileStep::IdleCompute{{}, phase}}; }

}  // namespace

// Each case changes a fresh fixture and expects one exact message, so the table also pins which
// check wins when an input breaks several rules.
TEST_CASE("the planner refuses regions and plan data that do not fit the program") {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: a case can only act
    // on the fixture it is handed.
    void (*change)(Rotated&);
    std::string message;
  };
  // Some inputs break two rules at once. The single instance {5, 5} is also empty, yet the
  // instance count is reported; {4, 4} and {4, 6} do not continue from phase 2, yet the message is
  // about the phase range itself. So the count is checked before the ranges, and the ranges before
  // contiguity.
  const Case cases[] = {
      {"instances not back to back", [](Rotated& r) { r.regions[0].phase_instances = {{0, 2}, {3, 4}}; },
       "template encoder_layer instances must be ordered, contiguous, and non-overlapping"},
      {"instances out of order", [](Rotated& r) { r.regions[0].phase_instances = {{2, 4}, {0, 2}}; },
       "template encoder_layer instances must be ordered, contiguous, and non-overlapping"},
      {"instances overlapping", [](Rotated& r) { r.regions[0].phase_instances = {{0, 2}, {1, 3}}; },
       "template encoder_layer instances must be ordered, contiguous, and non-overlapping"},
      {"different phase counts", [](Rotated& r) { r.regions[0].phase_instances = {{0, 2}, {2, 3}}; },
       "template encoder_layer instances have different phase counts"},
      {"exchange against compute", [](Rotated& r) { r.regions[0].phase_instances = {{0, 1}, {1, 2}}; },
       "template encoder_layer changes phase kind in phase 0"},
      {"a single instance", [](Rotated& r) { r.regions[0].phase_instances = {{5, 5}}; },
       "template encoder_layer requires at least two instances"},
      {"no instance", [](Rotated& r) { r.regions[0].phase_instances.clear(); },
       "template encoder_layer requires at least two instances"},
      {"an empty phase range", [](Rotated& r) { r.regions[0].phase_instances = {{0, 2}, {4, 4}}; },
       "static template phase range is empty"},
      {"a phase range beyond the program", [](Rotated& r) { r.regions[0].phase_instances = {{0, 2}, {4, 6}}; },
       "static template phase range does not map to contiguous tile steps"},
      {"a third plan address", [](Rotated& r) { r.plan_addresses.push_back(0x52040); },
       "unused exchange plan while planning static templates"},
      {"a third plan address without regions",
       [](Rotated& r) {
         // With no regions left nothing would use a plan address, so this shows that the surplus
         // is refused even when there is nothing to plan.
         r.plan_addresses.push_back(0x52040);
         r.regions.clear();
       },
       "unused exchange plan while planning static templates"},
      {"a third plan row", [](Rotated& r) { r.plan_rows.push_back({1}); },
       "unused exchange plan row while planning static templates"},
      {"a third plan patch", [](Rotated& r) { r.plan_patches.emplace_back(); },
       "unused exchange plan patch while planning static templates"},
      {"addresses are checked before rows and patches",
       [](Rotated& r) {
         // All three sequences outgrow the exchange steps here, and the message must be the one
         // for addresses, whatever order they were extended in.
         r.plan_patches.emplace_back();
         r.plan_rows.push_back({1});
         r.plan_addresses.push_back(0);
       },
       "unused exchange plan while planning static templates"},
      {"only one plan address", [](Rotated& r) { r.plan_addresses.pop_back(); },
       "template exchange has no plan address"},
      {"only one plan row", [](Rotated& r) { r.plan_rows.pop_back(); }, "template exchange has no normalized row"},
      {"a second region overlapping the first",
       [](Rotated& r) { r.regions.push_back({"decoder_layer", {{1, 2}, {2, 3}}}); },
       "template decoder_layer instances must be ordered, contiguous, and non-overlapping"},
      {"a different epoch count",
       [](Rotated& r) {
         // Adds epoch 1 to phase 2, which is relative phase 0 of the second instance, while the
         // first instance keeps its epoch count. The message names the relative phase, not phase
         // 2.
         r.program.steps.insert(r.program.steps.begin() + 4, exchange_step(2, 1, ACTIVE));
         // The new exchange step needs its own address and row. Without them the case would stop
         // at a missing plan address and never reach the epoch comparison.
         r.plan_addresses.push_back(0x52040);
         r.plan_rows.push_back({1, 2, 5});
       },
       "template encoder_layer changes exchange epoch count in phase 0"},
      {"a call outside the compute ABI",
       [](Rotated& r) {
         // Only this one call gets an extra input address, so its counterpart in the other
         // instance has a different number of inputs. std::get throws if step 4 is not a compute
         // step, so the index is tied to the fixture's step order.
         std::get<LoweredTileStep::Compute>(r.program.steps[4].kind).command.input_addresses.push_back(0x60000);
       },
       "template encoder_layer changes compute ABI in phase 1 call 0"},
      {"storage past the top of the address space", [](Rotated& r) { r.cursor = 0xFFFFFFF0; },
       "static template record address overflow"},
  };
  // The fixture is built inside the loop, so no change carries over into the next case.
  for (const auto& test : cases) {
    CAPTURE(test.name);
    Rotated rotated;
    test.change(rotated);
    const auto planned = rotated.plan();
    // Must stop the test on an unexpected success, since error() below may only be read from a
    // failed result.
    REQUIRE_FALSE(planned.has_value());
    CHECK(planned.error().message == test.message);
  }
}

// A phase without any step has no kind to match, so it must not be taken for an exchange. The idle
// step in phase 4 lies past both half-open ranges, {0, 2} and {2, 4}, and does not fill phase 3.
TEST_CASE("an exchange phase against an instance without steps changes the phase kind") {
  // Phase 1 has no step in the second instance (phases 2 and 3, with nothing in phase 3).
  const kivo_compiler::LoweredTileProgram program{
      0, {exchange_step(0, 0, ACTIVE), exchange_step(1, 0, ACTIVE), exchange_step(2, 0, ACTIVE), idle(4)}};
  const std::vector<std::uint32_t> addresses = {0x52000, 0x52000, 0x52000};
  const std::vector<std::vector<std::uint32_t>> rows = {{1}, {1}, {1}};
  const std::vector<StaticTemplateRegion> regions = {{"t", {{0, 2}, {2, 4}}}};
  const auto planned = plan_static_templates(program, addresses, rows, {}, regions, 0x60000);
  REQUIRE_FALSE(planned.has_value());
  CHECK(planned.error().message == "template t changes phase kind in phase 1");
}

// Steps are paired by relative phase and then by epoch: program steps 0 and 3, 1 and 4, 2 and 5. A
// pair of compute and idle still gives one compute step, with a record word that says whether the
// instance makes the call.
TEST_CASE("exchange epochs line up epoch by epoch and an idle compute step makes no call") {
  // Each instance exchanges in two epochs, then computes; the second
  // instance's compute phase is idle. Only the second epoch differs.
  constexpr std::uint32_t IDLE = 0x40C00000;
  const kivo_compiler::LoweredTileProgram program{
      0,
      {exchange_step(0, 0, ACTIVE), exchange_step(0, 1, IDLE), compute_step(1, "add_f16", 0x58000),
       exchange_step(2, 0, ACTIVE), exchange_step(2, 1, ACTIVE), idle(3)}};
  // One entry per exchange step, in program order: entries 0 and 1 belong to the first instance, 2
  // and 3 to the second. The same holds for the rows.
  const std::vector<std::uint32_t> addresses = {0x52000, 0x52040, 0x52000, 0x52080};
  const std::vector<std::vector<std::uint32_t>> rows = {{1, 10}, {1, 20}, {1, 10}, {1, 25}};
  const std::vector<StaticTemplateRegion> regions = {{"t", {{0, 2}, {2, 4}}}};
  // The patch list is empty although there are four exchange steps. Unlike a short address or row
  // list this is accepted, and the patch fields of the planned exchanges stay nullopt.
  const auto planned = plan_static_templates(program, addresses, rows, {}, regions, 0x60000);
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  REQUIRE(planned->plans.size() == 1);
  const StaticTemplatePlan& plan = planned->plans[0];

  using Exchange = StaticTemplateStep::Exchange;
  // Epoch 0 has the same address, row and activity in both instances, so it needs constants only.
  // In epoch 1 row entry 1, the address and the activity all differ and take record words 0, 1 and
  // 2; word 3 tells whether the compute call is made.
  CHECK(plan.steps ==
        std::vector<StaticTemplateStep>{
            StaticTemplateStep{Exchange{std::nullopt, std::nullopt, std::nullopt, {}, V{V::Constant{0x52000}},
                                        V{V::Constant{1}}}},
            StaticTemplateStep{Exchange{std::nullopt, std::nullopt, std::nullopt, {{1, V{V::Record{0}}}},
                                        V{V::Record{1}}, V{V::Record{2}}}},
            StaticTemplateStep{StaticTemplateStep::Compute{
                "add_f16",
                {V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Constant{0x58000}}},
                std::nullopt,
                V{V::Record{3}}}},
        });
  // One row per instance, indexed by the Record numbers above. For the first instance that is row
  // entry 20, address 0x52040, inactive exchange, call made; for the second 25, 0x52080, active,
  // no call.
  CHECK(plan.records == std::vector<std::vector<W>>{
                            {W{W::Value{20}}, W{W::Value{0x52040}}, W{W::Value{0}}, W{W::Value{1}}},
                            {W{W::Value{25}}, W{W::Value{0x52080}}, W{W::Value{1}}, W{W::Value{0}}}});
}

TEST_CASE("without regions the cursor comes back exactly as given") {
  Rotated rotated;
  rotated.regions.clear();
  // Deliberately not a multiple of 4: rounding would give 0x53004 and show up in the last check.
  rotated.cursor = 0x53003;
  const auto planned = rotated.plan();
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  CHECK(planned->plans.empty());
  CHECK(planned->cursor == 0x53003);
}

// With nothing to tell the instances apart, records and patches are empty and every address
// collapses onto the rounded cursor.
TEST_CASE("identical instances need no record words and store everything at the rounded cursor") {
  const kivo_compiler::LoweredTileProgram program{
      0,
      {exchange_step(0, 0, ACTIVE), compute_step(1, "add_f16", 0x58000), idle(2), exchange_step(3, 0, ACTIVE),
       compute_step(4, "add_f16", 0x58000), idle(5)}};
  const std::vector<std::uint32_t> addresses = {0x200000, 0x200000};
  const std::vector<std::vector<std::uint32_t>> rows = {{1, 2}, {1, 2}};
  // Equal patches too: the planned exchange carries their 1 and 9 as fixed values, with no record
  // word.
  const std::vector<std::optional<StaticPlanPatch>> patches = {StaticPlanPatch{0x200004, 1, 9},
                                                               StaticPlanPatch{0x200004, 1, 9}};
  const std::vector<StaticTemplateRegion> regions = {{"block", {{0, 3}, {3, 6}}}};
  const auto planned = plan_static_templates(program, addresses, rows, patches, regions, 0x60001);
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  REQUIRE(planned->plans.size() == 1);
  const StaticTemplatePlan& plan = planned->plans[0];

  // The address 0x200000 is equal in both instances but is expected as shared word 0, where the
  // test above has 0x52000 as a constant. A call made by both instances has no record word for
  // whether to make it, and phases idle in both keep an Idle step.
  CHECK(plan.steps ==
        std::vector<StaticTemplateStep>{
            StaticTemplateStep{StaticTemplateStep::Exchange{1, std::nullopt, V{V::Constant{9}}, {},
                                                            V{V::Shared{0}}, V{V::Constant{1}}}},
            StaticTemplateStep{StaticTemplateStep::Compute{
                "add_f16",
                {V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Constant{0x58000}}},
                std::nullopt,
                std::nullopt}},
            StaticTemplateStep{StaticTemplateStep::Idle{}},
        });
  CHECK(plan.shared == std::vector<W>{W{W::Value{0x200000}}});
  CHECK(plan.records == std::vector<std::vector<W>>(2));
  CHECK(plan.record_split == 0);
  CHECK(plan.record_addresses == std::vector<std::uint32_t>{0x60004, 0x60004});
  CHECK(plan.record_secondary_addresses == std::vector<std::uint32_t>{0x60004, 0x60004});
  // 0x60001 rounds up to 0x60004, and as each of the four pieces holds no words, none moves the
  // cursor on.
  CHECK(plan.patch_addresses == std::vector<PatchPieceAddresses>(2, {0x60004, 0x60004, 0x60004, 0x60004}));
  CHECK(plan.patches == std::vector<StaticTemplatePatch>(2));
  // Half-open ranges of indices into the program's steps, which equal the phase ranges here only
  // because each phase has exactly one step.
  CHECK(plan.instance_steps == std::vector<StepRange>{{0, 3}, {3, 6}});
  CHECK(planned->cursor == 0x60004);
}

TEST_CASE("regions follow one another, each with its own records, and the cursor carries over") {
  // Two regions of two instances each; the second region's instances differ
  // in their call's second input.
  const kivo_compiler::LoweredTileProgram program{
      0,
      {idle(0), idle(1), compute_step(2, "add_f16", 0x58000), compute_step(3, "add_f16", 0x5C000)}};
  const std::vector<StaticTemplateRegion> regions = {{"first", {{0, 1}, {1, 2}}},
                                                     {"second", {{2, 3}, {3, 4}}}};
  const auto planned = plan_static_templates(program, {}, {}, {}, regions, 0x60000);
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  REQUIRE(planned->plans.size() == 2);

  const StaticTemplatePlan& first = planned->plans[0];
  CHECK(first.name == "first");
  CHECK(first.steps == std::vector<StaticTemplateStep>{StaticTemplateStep{StaticTemplateStep::Idle{}}});
  // Both instances share one buffer address. An idle-only region needs no words, so the next
  // region also starts at 0x60000.
  CHECK(first.record_addresses == std::vector<std::uint32_t>{0x60000, 0x60000});

  const StaticTemplatePlan& second = planned->plans[1];
  CHECK(second.name == "second");
  // Counted from the start of the program, not of the region.
  CHECK(second.instance_steps == std::vector<StepRange>{{2, 3}, {3, 4}});
  // Only the input that differs takes a record word. One word gives a split of 1, so the primary
  // part ends at 0x60004 and the secondary part is empty.
  CHECK(second.records == std::vector<std::vector<W>>{{W{W::Value{0x58000}}}, {W{W::Value{0x5C000}}}});
  CHECK(second.record_addresses == std::vector<std::uint32_t>{0x60000, 0x60000});
  CHECK(second.record_split == 1);
  // Instance 1's patch: one delta of 0x4000 in slot 0, which a one-slot
  // primary part keeps in its second half: 4 words at 0x60004.
  CHECK(second.patch_addresses ==
        std::vector<PatchPieceAddresses>{{0x60004, 0x60004, 0x60004, 0x60004}, {0x60004, 0x60004, 0x60014, 0x60014}});
  CHECK(planned->cursor == 0x60014);
}

TEST_CASE("a failing later region returns no plan at all") {
  Rotated rotated;
  // One instance is too few, and this region comes after the fixture's own, so the failure must
  // discard whatever was planned before it.
  rotated.regions.push_back({"tail", {{4, 5}}});
  const auto planned = rotated.plan();
  REQUIRE_FALSE(planned.has_value());
  CHECK(planned.error().message == "template tail requires at least two instances");
}

TEST_CASE("the planner refuses instances whose phase count the program cannot explain") {
  // Two idle steps whose instances span 2^k phases each: once this took
  // seconds and hundreds of megabytes for k = 20 and aborted for k = 31.
  kivo_compiler::LoweredTileProgram program;
  struct Case {
    std::uint64_t phases;
    bool planned;
  };
  // 2 instances over 2 steps: (phases - 1) * 2 <= 2 * 2 + 1 allows 3 phases each.
  const Case cases[] = {{1, true}, {3, true}, {4, false}, {std::uint64_t{1} << 20, false},
                        {std::uint64_t{1} << 31, false}, {std::uint64_t{1} << 40, false}};
  for (const Case& c : cases) {
    CAPTURE(c.phases);
    // The second step sits in the first phase of the second instance, so each instance has a step
    // in relative phase 0 and none in its other phases.
    program.steps = {idle(0), idle(c.phases)};
    const StaticTemplateRegion region{"wide", {{0, c.phases}, {c.phases, 2 * c.phases}}};
    const auto planned = plan_static_templates(program, {}, {}, {}, std::span(&region, 1), 0x1000);
    CHECK(planned.has_value() == c.planned);
    if (c.planned) {
      // Phases without a step still count: with 3 phases the plan has 3 steps although each
      // instance has only one step in the program.
      CHECK(planned->plans.at(0).steps.size() == c.phases);
    } else {
      CHECK(planned.error().message == fmt::format("template wide has 2 instances of {} phases, more than the 2 "
                                                   "steps of the tile program allow",
                                                   c.phases));
    }
  }
}

/*
 * Checks how per-instance epochs become one shared exchange step and which columns they leave in
 * the records. An `Epoch` describes one instance, `Fixture` spreads a list of them over the
 * parallel per-step arrays, and `plan` runs the planner on those arrays. The cases then compare
 * both the returned step and the record rows, because the step refers to columns by index and the
 * index depends on the order of interning. Failing cases also look at what was interned before the
 * error.
 */
#include "kivo_runtime/static_codegen/exchange_steps.hpp"

#include <string>

#include <doctest/doctest.h>

using namespace kivo_runtime::static_codegen;
using kivo_compiler::LoweredTileStep;

namespace {

using V = TemplateValue;
using W = StaticTemplateRecordWord;

// Differs from `IDLE` only in the lowest bit; the planner compares the whole first word, so that
// is enough to make a row active.
constexpr std::uint32_t ACTIVE = 0x40C00001;
constexpr std::uint32_t IDLE = 0x40C00000;

// One instance's exchange step and the plan data the caller attaches to it.
struct Epoch {
  // The defaults give an active, unpatched epoch with a plan row and an address, so `Epoch{}`
  // plans without error and a case need only change what it tests.
  std::vector<std::uint32_t> row = {ACTIVE};
  std::optional<std::uint32_t> plan_address = 0x52000;
  std::optional<std::vector<std::uint32_t>> plan_row = std::vector<std::uint32_t>{1, 2, 3};
  std::optional<StaticPlanPatch> patch;
};

// A program of one exchange step per instance, in instance order, with the
// per-step plan data laid out the way the planner passes it.
struct Fixture {
  kivo_compiler::LoweredTileProgram program;
  std::vector<std::size_t> step_indexes;
  std::vector<std::optional<std::uint32_t>> plan_by_step;
  // Owns the words that `row_by_step` points into, so it must stay unchanged once the views exist.
  std::vector<std::optional<std::vector<std::uint32_t>>> rows;
  // A copied fixture would still view the rows of the one it was copied from.
  std::vector<PlanRowView> row_by_step;
  std::vector<std::optional<StaticPlanPatch>> patch_by_step;

  explicit Fixture(const std::vector<Epoch>& epochs) {
    for (const auto& epoch : epochs) {
      // Taken before the step is appended, so the index names the step pushed next.
      step_indexes.push_back(program.steps.size());
      // `step_indexes` already counts this epoch here, so the first field runs 2, 4, 6 and so on.
      program.steps.push_back(LoweredTileStep{LoweredTileStep::Exchange{2 * step_indexes.size(), 0,
                                                                        kivo_compiler::make_row(epoch.row)}});
      plan_by_step.push_back(epoch.plan_address);
      rows.push_back(epoch.plan_row);
      patch_by_step.push_back(epoch.patch);
    }
    for (const auto& row : rows) {
      // A missing row becomes an empty optional, not an empty span, since the planner rejects the
      // first and accepts the second.
      row_by_step.push_back(row ? PlanRowView(*row) : std::nullopt);
    }
  }

  // The caller supplies the records so that it can inspect them after a failure as well.
  kivo::Result<StaticTemplateStep::Exchange> plan(TemplateRecords& records) const {
    return plan_template_exchange_step(program, step_indexes, plan_by_step, row_by_step, patch_by_step, records);
  }
};

W value(std::uint32_t number) { return W{W::Value{number}}; }

}  // namespace

// Only the first instance has a patch, word 2 is the only differing plan word, and addresses and
// activities differ, which makes four columns.
TEST_CASE("an exchange epoch keeps shared parts in the step and interns the differing ones in order") {
  const Fixture fixture({
      {{ACTIVE}, 0x52000, std::vector<std::uint32_t>{1, 2, 3}, StaticPlanPatch{0x52004, 1, 0x78001238}},
      {{IDLE}, 0x52020, std::vector<std::uint32_t>{1, 2, 4}, std::nullopt},
  });
  TemplateRecords records(2);
  const auto step = fixture.plan(records);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK(step->sender_word_offset == std::optional<std::uint16_t>(1));
  // The unpatched instance has no offset to disagree with, so one patch alone needs no address
  // column.
  CHECK_FALSE(step->sender_address.has_value());
  CHECK(step->sender_instruction == V{V::Record{0}});
  CHECK(step->plan_words == std::vector<std::pair<std::uint16_t, V>>{{2, V{V::Record{1}}}});
  CHECK(step->plan_address == V{V::Record{2}});
  CHECK(step->active == V{V::Record{3}});
  // Each inner vector is one instance; its columns are the instruction, plan word 2, the address
  // and the activity. The 0 that opens the second row stands for the absent patch.
  CHECK(records.rows == std::vector<std::vector<W>>{{value(0x78001238), value(3), value(0x52000), value(1)},
                                                    {value(0), value(4), value(0x52020), value(0)}});
}

TEST_CASE("sender patches at different offsets add a per-instance address before the instruction") {
  const Fixture fixture({
      {{ACTIVE}, 0x52000, std::vector<std::uint32_t>{1}, StaticPlanPatch{0x52004, 1, 0x78001238}},
      {{ACTIVE}, 0x52020, std::vector<std::uint32_t>{1}, StaticPlanPatch{0x52028, 2, 0x78001240}},
      {{ACTIVE}, 0x52040, std::vector<std::uint32_t>{1}, std::nullopt},
  });
  TemplateRecords records(3);
  const auto step = fixture.plan(records);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  // The step keeps the offset of the first patched instance even though the second uses 2; the
  // address column carries the difference.
  CHECK(step->sender_word_offset == std::optional<std::uint16_t>(1));
  CHECK(step->sender_address == V{V::Record{0}});
  CHECK(step->sender_instruction == V{V::Record{1}});
  CHECK(records.rows[0][0] == value(0x52004));
  CHECK(records.rows[1][0] == value(0x52028));
  // The unpatched third instance holds 0 in both the address and the instruction column.
  CHECK(records.rows[2][0] == value(0));
  CHECK(records.rows[2][1] == value(0));
}

TEST_CASE("without sender patches the first column belongs to the first differing plan word") {
  const Fixture fixture({
      {{ACTIVE}, 0x52000, std::vector<std::uint32_t>{5}, std::nullopt},
      {{ACTIVE}, 0x52000, std::vector<std::uint32_t>{5, 7}, std::nullopt},
  });
  TemplateRecords records(2);
  const auto step = fixture.plan(records);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK_FALSE(step->sender_word_offset.has_value());
  CHECK_FALSE(step->sender_address.has_value());
  CHECK_FALSE(step->sender_instruction.has_value());
  // Word 0 is 5 in both rows and is skipped; word 1 is absent from the first row, reads as 0 there
  // and differs from 7.
  CHECK(step->plan_words == std::vector<std::pair<std::uint16_t, V>>{{1, V{V::Record{0}}}});
  CHECK(records.rows == std::vector<std::vector<W>>{{value(0)}, {value(7)}});
  // Equal addresses come back as a constant and take no record column, which is why the rows above
  // hold one word each.
  CHECK(step->plan_address == V{V::Constant{0x52000}});
  CHECK(step->active == V{V::Constant{1}});
}

TEST_CASE("uniform plan addresses and activities become constants or shared words") {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> first_row;
    std::vector<std::uint32_t> second_row;
    std::uint32_t address;
    TemplateValue plan_address;
    TemplateValue active;
  };
  // Activity depends on the first word alone, so {IDLE} and {IDLE, 1} agree, and so do an empty
  // row and {ACTIVE}. The uniform address 0x52000 comes back as a constant, but 0x100000 as shared
  // word 0.
  const std::vector<Case> cases = {
      {"both idle", {IDLE}, {IDLE, 1}, 0x52000, V{V::Constant{0x52000}}, V{V::Constant{0}}},
      {"both active, one with an empty row", {}, {ACTIVE}, 0x52000, V{V::Constant{0x52000}}, V{V::Constant{1}}},
      {"an address of 0x100000 is shared", {IDLE}, {IDLE}, 0x100000, V{V::Shared{0}}, V{V::Constant{0}}},
      {"a row starting with another word is active", {IDLE + 2}, {0}, 0x52000, V{V::Constant{0x52000}},
       V{V::Constant{1}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    const Fixture fixture({{test.first_row, test.address, std::vector<std::uint32_t>{1, 2}, std::nullopt},
                           {test.second_row, test.address, std::vector<std::uint32_t>{1, 2}, std::nullopt}});
    // Fresh records for each case keep shared indexes starting at 0.
    TemplateRecords records(2);
    const auto step = fixture.plan(records);
    REQUIRE_MESSAGE(step.has_value(), step.error().message);
    CHECK(step->plan_words.empty());
    CHECK(step->plan_address == test.plan_address);
    CHECK(step->active == test.active);
    // A uniform value, constant or shared, adds nothing to an instance's own record.
    CHECK(records.rows.front().empty());
  }
}

TEST_CASE("a step without its row's words counts as active") {
  Epoch idle_epoch;
  idle_epoch.row = {IDLE};
  Fixture fixture({idle_epoch, idle_epoch});
  // Only the second step loses its row, so the activities are 0 and 1 and need a column; were both
  // idle, the result would be a constant.
  std::get<LoweredTileStep::Exchange>(fixture.program.steps[1].kind).row = nullptr;
  TemplateRecords records(2);
  const auto step = fixture.plan(records);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK(step->active == V{V::Record{0}});
  CHECK(records.rows == std::vector<std::vector<W>>{{value(0)}, {value(1)}});
}

TEST_CASE("a missing plan row or plan address fails, the row first") {
  struct Case {
    const char* name;
    Epoch second;
    std::string message;
    std::size_t interned;
  };
  // `interned` is the number of columns left behind by the failure. Rows are collected for all
  // instances before the first plan word is compared, so a missing row leaves none.
  const std::vector<Case> cases = {
      {"no row", {{ACTIVE}, 0x52020, std::nullopt, std::nullopt}, "template exchange has no normalized row", 0},
      {"no row and no address", {{ACTIVE}, std::nullopt, std::nullopt, std::nullopt},
       "template exchange has no normalized row", 0},
      // The plan words are interned before the address is looked for.
      {"no address", {{ACTIVE}, std::nullopt, std::vector<std::uint32_t>{1, 9, 9}, std::nullopt},
       "template exchange has no plan address", 2},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    // The first instance has the default plan row {1, 2, 3}; against {1, 9, 9} words 1 and 2
    // differ, which gives the two columns of the last case.
    const Fixture fixture({Epoch{}, test.second});
    TemplateRecords records(2);
    const auto step = fixture.plan(records);
    REQUIRE_FALSE(step.has_value());
    CHECK(step.error().message == test.message);
    CHECK(records.rows.front().size() == test.interned);
  }
}

TEST_CASE("plan words may differ up to index 65535 and no further") {
  // One word longer than a 16-bit index can reach, so that index 65536 exists in both fixtures.
  std::vector<std::uint32_t> base(65537, 0);
  std::vector<std::uint32_t> last_u16 = base;
  last_u16[65535] = 1;
  std::vector<std::uint32_t> beyond = base;
  beyond[65536] = 1;

  // Both rows contain index 65536 but agree there, so the planner skips that word before it would
  // narrow the index.
  const Fixture reachable({{{ACTIVE}, 0x52000, base, std::nullopt}, {{ACTIVE}, 0x52000, last_u16, std::nullopt}});
  TemplateRecords records(2);
  const auto step = reachable.plan(records);
  REQUIRE_MESSAGE(step.has_value(), step.error().message);
  CHECK(step->plan_words == std::vector<std::pair<std::uint16_t, V>>{{65535, V{V::Record{0}}}});

  // Now index 65536 itself differs, and narrowing it to 16 bits fails.
  const Fixture unreachable({{{ACTIVE}, 0x52000, base, std::nullopt}, {{ACTIVE}, 0x52000, beyond, std::nullopt}});
  TemplateRecords fresh(2);
  const auto failed = unreachable.plan(fresh);
  REQUIRE_FALSE(failed.has_value());
  CHECK(failed.error().message == "out of range integral type conversion attempted");
}

TEST_CASE("no instances, an indexed step that is not an exchange, or one outside the program is an internal error") {
  // With no epochs all arrays are empty, and the planner stops before it looks at any of them.
  const Fixture empty(std::vector<Epoch>{});
  TemplateRecords none(0);
  const auto without_instances = empty.plan(none);
  REQUIRE_FALSE(without_instances.has_value());
  CHECK(without_instances.error().message ==
        "internal error: entered unreachable code: template exchange step without instances");

  Fixture fixture({Epoch{}, Epoch{}});
  TemplateRecords records(2);

  // The first step remains a valid exchange, so the error must name step 1, the index into the
  // program.
  fixture.program.steps[1] = LoweredTileStep{LoweredTileStep::IdleCompute{{}, 3}};
  const auto wrong_kind = fixture.plan(records);
  REQUIRE_FALSE(wrong_kind.has_value());
  CHECK(wrong_kind.error().message ==
        "internal error: entered unreachable code: template exchange step 1 is not an exchange");

  // The program has two steps, so 7 fails the range check, which comes before the step's kind is
  // read.
  fixture.step_indexes[1] = 7;
  const auto outside = fixture.plan(records);
  REQUIRE_FALSE(outside.has_value());
  CHECK(outside.error().message ==
        "internal error: entered unreachable code: template exchange step 7 is out of range");
  // Both failures arise in the validation pass, so the records shared by the two attempts are
  // still empty.
  CHECK(records.rows.front().empty());
}

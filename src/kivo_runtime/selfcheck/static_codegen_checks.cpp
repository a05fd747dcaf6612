// Named self-checks of static template planning.
#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_runtime/static_codegen/patch_ranges.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"
#include "support/rotated_work.hpp"

namespace {

using kivo_runtime::static_codegen::add_immediate_steps;
using kivo_runtime::static_codegen::PatchPieceAddresses;
using kivo_runtime::static_codegen::SlotRange;
using kivo_runtime::static_codegen::StaticTemplatePatch;
using kivo_runtime::static_codegen::StaticTemplatePatchValue;
using kivo_runtime::static_codegen::StaticTemplatePlan;
using kivo_runtime::static_codegen::StaticTemplateRecordWord;
using kivo_runtime::static_codegen::StaticTemplateStep;
using kivo_runtime::static_codegen::StepRange;
using kivo_runtime::static_codegen::template_patch_group_span;
using kivo_runtime::static_codegen::template_patch_storage_words_range;
using kivo_runtime::static_codegen::TemplateRecords;
using kivo_runtime::static_codegen::TemplateValue;

using V = TemplateValue;
using W = StaticTemplateRecordWord;
using P = StaticTemplatePatchValue;

W value(std::uint32_t number) { return W{W::Value{number}}; }
W symbol(std::string name) { return W{W::Symbol{std::move(name)}}; }

}  // namespace

TEST_CASE("static_codegen::tests::template_affine_reuse_requires_net_sram_savings") {
  // Two instances: an offset of 0x20000 costs 5 add-immediate steps, more than
  // the 2 record words a new column costs, so a new column is made.
  REQUIRE(add_immediate_steps(0x20000) == 5);
  TemplateRecords pair(2);
  CHECK(*pair.values({1, 2}) == V{V::Record{0}});
  CHECK(*pair.values({0x20001, 0x20002}) == V{V::Record{1}});
  CHECK(pair.rows == std::vector<std::vector<W>>{{value(1), value(0x20001)}, {value(2), value(0x20002)}});

  // 27 instances: the same offset is cheaper than 27 record words.
  std::vector<std::uint32_t> base;
  std::vector<std::uint32_t> shifted;
  for (std::uint32_t instance = 1; instance <= 27; ++instance) {
    base.push_back(instance);
    shifted.push_back(instance + 0x20000);
  }
  TemplateRecords many(27);
  CHECK(*many.values(base) == V{V::Record{0}});
  CHECK(*many.values(shifted) == V{V::RecordOffset{0, 131072}});
  for (const auto& row : many.rows) CHECK(row.size() == 1);
}

TEST_CASE("static_codegen::tests::template_patch_span_omits_empty_segment_groups") {
  // Segment [64, 256) holds six slot groups; only the third (slots 128 to 159) is patched.
  const StaticTemplatePatch patch = {
      {131, P{P::Delta{4}}},
      {134, P{P::Word{value(9)}}},
  };
  const SlotRange segment{64, 256};
  CHECK(template_patch_group_span(segment, patch) == SlotRange{64, 96});
  CHECK(template_patch_storage_words_range(segment, patch) == 5);

  // A segment holding none of the patched slots stores nothing.
  CHECK_FALSE(template_patch_group_span(SlotRange{0, 64}, patch).has_value());
  CHECK(template_patch_storage_words_range(SlotRange{0, 64}, patch) == 0);

  // The last, short group of a 40-slot segment ends the span at the segment's end.
  const StaticTemplatePatch last_slot = {{39, P{P::Delta{1}}}};
  CHECK(template_patch_group_span(SlotRange{0, 40}, last_slot) == SlotRange{32, 40});
}

TEST_CASE("static_codegen::tests::template_records_intern_repeated_instance_columns") {
  TemplateRecords records(3);
  CHECK(*records.values({10, 20, 30}) == V{V::Record{0}});
  CHECK(*records.values({10, 20, 30}) == V{V::Record{0}});
  CHECK(*records.values({11, 21, 31}) == V{V::RecordOffset{0, 1}});
  CHECK(*records.values({0x3f800000, 0x3f800000, 0x3f800000}) == V{V::Shared{0}});
  CHECK(records.rows == std::vector<std::vector<W>>{{value(10)}, {value(20)}, {value(30)}});
  CHECK(records.shared == std::vector<W>{value(0x3f800000)});

  // Uniform words are shared rather than made constants, once per word.
  CHECK(*records.words({value(5), value(5), value(5)}) == V{V::Shared{1}});
  CHECK(*records.words({value(5), value(5), value(5)}) == V{V::Shared{1}});
  CHECK(records.shared.size() == 2);

  // A column made through words is found again by values.
  CHECK(*records.words({value(7), value(8), value(9)}) == V{V::Record{1}});
  CHECK(*records.values({7, 8, 9}) == V{V::Record{1}});
  CHECK(records.rows.front().size() == 2);
}

TEST_CASE("static_codegen::tests::templates_align_rotated_tile_work_by_global_phase") {
  // Tile 7 does its work in phases 0 and 1, then again, rotated, in phases 2
  // and 3 without the first kernel call; the region's instances are 0..2 and
  // 2..4, and storage is allocated from 0x53002.
  const kivo_testing::RotatedWork work;
  const auto planned = work.plan();
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  REQUIRE(planned->plans.size() == 1);
  const StaticTemplatePlan& plan = planned->plans[0];

  CHECK(plan.name == "encoder_layer");
  CHECK(plan.instance_steps == std::vector<StepRange>{{0, 3}, {3, 5}});
  REQUIRE(plan.steps.size() == 3);
  CHECK(plan.steps[0] == StaticTemplateStep{StaticTemplateStep::Exchange{
                             1, std::nullopt, V{V::Record{0}}, {{2, V{V::Record{1}}}}, V{V::Record{2}},
                             V{V::Record{3}}}});
  // The instances run different kernels at call 0, and both make it.
  CHECK(plan.steps[1] ==
        StaticTemplateStep{StaticTemplateStep::Compute{
            "gemm_f16_accumulate", {V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Record{5}}},
            V{V::Record{4}}, std::nullopt}});
  // Only instance 0 makes call 1: its presence column 1, 0 is the activity
  // column, and the absent instance borrows the present call's operands.
  CHECK(plan.steps[2] ==
        StaticTemplateStep{StaticTemplateStep::Compute{
            "add_f16", {V{V::Constant{0x80000}}, V{V::Constant{0x50000}}, V{V::Constant{0x58000}}}, std::nullopt,
            V{V::Record{3}}}});

  CHECK(plan.records == std::vector<std::vector<W>>{
                            {value(0x78001238), value(3), value(0x52000), value(1),
                             symbol("orbel_gemm_f16_accumulate"), value(0x54000)},
                            {value(0), value(4), value(0x52020), value(0), symbol("orbel_add_f16"),
                             value(0x5C000)}});
  CHECK(plan.shared.empty());
  CHECK(plan.shared_address == 0);

  CHECK(plan.record_split == 3);
  CHECK(plan.record_addresses == std::vector<std::uint32_t>{0x53004, 0x53004});
  CHECK(plan.record_secondary_addresses == std::vector<std::uint32_t>{0x53010, 0x53010});
  CHECK(plan.patches == std::vector<StaticTemplatePatch>{
                            {},
                            {{0, P{P::Word{value(0)}}},
                             {1, P{P::Delta{1}}},
                             {2, P{P::Delta{32}}},
                             {3, P{P::Delta{-1}}},
                             {4, P{P::Word{symbol("orbel_add_f16")}}},
                             {5, P{P::Word{value(0x5C000)}}}},
                        });
  CHECK(plan.patch_addresses == std::vector<PatchPieceAddresses>{{0x5301C, 0x5301C, 0x5301C, 0x5301C},
                                                                 {0x5301C, 0x53030, 0x53030, 0x53048}});
  CHECK(planned->cursor == 0x53048);
}

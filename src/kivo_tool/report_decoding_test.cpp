/*
 * Compares decoding into columns with the record decoding, which serves as the reference. The
 * first two cases feed one helper, with prepared cases and with generated example runs, and the
 * helper checks success and failure alike. The last case compares layout columns built directly
 * with those derived from a built record layout.
 */
#include <doctest/doctest.h>

#include <utility>

#include "kivo_records/layout_columns.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/report_decoding.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"
#include "support/decoding_cases.hpp"

namespace {

// Decodes `layout` both ways and checks that they agree: the same report,
// or the same message and no report (and then the layout left whole).
void check_both_decodings(const kivo_runtime::ProfileLayout& layout, std::span<const std::uint8_t> output,
                          std::uint64_t clock_hz) {
  const auto records = layout.decode(output, clock_hz);
  // This copy stays untouched, so that after a failed decoding it shows what the layout held
  // before.
  const auto columns = kivo_records::layout_columns(layout);
  auto taken = columns;
  // std::move only casts to an rvalue reference and the function takes its layout by such a
  // reference, so `taken` can still be examined after a failing call.
  const auto decoded = kivo_tool::decode_report_columns(std::move(taken), output, clock_hz);
  // Both results must agree on success before either is dereferenced or asked for its error.
  REQUIRE(decoded.has_value() == records.has_value());
  if (!records) {
    CHECK(decoded.error().message == records.error().message);
    CHECK(taken == columns);
    return;
  }
  CHECK(kivo_records::profile_report(*decoded) == *records);
  // The columns number the report as reading the report would.
  CHECK(*decoded == kivo_records::report_columns(*records));
}

}  // namespace

TEST_CASE("decoding into columns agrees with the layer's decoding on every case") {
  for (const auto& c : kivo_testing::decoding_cases()) {
    // Names the case in the output when a check inside the helper fails.
    INFO(c.what);
    check_both_decodings(c.layout, c.output, c.clock_hz);
  }
}

TEST_CASE("decoding an example run into columns agrees with the layer's decoding at every granularity") {
  const auto program = kivo_workload::generate_example_program({.tiles = 6, .layers = 2, .seed = 5});
  REQUIRE_MESSAGE(program, program.error().message);
  for (const auto granularity : {kivo_runtime::ProfileGranularity::Phase, kivo_runtime::ProfileGranularity::Step}) {
    const auto layout = kivo_tool::build_profile_layout(*program, granularity, {2, {}});
    REQUIRE_MESSAGE(layout, layout.error().message);
    const auto host_result = kivo_workload::example_host_result(*layout, 5);
    REQUIRE_MESSAGE(host_result, host_result.error().message);
    check_both_decodings(*layout, *host_result, 1'850'000'000);
  }
}

TEST_CASE("a layout built as columns numbers its steps as numbering the built layout does") {
  const auto program = kivo_workload::generate_example_program({.tiles = 5, .layers = 2, .seed = 3});
  REQUIRE_MESSAGE(program, program.error().message);
  // The columns are built with one job and with two, the reference with one, so a numbering that
  // depended on the job count would fail here.
  for (const unsigned jobs : {1U, 2U}) {
    const auto columns = kivo_tool::build_layout_columns(*program, kivo_runtime::ProfileGranularity::Step, {jobs, {}});
    REQUIRE_MESSAGE(columns, columns.error().message);
    const auto layout = kivo_tool::build_profile_layout(*program, kivo_runtime::ProfileGranularity::Step, {1, {}});
    REQUIRE(layout);
    CHECK(*columns == kivo_records::layout_columns(*layout));
  }
}

// The page of two profiled runs: every tile against every phase coloured by
// how its cycles changed, the step groups of both runs side by side, and one
// tile's two tracks one above the other, aligned at a phase. Each run travels
// as the timeline page carries a run (without the steps' metadata).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kivo/result.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_report/profile_compare.hpp"

namespace kivo_report {

/// How the page is titled and what it calls the two runs.
struct ComparePageOptions {
  std::string title;
  std::string before_name;
  std::string after_name;
};

/// Writes the page of `comparison`, made from `before` and `after`, to
/// `path` through a temporary file renamed into place; returns the bytes
/// written. The page needs no network and no other file. Fails with
/// "clock_hz is 0: the report cannot be turned into time" for either report
/// and with the file's write errors.
[[nodiscard]] kivo::Result<std::uint64_t> write_compare_page(const std::filesystem::path& path,
                                                             const kivo_records::ReportColumns& before,
                                                             const kivo_records::ReportColumns& after,
                                                             const Comparison& comparison,
                                                             const ComparePageOptions& options);

}  // namespace kivo_report

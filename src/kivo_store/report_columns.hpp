// Reading a profile report as columns (kivo_records::ReportColumns): straight
// from a compact report file, or through the report for any other stored form.
#pragma once

#include <filesystem>

#include "kivo/result.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_store {

/// Reads the profile report in the file at `path` as columns. A compact
/// binary file is read as it stands, without a copy of the step for every
/// sample; any other is read as read_file<ProfileReport> reads it, with its
/// messages. Also fails, naming the place, when a tile's three columns differ
/// in length or a sample names a step the table does not have.
[[nodiscard]] kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path);

}  // namespace kivo_store

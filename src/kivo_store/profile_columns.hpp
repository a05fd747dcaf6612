// Profiles as columns (kivo_records::ReportColumns, LayoutColumns) in and
// out of files: read straight from a compact file, or through the record for
// any other stored form; written as the compact form straight from the
// columns, or through the record as JSON.
#pragma once

#include <filesystem>

#include "kivo/result.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

/// Reads the profile report in the file at `path` as columns. A compact
/// binary file is read as it stands, without a copy of the step for every
/// sample; any other is read as read_file<ProfileReport> reads it. Either way
/// a file is refused with the message read_file<ProfileReport> gives, naming
/// its first fault, except that a compact file is never refused for how far
/// its copies would expand (the columns copy nothing).
[[nodiscard]] kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path);

/// Reads the profile layout in the file at `path` as columns, as
/// read_report_columns reads a report: a compact file without a copy of a
/// step per step, any other through read_file<ProfileLayout>; refused with
/// the messages of read_file<ProfileLayout>.
[[nodiscard]] kivo::Result<kivo_records::LayoutColumns> read_layout_columns(const std::filesystem::path& path);

/// Whether the file at `path` holds a profile layout in the compact form;
/// false for any other file, or one that cannot be opened.
[[nodiscard]] bool is_compact_layout_file(const std::filesystem::path& path);

/// Writes the report that `columns` hold to `path` in `encoding`: the same
/// file as write_file of that report. The compact form is written straight
/// from the columns. Fails as write_file does.
[[nodiscard]] kivo::Result<void> write_report_columns(const std::filesystem::path& path,
                                                      const kivo_records::ReportColumns& columns, Encoding encoding);

/// Writes the layout that `columns` hold to `path` in `encoding`, as
/// write_report_columns writes a report.
[[nodiscard]] kivo::Result<void> write_layout_columns(const std::filesystem::path& path,
                                                      const kivo_records::LayoutColumns& columns, Encoding encoding);

}  // namespace kivo_store

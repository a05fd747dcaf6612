#include "kivo_store/profile_columns.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivo_io/files.hpp"
#include "kivo_store/detail/compact_document.hpp"

namespace kivo_store {

namespace {

// Checks that every number in the step descriptions of `columns` names an
// entry that exists, in the order the document holds them, with the
// messages of the general reader.
kivo::Result<void> check_tables(const kivo_records::StepDescriptions& columns, const std::string& source) {
  // `where` gives the place only for a failure: checks are many, failures one.
  const auto text_exists = [&](std::uint32_t number, const auto& where) -> kivo::Result<void> {
    if (number < columns.texts.size()) return {};
    return kivo::fail("{}: {}: text {} does not exist: the document has {} texts", source, where(), number,
                      columns.texts.size());
  };
  for (std::size_t a = 0; a < columns.annotations.size(); ++a) {
    const auto& list = columns.annotations[a];
    for (std::size_t e = 0; e < list.size(); ++e) {
      KIVO_TRY_VOID(text_exists(list[e].name, [&] { return fmt::format("/tables/annotations/{}/{}/name", a, e); }));
      KIVO_TRY_VOID(text_exists(list[e].value, [&] { return fmt::format("/tables/annotations/{}/{}/value", a, e); }));
    }
  }
  for (std::size_t s = 0; s < columns.steps.size(); ++s) {
    const auto& step = columns.steps[s];
    KIVO_TRY_VOID(text_exists(step.operation, [&] { return fmt::format("/tables/steps/{}/operation", s); }));
    KIVO_TRY_VOID(text_exists(step.kernel, [&] { return fmt::format("/tables/steps/{}/kernel", s); }));
    if (step.metadata >= columns.annotations.size()) {
      return kivo::fail("{}: /tables/steps/{}/metadata: annotations row {} does not exist: the table has {} rows",
                        source, s, step.metadata, columns.annotations.size());
    }
  }
  return {};
}

// Checks that every step number in `steps` names a row of the step table;
// `where(s)` gives the place of number s, as the general reader places it.
template <class Where>
kivo::Result<void> check_steps(std::span<const std::uint32_t> steps, std::size_t table_rows, const std::string& source,
                               const Where& where) {
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (steps[s] >= table_rows) {
      return kivo::fail("{}: {}: steps row {} does not exist: the table has {} rows", source, where(s), steps[s],
                        table_rows);
    }
  }
  return {};
}

}  // namespace

kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!detail::is_compact_document(file.bytes())) {
    KIVO_TRY(const auto report, decode<kivo_package::ProfileReport>(file.bytes(), source));
    return kivo_records::report_columns(report);
  }
  KIVO_TRY(auto columns, detail::read_compact_columns<kivo_records::ReportColumns>(file.bytes(), source));
  KIVO_TRY_VOID(check_tables(columns, source));
  for (std::size_t t = 0; t < columns.tiles.size(); ++t) {
    const auto& samples = columns.tiles[t].samples;
    if (samples.start_cycle.size() != samples.step.size() || samples.end_cycle.size() != samples.step.size()) {
      return kivo::fail("{}: /tiles/{}/samples: expected columns of one length, found {} steps, {} starts and {} ends",
                        source, t, samples.step.size(), samples.start_cycle.size(), samples.end_cycle.size());
    }
    KIVO_TRY_VOID(check_steps(samples.step, columns.steps.size(), source,
                              [t](std::size_t s) { return fmt::format("/tiles/{}/samples/{}/step", t, s); }));
  }
  return columns;
}

kivo::Result<kivo_records::LayoutColumns> read_layout_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!detail::is_compact_document(file.bytes())) {
    KIVO_TRY(const auto layout, decode<kivo_runtime::ProfileLayout>(file.bytes(), source));
    return kivo_records::layout_columns(layout);
  }
  KIVO_TRY(auto columns, detail::read_compact_columns<kivo_records::LayoutColumns>(file.bytes(), source));
  KIVO_TRY_VOID(check_tables(columns, source));
  for (std::size_t t = 0; t < columns.tiles.size(); ++t) {
    // The general reader places a bad step at the tile's list of steps.
    KIVO_TRY_VOID(check_steps(columns.tiles[t].steps, columns.steps.size(), source,
                              [t](std::size_t) { return fmt::format("/tiles/{}/steps", t); }));
  }
  return columns;
}

kivo::Result<void> write_report_columns(const std::filesystem::path& path, const kivo_records::ReportColumns& columns,
                                        Encoding encoding) {
  if (encoding == Encoding::Binary) return detail::write_columns(path, columns);
  return write_file(path, kivo_records::profile_report(columns), encoding);
}

kivo::Result<void> write_layout_columns(const std::filesystem::path& path, const kivo_records::LayoutColumns& columns,
                                        Encoding encoding) {
  if (encoding == Encoding::Binary) return detail::write_columns(path, columns);
  return write_file(path, kivo_records::profile_layout(columns), encoding);
}

}  // namespace kivo_store

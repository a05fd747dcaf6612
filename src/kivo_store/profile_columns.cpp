/*
 * Moves profile reports and layouts between files and their column form. Reading maps the file and
 * looks at its leading bytes: a compact document fills the columns directly, and anything else is
 * decoded into the full record, which is then turned into columns. Writing makes the same split by
 * the encoding asked for, so the record is built only when the compact form is not involved.
 */
#include "kivo_store/profile_columns.hpp"

#include <string>

#include "kivo_io/files.hpp"
#include "kivo_store/compact/document.hpp"
#include "kivo_store/mapping/descriptions.hpp"

namespace kivo_store {

kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!compact::is_compact_document(file.bytes())) {
    // JSON, the first binary form and damaged or empty files all land here, so their faults carry
    // the messages of decode.
    KIVO_TRY(const auto report, decode<kivo_package::ProfileReport>(file.bytes(), source));
    return kivo_records::report_columns(report);
  }
  return compact::read_compact_columns<kivo_records::ReportColumns>(file.bytes(), source);
}

kivo::Result<kivo_records::LayoutColumns> read_layout_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!compact::is_compact_document(file.bytes())) {
    KIVO_TRY(const auto layout, decode<kivo_runtime::ProfileLayout>(file.bytes(), source));
    return kivo_records::layout_columns(layout);
  }
  return compact::read_compact_columns<kivo_records::LayoutColumns>(file.bytes(), source);
}

bool is_compact_layout_file(const std::filesystem::path& path) {
  const auto file = kivo_io::MappedFile::open(path);
  // Only the leading format and version are examined, so true does not promise that the rest of
  // the file reads. A compact report has another kind and gives false.
  return file && compact::compact_kind(file->bytes()) == mapping::Document<kivo_runtime::ProfileLayout>::format;
}

kivo::Result<void> write_report_columns(const std::filesystem::path& path, const kivo_records::ReportColumns& columns,
                                        Encoding encoding) {
  if (encoding == Encoding::Binary) return compact::write_columns(path, columns);
  return write_file(path, kivo_records::profile_report(columns), encoding);
}

kivo::Result<void> write_layout_columns(const std::filesystem::path& path, const kivo_records::LayoutColumns& columns,
                                        Encoding encoding) {
  if (encoding == Encoding::Binary) return compact::write_columns(path, columns);
  return write_file(path, kivo_records::profile_layout(columns), encoding);
}

}  // namespace kivo_store

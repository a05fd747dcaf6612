/*
 * Reads a profile report file into columns, directly when it is compact and through the decoded
 * record otherwise. Directly read columns are then checked tile by tile, and the first fault ends
 * the reading with its place in the document.
 */
#include "kivo_store/report_columns.hpp"

#include <cstdint>
#include <string>

#include "kivo_io/files.hpp"
#include "kivo_store/detail/compact_document.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!detail::is_compact_document(file.bytes())) {
    KIVO_TRY(const auto report, decode<kivo_package::ProfileReport>(file.bytes(), source));
    return kivo_records::report_columns(report);
  }
  KIVO_TRY(auto columns, detail::read_compact_report_columns(file.bytes(), source));
  for (std::size_t t = 0; t < columns.tiles.size(); ++t) {
    const auto& samples = columns.tiles[t].samples;
    // Lengths are checked before rows, since one sample index serves all three columns. A tile
    // without samples passes, with three lengths of 0.
    if (samples.start_cycle.size() != samples.step.size() || samples.end_cycle.size() != samples.step.size()) {
      return kivo::fail("{}: /tiles/{}/samples: expected columns of one length, found {} steps, {} starts and {} ends",
                        source, t, samples.step.size(), samples.start_cycle.size(), samples.end_cycle.size());
    }
    for (std::size_t s = 0; s < samples.step.size(); ++s) {
      // Rows count from 0, so a table of 3 steps accepts 2 and refuses 3.
      if (samples.step[s] >= columns.steps.size()) {
        return kivo::fail("{}: /tiles/{}/samples/{}/step: steps row {} does not exist: the table has {} rows", source,
                          t, s, samples.step[s], columns.steps.size());
      }
    }
  }
  return columns;
}

}  // namespace kivo_store

#include "kivo_store/report_columns.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "kivo_io/files.hpp"
#include "kivo_store/detail/compact_document.hpp"
#include "kivo_store/detail/compact_form.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

kivo_records::ReportColumns report_columns(const kivo_package::ProfileReport& report) {
  using kivo_package::ProfileStep;
  kivo_records::ReportColumns columns{report.clock_hz, {}, {}};
  std::unordered_map<const ProfileStep*, std::uint32_t, detail::ByValue<ProfileStep>, detail::ByValue<ProfileStep>>
      index;
  columns.tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    auto& out = columns.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.step.reserve(tile.samples.size());
    out.samples.start_cycle.reserve(tile.samples.size());
    out.samples.end_cycle.reserve(tile.samples.size());
    for (const auto& sample : tile.samples) {
      const auto [entry, added] = index.try_emplace(&sample.step, static_cast<std::uint32_t>(columns.steps.size()));
      if (added) columns.steps.push_back(sample.step);
      out.samples.step.push_back(entry->second);
      out.samples.start_cycle.push_back(sample.start_cycle);
      out.samples.end_cycle.push_back(sample.end_cycle);
    }
  }
  // The map points into the report; the copies are what the columns keep.
  return columns;
}

kivo::Result<kivo_records::ReportColumns> read_report_columns(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  const std::string source = path.string();
  if (!detail::is_compact_document(file.bytes())) {
    KIVO_TRY(const auto report, decode<kivo_package::ProfileReport>(file.bytes(), source));
    return report_columns(report);
  }
  KIVO_TRY(auto columns, detail::read_compact_report_columns(file.bytes(), source));
  for (std::size_t t = 0; t < columns.tiles.size(); ++t) {
    const auto& samples = columns.tiles[t].samples;
    if (samples.start_cycle.size() != samples.step.size() || samples.end_cycle.size() != samples.step.size()) {
      return kivo::fail("{}: /tiles/{}/samples: expected columns of one length, found {} steps, {} starts and {} ends",
                        source, t, samples.step.size(), samples.start_cycle.size(), samples.end_cycle.size());
    }
    for (std::size_t s = 0; s < samples.step.size(); ++s) {
      if (samples.step[s] >= columns.steps.size()) {
        return kivo::fail("{}: /tiles/{}/samples/{}/step: steps row {} does not exist: the table has {} rows", source,
                          t, s, samples.step[s], columns.steps.size());
      }
    }
  }
  return columns;
}

}  // namespace kivo_store

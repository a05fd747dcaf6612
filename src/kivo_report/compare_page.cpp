#include "kivo_report/compare_page.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_report/page_encoding.hpp"
#include "kivo_report/timeline_page.hpp"

namespace kivo_report {
namespace detail {
extern const std::string_view COMPARE_FRAME;
extern const std::span<const std::string_view> COMPARE_SCRIPT;
}  // namespace detail

namespace {

/// The columns of a row of the groups table, named once: append_groups
/// writes each row in this order, and the page reads each column by its
/// name from the data's "format" (member "columns").
constexpr std::array<std::string_view, 15> GROUP_COLUMNS{
    "phase",       "epoch",      "kind",         "name",    "work",  "samplesBefore", "samplesAfter", "medianBefore",
    "medianAfter", "totalBefore", "totalAfter", "changed", "ratio", "low",           "high"};

/// Appends the JSON member "format": the names of the columns of the
/// groups table ("columns": "groups").
void append_format(fmt::memory_buffer& json) {
  json.append(std::string_view(R"("format":{"columns":{"groups":[)"));
  for (std::size_t k = 0; k < GROUP_COLUMNS.size(); ++k) {
    if (k > 0) json.push_back(',');
    kivo_io::append_json_string(json, GROUP_COLUMNS[k], true);
  }
  json.append(std::string_view("]}}"));
}

/// Appends the JSON member "groups": each step group of both runs as a row
/// of GROUP_COLUMNS: [phase, epoch, kind, name, work, samples before,
/// after, median before, after, total before, after, whether it changed (1)
/// or stayed within noise (0), the change's ratio, and for runs matched
/// step by step the low and high end of its 99 % interval (null
/// otherwise)], the largest change of total first.
void append_groups(fmt::memory_buffer& json, const Comparison& comparison) {
  const auto out = std::back_inserter(json);
  json.append(std::string_view(R"("groups":[)"));
  bool first = true;
  for (const GroupChange& g : comparison.groups) {
    if (!first) json.push_back(',');
    first = false;
    fmt::format_to(out, "[{},{},{},", g.group.phase, g.group.epoch, static_cast<unsigned>(g.group.kind));
    kivo_io::append_json_string(json, g.name, true);
    json.push_back(',');
    kivo_io::append_json_string(json, g.group.work, true);
    fmt::format_to(out, ",{},{},{},{},{},{},{},{},", g.samples_before, g.samples_after, g.median_before, g.median_after,
                   g.total_before, g.total_after, g.decision.changed ? 1 : 0, g.decision.ratio);
    if (g.decision.paired) {
      fmt::format_to(out, "{},{}]", g.decision.low, g.decision.high);
    } else {
      json.append(std::string_view("null,null]"));
    }
  }
  json.push_back(']');
}

}  // namespace

kivo::Result<std::uint64_t> write_compare_page(const std::filesystem::path& path,
                                               const kivo_records::ReportColumns& before,
                                               const kivo_records::ReportColumns& after,
                                               const Comparison& comparison, const ComparePageOptions& options) {
  KIVO_TRY(const TimelineData data_before, timeline_data(before, StepMetadata::left_out));
  KIVO_TRY(const TimelineData data_after, timeline_data(after, StepMetadata::left_out));

  fmt::memory_buffer json;
  const auto out = std::back_inserter(json);
  json.append(std::string_view(R"({"title":)"));
  kivo_io::append_json_string(json, options.title, true);
  json.append(std::string_view(R"(,"names":[)"));
  kivo_io::append_json_string(json, options.before_name, true);
  json.push_back(',');
  kivo_io::append_json_string(json, options.after_name, true);
  fmt::format_to(out, R"(],"sameProgram":{},"run":[{},{}],"waited":[{},{}],"onlyBefore":{},"onlyAfter":{},)",
                 comparison.same_program, comparison.run_before, comparison.run_after, comparison.waited_before,
                 comparison.waited_after, comparison.only_before.size(), comparison.only_after.size());
  append_format(json);
  json.push_back(',');
  append_groups(json, comparison);
  // Each run as the timeline page has it; its parts travel as the parts
  // named after it, the glances first so that the page draws the change
  // while the samples load.
  json.append(std::string_view(R"(,"runs":[{)"));
  append_timeline_members(json, data_before);
  json.append(std::string_view(R"("part":0},{)"));
  append_timeline_members(json, data_after);
  json.append(std::string_view(R"("part":1}],)"));
  const TimelineParts parts_before = timeline_parts(data_before);
  const TimelineParts parts_after = timeline_parts(data_after);
  const std::initializer_list<PageBytes> parts = {
      {"glance0", parts_before.glance},   {"glance1", parts_after.glance},
      {"steps0", parts_before.steps},     {"samples0", parts_before.samples},
      {"steps1", parts_after.steps},      {"samples1", parts_after.samples}};
  append_part_sizes(json, parts);
  json.push_back('}');
  KIVO_TRY_VOID(write_page(path, detail::COMPARE_FRAME, options.title,
                           {{"DATA", std::string_view(json.data(), json.size())},
                            {"SCRIPT", {}, {}, detail::COMPARE_SCRIPT},
                            {"PIECES", {}, [&parts](kivo_io::AtomicFile& file) { return write_pieces(file, parts); }}}));
  std::error_code ignored;
  const auto bytes = std::filesystem::file_size(path, ignored);
  return bytes == static_cast<std::uintmax_t>(-1) ? std::uint64_t{0} : std::uint64_t{bytes};
}

}  // namespace kivo_report

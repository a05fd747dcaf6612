#include "kivo_report/memory_map_page.hpp"

#include <algorithm>
#include <span>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/files.hpp"
#include "kivo_io/json_text.hpp"
#include "kivo_records/step_numbering.hpp"
#include "kivo_report/page_encoding.hpp"
#include "kivo_runtime/allocation_labels.hpp"

namespace kivo_report {
namespace detail {
extern const std::string_view MEMORY_MAP_FRAME;
extern const std::span<const std::string_view> MEMORY_MAP_SCRIPT;
}  // namespace detail

namespace {

using kivo_package::memory_profile::MemoryProfile;

/// Stands for the region's tensor number in a name of the page's table.
constexpr char TENSOR_MARK = '\x01';

/// Returns `name`, a region's of `tensor`, with the first mention of the
/// tensor's number replaced by a mark, so that the many names that differ
/// only in the tensor ("tensor 12 home", "tensor 13 home") share one entry
/// of the page's table. `name` must not lie in `buffer`.
std::string_view name_template(std::string_view name, std::optional<std::uint64_t> tensor, std::string& buffer) {
  if (!tensor) return name;
  const auto number = fmt::format_int(*tensor);
  const std::string_view digits(number.data(), number.size());
  std::size_t at = name.find(digits);
  // Only a whole number counts: "12" is not the tensor in "tensor 123".
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (at != std::string::npos &&
         ((at > 0 && is_digit(name[at - 1])) || (at + digits.size() < name.size() && is_digit(name[at + digits.size()])))) {
    at = name.find(digits, at + 1);
  }
  if (at == std::string::npos) return name;
  buffer.assign(name.substr(0, at));
  buffer += TENSOR_MARK;
  buffer.append(name.substr(at + digits.size()));
  return buffer;
}

/// The columns of a row of the page's "tiles", named once: each row is
/// written in this order, and the page reads each column by its name.
constexpr std::array<std::string_view, 4> TILE_COLUMNS{"logical", "physical", "regions", "runtimeEnd"};

/// The page shows phases past this as this.
constexpr std::uint64_t SHOWN_PHASES = 0xFFFFFFFFU;

/// The longest lifetime end the page counts phases up to.
constexpr std::uint64_t MOST_PHASES = std::uint64_t{1} << 20U;

/// Returns the first kernel call of `schedule` that produces each tensor,
/// on whichever tile, by the tensor's index.
std::unordered_map<std::uint64_t, const kivo_compiler::KernelCommand*> first_producers(
    const kivo_compiler::Schedule& schedule) {
  std::unordered_map<std::uint64_t, const kivo_compiler::KernelCommand*> producers;
  for (const auto& phase : schedule.phases) {
    const auto* compute = std::get_if<kivo_compiler::Phase::Compute>(&phase.kind);
    if (compute == nullptr) continue;
    for (const auto& command : compute->commands) producers.try_emplace(command.output.index, &command);
  }
  return producers;
}

/// Returns the name the page gives `region`: the profile's, but for a home
/// region the profile names by its tensor alone ("tensor 7 home": no call
/// on its own tile produces it), the call that produces the tensor on
/// another tile, when the program has one, with its kernel, before that:
/// "output of layer 3 norm, kernel norm_f16: tensor 7 home".
std::string_view page_name(const kivo_package::memory_profile::MemoryRegion& region,
                           const std::unordered_map<std::uint64_t, const kivo_compiler::KernelCommand*>& producers,
                           std::string& buffer) {
  if (!region.tensor || region.category != "home") return region.name;
  const auto producer = producers.find(*region.tensor);
  if (producer == producers.end()) return region.name;
  buffer = fmt::format("tensor {} home", *region.tensor);
  if (region.name != buffer) return region.name;
  buffer = fmt::format("{}, kernel {}: {}", kivo_runtime::allocation_command_name(*producer->second),
                       producer->second->specialization.operation, region.name);
  return buffer;
}

}  // namespace

kivo::Result<std::uint64_t> write_memory_map(const std::filesystem::path& path, const MemoryProfile& profile,
                                             const kivo_runtime::ExecutableGraph& graph,
                                             std::span<const kivo_records::TileInputs> tile_inputs, std::string_view title,
                                             std::string_view timeline_page) {
  // One column per field, each a run of variable-length numbers over every
  // region, tile after tile: addresses as differences within their tile.
  std::array<std::string, 7> columns;
  std::vector<std::string> name_texts;
  std::vector<std::string> category_texts;
  kivo_records::TextNumbering names(name_texts);
  kivo_records::TextNumbering categories(category_texts);
  for (const std::string_view category : {"home", "home_alias", "exchange_staging"}) categories.number(category);
  std::uint64_t phase_count = graph.schedule.phases.size();
  std::uint64_t regions = 0;
  // The largest number of some columns, from which the page picks how wide
  // an array to hold each in.
  std::uint64_t most_size = 0;
  std::uint64_t most_tensor = 0;
  std::uint64_t most_live = 0;
  std::string template_buffer;
  std::string name_buffer;
  const auto producers = first_producers(graph.schedule);
  for (const auto& tile : profile.tiles) {
    std::int64_t previous = 0;
    for (const auto& region : tile.regions) {
      append_varint(columns[0], zigzag(std::int64_t{region.address} - previous));
      previous = region.address;
      append_varint(columns[1], region.size);
      append_varint(columns[2], categories.number(region.category));
      const std::string_view name = page_name(region, producers, name_buffer);
      append_varint(columns[3], names.number(name_template(name, region.tensor, template_buffer)));
      append_varint(columns[4], region.tensor ? *region.tensor + 1 : 0);
      append_varint(columns[5], region.live_from);
      append_varint(columns[6], zigzag(static_cast<std::int64_t>(region.live_until - region.live_from)));
      if (phase_count == 0) phase_count = std::min(region.live_until, MOST_PHASES);
      most_size = std::max<std::uint64_t>(most_size, region.size);
      most_tensor = std::max(most_tensor, region.tensor ? *region.tensor + 1 : 0);
      most_live = std::max({most_live, std::min(region.live_from, SHOWN_PHASES), std::min(region.live_until, SHOWN_PHASES)});
      ++regions;
    }
  }

  fmt::memory_buffer data;
  const auto out = std::back_inserter(data);
  data.append(std::string_view(R"({"title":)"));
  kivo_io::append_json_string(data, title, true);
  if (!timeline_page.empty()) {
    data.append(std::string_view(R"(,"timelinePage":)"));
    kivo_io::append_json_string(data, timeline_page, true);
  }
  fmt::format_to(out, R"(,"phaseCount":{},"memoryBase":{},"memorySize":{},"most":{{"size":{},"tensor":{},"live":{}}})",
                 phase_count, profile.memory_base, profile.memory_size, most_size, most_tensor, most_live);
  // How the page reads its columns: the mark that stands for a region's
  // tensor in a name, the phase that stands for every later one, and the
  // names of the columns of a row of "tiles".
  data.append(std::string_view(R"(,"format":{"tensorMark":)"));
  kivo_io::append_json_string(data, std::string_view(&TENSOR_MARK, 1), true);
  fmt::format_to(out, R"(,"mostShownPhase":{},"columns":{{"tiles":[)", SHOWN_PHASES);
  for (std::size_t k = 0; k < TILE_COLUMNS.size(); ++k) {
    if (k > 0) data.push_back(',');
    kivo_io::append_json_string(data, TILE_COLUMNS[k], true);
  }
  data.append(std::string_view("]}}"));
  data.append(std::string_view(R"(,"tiles":[)"));
  for (std::size_t index = 0; index < profile.tiles.size(); ++index) {
    const auto& tile = profile.tiles[index];
    const std::uint32_t runtime_end =
        tile.logical_tile < tile_inputs.size() ? tile_inputs[tile.logical_tile].runtime_end : 0;
    fmt::format_to(out, "{}[{},{},{},{}]", index == 0 ? "" : ",", tile.logical_tile, tile.physical_tile,
                   tile.regions.size(), runtime_end);
  }
  data.append(std::string_view(R"(],"categories":[)"));
  for (std::size_t i = 0; i < category_texts.size(); ++i) {
    if (i > 0) data.push_back(',');
    kivo_io::append_json_string(data, category_texts[i], true);
  }
  data.append(std::string_view(R"(],"names":[)"));
  for (std::size_t i = 0; i < name_texts.size(); ++i) {
    if (i > 0) data.push_back(',');
    kivo_io::append_json_string(data, name_texts[i], true);
  }
  data.append(std::string_view("],"));
  std::string blob;
  std::size_t blob_size = 0;
  for (const auto& column : columns) blob_size += column.size();
  blob.reserve(blob_size);
  for (auto& column : columns) {
    blob += column;
    std::string().swap(column);
  }
  append_part_sizes(data, {{"columns", blob}});
  data.push_back('}');

  // The frame holds the title twice, then the data, the script and the pieces.
  KIVO_TRY_VOID(write_page(path, detail::MEMORY_MAP_FRAME, title,
                           {{"DATA", std::string_view(data.data(), data.size())},
                            {"SCRIPT", {}, {}, detail::MEMORY_MAP_SCRIPT},
                            {"PIECES", {}, [&blob](kivo_io::AtomicFile& file) {
                               return write_pieces(file, {{"columns", blob}});
                             }}}));
  return regions;
}

}  // namespace kivo_report

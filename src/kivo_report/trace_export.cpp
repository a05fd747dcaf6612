#include "kivo_report/trace_export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_io/buffered_file.hpp"
#include "kivo_io/files.hpp"
#include "kivo_io/json_text.hpp"
#include "kivo_analysis/card_clock.hpp"

namespace kivo_report {
namespace {

using kivo_records::ReportColumns;
using kivo_records::TileColumns;

// Exact products of cycles and 10^12 need more than 64 bits.
__extension__ using Wide = unsigned __int128;

// Timestamps are counted in steps of 2^-20 microseconds (just under a
// picosecond, finer than a cycle of any clock below 1 THz): such numbers are
// exact in a double (up to 2^33 microseconds, over two hours, from the card's
// origin), so a viewer that adds a duration to its start gets the next
// event's start exactly, and events that touch never overlap.
constexpr unsigned TIME_FRACTION_BITS = 20;
constexpr double STEP_MICROSECONDS = 0x1p-20;
static_assert(STEP_MICROSECONDS * (1U << TIME_FRACTION_BITS) == 1.0);

// The time steps from the card's origin to `cycles` at `clock_hz`.
Wide time_steps(std::uint64_t cycles, std::uint64_t clock_hz) {
  return (static_cast<Wide>(cycles) * 1'000'000U << TIME_FRACTION_BITS) / clock_hz;
}

// The text of a trace on its way into the file (kivo_io::BufferedFile).
// Room is made once per event for the most the event can take, so that its
// pieces are copied in without a check each.
class TraceText {
 public:
  explicit TraceText(kivo_io::AtomicFile& file) : out_(file) {}

  /// Makes room for `bytes` more.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The pieces below need room made for them first.
  void append(std::string_view text) { out_.put(text); }
  void push_back(char c) { out_.put(c); }

  void append_number(std::uint64_t value) {
    char* const at = out_.cursor();
    out_.advance_to(std::to_chars(at, at + 20, value).ptr);
  }

  /// Appends `text` as a JSON string: at most 6 bytes for each byte of the
  /// text, and its quotes.
  void append_string(std::string_view text) { kivo_io::append_json_string(*this, text); }
  /// The most that append_string of `text` takes.
  static constexpr std::size_t most_for_string(std::string_view text) { return 6 * text.size() + 2; }

  // Appends `steps` as microseconds, in the shortest decimal form that reads
  // back as the same double, laid out as fmt's general format lays it out:
  // plain decimals from 1e-4 up to below 1e16 (no ".0" on whole numbers),
  // exponents of at least two digits outside. At most 24 bytes.
  void append_microseconds(Wide steps) {
    // Exact: a power of two only moves the exponent.
    const double microseconds = static_cast<double>(steps) * STEP_MICROSECONDS;
    // The shortest digits of a double at or above 1e-4 have an exponent of at
    // least -4, and below 1e16 one of at most 15: rounding keeps the order.
    const auto format = microseconds == 0.0 || (microseconds >= 1e-4 && microseconds < 1e16)
                            ? std::chars_format::fixed
                            : std::chars_format::scientific;
    char* const at = out_.cursor();
    out_.advance_to(std::to_chars(at, at + 24, microseconds, format).ptr);
  }

  /// Hands the text gathered so far to the file once there is enough of it;
  /// fails as the file's first failed write did.
  kivo::Result<void> flush_when_full() { return out_.flush_when_full(); }
  /// Hands all the text to the file and waits until it has taken it.
  kivo::Result<void> finish() { return out_.finish(); }

 private:
  kivo_io::BufferedFile out_;
};

// Texts as JSON strings, quotes and escapes included, one after another.
class JsonStrings {
 public:
  explicit JsonStrings(const std::vector<std::string>& texts) {
    ends_.reserve(texts.size());
    for (const auto& text : texts) {
      kivo_io::append_json_string(bytes_, text);
      ends_.push_back(bytes_.size());
    }
  }

  [[nodiscard]] std::string_view operator[](std::uint32_t number) const {
    const std::size_t begin = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(bytes_).substr(begin, ends_[number] - begin);
  }
  [[nodiscard]] std::size_t size(std::uint32_t number) const { return (*this)[number].size(); }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// The keys of the step's own fields in every event's args, after its metadata.
constexpr std::array<std::string_view, 3> FIELD_KEYS = {"phase", "epoch", "kernel"};

// The key of every metadata entry of a report in an event's args, as a JSON
// string. A JSON object must not repeat a key, but a step's metadata may
// name one of the step's own fields or the same name twice: each entry keeps
// its name unless a field or an earlier entry of its list has taken it, and
// is otherwise kept as "name (2)", "name (3)" and on, the first of them that
// is free.
class MetadataKeys {
 public:
  MetadataKeys(const kivo_records::AnnotationLists& lists, const std::vector<std::string>& texts) {
    keys_.reserve(lists.entries.size());
    std::set<std::string_view> taken;
    // The keys made with a number, which `taken` points into while their list is made.
    std::deque<std::string> numbered;
    for (std::size_t list = 0; list < lists.size(); ++list) {
      taken.clear();
      numbered.clear();
      taken.insert(FIELD_KEYS.begin(), FIELD_KEYS.end());
      for (const auto& entry : lists[list]) {
        const std::string& name = texts[entry.name];
        std::string_view key = name;
        for (std::size_t number = 2; taken.count(key) != 0; ++number) {
          numbered.push_back(fmt::format("{} ({})", name, number));
          key = numbered.back();
        }
        taken.insert(key);
        keys_.emplace_back();
        kivo_io::append_json_string(keys_.back(), key);
      }
    }
  }

  /// The keys of list `list`'s entries, in their order.
  [[nodiscard]] std::span<const std::string> of(const kivo_records::AnnotationLists& lists, std::size_t list) const {
    const std::size_t begin = list == 0 ? 0 : lists.ends[list - 1];
    return std::span(keys_).subspan(begin, lists.ends[list] - begin);
  }

 private:
  std::vector<std::string> keys_;
};

// The name of a tile's track: its physical number, and its logical one where
// the card has the tile.
std::string track_name(std::uint32_t physical, const std::vector<std::int32_t>& logical_of) {
  if (physical < logical_of.size() && logical_of[physical] >= 0) {
    return fmt::format("tile {} (logical {})", physical, logical_of[physical]);
  }
  return fmt::format("tile {}", physical);
}

}  // namespace

bool selects_tile(const TraceSelection& selection, std::uint32_t physical) {
  if (!selection.tiles) return true;
  return std::any_of(selection.tiles->begin(), selection.tiles->end(),
                     [physical](const TileSpan& span) { return span.first <= physical && physical <= span.last; });
}

bool selects_phase(const TraceSelection& selection, std::uint32_t phase) {
  return !selection.phases || (selection.phases->first <= phase && phase < selection.phases->second);
}

std::string tile_list(std::vector<std::uint32_t> physical) {
  std::sort(physical.begin(), physical.end());
  physical.erase(std::unique(physical.begin(), physical.end()), physical.end());
  std::string list;
  for (std::size_t i = 0; i < physical.size();) {
    std::size_t j = i;
    while (j + 1 < physical.size() && physical[j + 1] == physical[j] + 1) ++j;
    if (!list.empty()) list += ',';
    list += j == i ? fmt::format("{}", physical[i]) : fmt::format("{}-{}", physical[i], physical[j]);
    i = j + 1;
  }
  return list;
}

std::uint64_t count_trace_events(const ReportColumns& report, const TraceSelection& selection) {
  std::uint64_t events = 0;
  for (const TileColumns& tile : report.tiles) {
    if (!selects_tile(selection, tile.physical_tile)) continue;
    if (!selection.phases) {
      events += tile.samples.step.size();
      continue;
    }
    for (const std::uint32_t step : tile.samples.step) {
      events += selects_phase(selection, report.steps[step].phase) ? 1U : 0U;
    }
  }
  return events;
}

std::optional<std::string> fitting_tile_list(const ReportColumns& report) {
  std::vector<std::uint32_t> physical;
  std::uint64_t events = 0;
  for (const TileColumns& tile : report.tiles) {
    const std::size_t samples = tile.samples.step.size();
    if (physical.size() >= TRACE_TRACK_LIMIT || events + samples > TRACE_EVENT_LIMIT) break;
    events += samples;
    physical.push_back(tile.physical_tile);
  }
  if (physical.empty()) return std::nullopt;
  return tile_list(std::move(physical));
}

kivo::Result<std::uint64_t> write_trace(const std::filesystem::path& path, const ReportColumns& report,
                                        const TraceSelection& selection) {
  if (report.clock_hz == 0) return kivo::fail("clock_hz is 0: the report cannot be turned into time");

  const std::uint32_t origin = kivo_analysis::card_origin(report);

  const std::vector<std::int32_t> logical_of = kivo_exchange::Topology::k770().physical_to_logical();

  KIVO_TRY(auto file, kivo_io::AtomicFile::create(path));
  TraceText out(file);
  // The text around the events: far below the room the buffer starts with.
  out.append(R"({"displayTimeUnit":"ns","otherData":{"clock_hz":)");
  out.append_number(report.clock_hz);
  out.append(R"(},"traceEvents":[)" "\n");
  out.append(R"({"ph":"M","pid":0,"name":"process_name","args":{"name":"k770 card"}})");
  out.append(",\n" R"({"ph":"M","pid":0,"name":"process_sort_index","args":{"sort_index":0}})");

  // Every text of the report as a JSON string, escaped once: a card has
  // millions of events but only thousands of distinct texts.
  const JsonStrings strings(report.texts);
  const MetadataKeys metadata_keys(report.annotations, report.texts);
  const std::array<std::string, 4> kinds = [] {
    std::array<std::string, 4> names;
    for (std::size_t k = 0; k < names.size(); ++k) {
      kivo_io::append_json_string(names[k], kivo_package::profile_step_kind_name(
                                                static_cast<kivo_package::ProfileStepKind>(k)));
    }
    return names;
  }();
  std::size_t kind_most = 0;
  for (const auto& kind : kinds) kind_most = std::max(kind_most, kind.size());

  // Fixed text, numbers and quotes of one event, without its strings.
  constexpr std::size_t EVENT_FRAME = 256;
  std::uint64_t events = 0;
  for (const TileColumns& tile : report.tiles) {
    if (!selects_tile(selection, tile.physical_tile)) continue;
    const std::uint32_t tid = tile.physical_tile;
    const auto tid_number = fmt::format_int(tid);
    const std::string_view tid_text(tid_number.data(), tid_number.size());
    const std::string name = track_name(tid, logical_of);
    out.reserve(EVENT_FRAME + TraceText::most_for_string(name));
    out.append(",\n{\"ph\":\"M\",\"pid\":0,\"tid\":");
    out.append(tid_text);
    out.append(",\"name\":\"thread_name\",\"args\":{\"name\":");
    out.append_string(name);
    out.append("}},\n{\"ph\":\"M\",\"pid\":0,\"tid\":");
    out.append(tid_text);
    out.append(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":");
    out.append(tid_text);
    out.append("}}");

    const auto starts = kivo_analysis::card_starts(tile.samples, origin);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const kivo_records::StepRow& step = report.steps[tile.samples.step[i]];
      if (!selects_phase(selection, step.phase)) continue;
      const std::uint64_t start = starts[i];
      const std::uint64_t duration = kivo_analysis::sample_cycles(tile.samples, i);
      const auto start_steps = time_steps(start, report.clock_hz);
      // The end is converted on its own, so that an event ending where the
      // next begins gives the very same timestamp.
      const auto end_steps = time_steps(start + duration, report.clock_hz);
      const auto metadata = report.annotations[step.metadata];
      const auto keys = metadata_keys.of(report.annotations, step.metadata);
      std::size_t most = EVENT_FRAME + strings.size(step.operation) + strings.size(step.kernel) + kind_most;
      for (std::size_t m = 0; m < metadata.size(); ++m) most += keys[m].size() + strings.size(metadata[m].value) + 2;
      out.reserve(most);
      out.append(",\n{\"ph\":\"X\",\"pid\":0,\"tid\":");
      out.append(tid_text);
      out.append(",\"name\":");
      out.append(strings[step.operation]);
      out.append(",\"cat\":");
      out.append(kinds[static_cast<std::size_t>(step.kind)]);
      out.append(",\"ts\":");
      out.append_microseconds(start_steps);
      out.append(",\"dur\":");
      out.append_microseconds(end_steps - start_steps);
      out.append(",\"args\":{");
      for (std::size_t m = 0; m < metadata.size(); ++m) {
        out.append(keys[m]);
        out.push_back(':');
        out.append(strings[metadata[m].value]);
        out.push_back(',');
      }
      out.append("\"phase\":");
      out.append_number(step.phase);
      out.append(",\"epoch\":");
      out.append_number(step.epoch);
      out.append(",\"kernel\":");
      out.append(strings[step.kernel]);
      out.append("}}");
      ++events;
      KIVO_TRY_VOID(out.flush_when_full());
    }
  }
  out.reserve(8);
  out.append("\n]}\n");
  KIVO_TRY_VOID(out.finish());
  KIVO_TRY_VOID(file.commit());
  return events;
}

}  // namespace kivo_report

// Reading a whole-card program file on several threads. A binary program
// document is one map whose bulk lies in two arrays with an element per tile
// (the lowered programs and the tile inputs) and in the graph. A quick walk
// over the item heads finds where each of those parts lies; the parts are
// then parsed and built into records on the host's pool of threads, each from
// its own bytes, and put together in place.
//
// This path only takes documents as the writer makes them. Whenever it meets
// anything else (JSON, an unexpected member, a tag, an indefinite length,
// nesting near the limit, a part that does not parse or read) it gives up and
// reads the file the ordinary way, whose messages name the place of the fault
// exactly. Its results are therefore those of read_file<Program>.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_io/files.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_store/detail/compact_document.hpp"
#include "kivo_store/detail/descriptions.hpp"
#include "kivo_store/detail/reader.hpp"
#include "kivo_store/detail/tape.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

namespace {

// The head of one binary item: its major type, additional information and
// argument, and where the item's content starts.
struct Head {
  unsigned major = 0;
  unsigned info = 0;
  std::uint64_t argument = 0;
  std::size_t content = 0;
};

// Reads the head at `at`; nothing when the bytes end first or the head has
// no definite argument.
std::optional<Head> read_head(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return std::nullopt;
  const unsigned initial = static_cast<unsigned char>(bytes[at]);
  Head head{initial >> 5U, initial & 0x1FU, 0, at + 1};
  if (head.info < 24) {
    head.argument = head.info;
    return head;
  }
  if (head.info > 27) return std::nullopt;
  const std::size_t width = std::size_t{1} << (head.info - 24);
  if (bytes.size() - head.content < width) return std::nullopt;
  for (std::size_t i = 0; i < width; ++i) {
    head.argument = head.argument << 8U | static_cast<unsigned char>(bytes[head.content + i]);
  }
  head.content += width;
  return head;
}

// Returns where the item at `at` ends, walking its heads without decoding
// it; nothing for a tag, a byte string, an indefinite length, a count the
// remaining bytes cannot hold, or nesting deeper than `depth` containers.
std::optional<std::size_t> skip_item(std::string_view bytes, std::size_t at, std::size_t depth) {
  std::vector<std::uint64_t> left{1};
  while (!left.empty()) {
    if (left.back() == 0) {
      left.pop_back();
      continue;
    }
    --left.back();
    const auto head = read_head(bytes, at);
    if (!head) return std::nullopt;
    at = head->content;
    const std::uint64_t remaining = bytes.size() - at;
    switch (head->major) {
      case 0:
      case 1:
        break;
      case 3:
        if (head->argument > remaining) return std::nullopt;
        at += static_cast<std::size_t>(head->argument);
        break;
      case 4:
      case 5: {
        // Every item takes at least a byte, so a longer count is malformed.
        const std::uint64_t items = head->major == 5 ? 2 * std::min(head->argument, remaining + 1) : head->argument;
        if (items > remaining) return std::nullopt;
        if (left.size() >= depth) return std::nullopt;
        left.push_back(items);
        break;
      }
      case 7:
        if (head->info == 31) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return at;
}

// Nesting this far below the limit is left to the ordinary reader, which
// counts it exactly: a part's containers sit below the document's map and,
// for an element, its array.
constexpr std::size_t PART_DEPTH = detail::MAX_DEPTH - 4;

// The most tile programs a program file read in parts may hold.
constexpr std::uint64_t MAX_TILES = std::uint64_t{1} << 16U;

// Walks a program document in the writer's member order, giving the bytes of
// each part in turn: the rows, the graph, then the elements of the tile
// programs' and the tile inputs' arrays. Each step gives nothing when the
// document is not a program document exactly as the writer makes it.
class ProgramScan {
 public:
  explicit ProgramScan(std::string_view bytes) : bytes_(bytes) {}

  // Reads the head up to the rows, which it returns; nothing on a mismatch.
  std::optional<std::string_view> rows() {
    const auto root = read_head(bytes_, 0);
    if (!root || root->major != 5 || root->argument != 6) return std::nullopt;
    at_ = root->content;
    if (!key("format")) return std::nullopt;
    const auto format = read_head(bytes_, at_);
    const std::string_view expected = detail::Document<kivo_records::Program>::format;
    if (!format || format->major != 3 || format->argument != expected.size() ||
        bytes_.substr(format->content, expected.size()) != expected) {
      return std::nullopt;
    }
    at_ = format->content + expected.size();
    if (!key("version")) return std::nullopt;
    const auto version = read_head(bytes_, at_);
    if (!version || version->major != 0 || version->argument != detail::DOCUMENT_VERSION) return std::nullopt;
    at_ = version->content;
    if (!key("rows")) return std::nullopt;
    return item();
  }

  std::optional<std::string_view> graph() {
    if (!key("graph")) return std::nullopt;
    return item();
  }

  // Opens the array of member `name`; its element count, or nothing.
  std::optional<std::uint64_t> array(std::string_view name) {
    if (!key(name)) return std::nullopt;
    const auto head = read_head(bytes_, at_);
    if (!head || head->major != 4 || head->argument > bytes_.size() - head->content) return std::nullopt;
    at_ = head->content;
    return head->argument;
  }

  // The next item: an element of the open array.
  std::optional<std::string_view> item() {
    const auto end = skip_item(bytes_, at_, PART_DEPTH);
    if (!end) return std::nullopt;
    const std::string_view part = bytes_.substr(at_, *end - at_);
    at_ = *end;
    return part;
  }

  [[nodiscard]] bool at_end() const { return at_ == bytes_.size(); }

 private:
  bool key(std::string_view name) {
    const auto head = read_head(bytes_, at_);
    if (!head || head->major != 3 || head->argument != name.size() ||
        bytes_.substr(head->content, name.size()) != name) {
      return false;
    }
    at_ = head->content + name.size();
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Parses `bytes`, one binary item, and reads it into `out`; false on any fault.
template <class T>
bool read_part(std::string_view bytes, const std::vector<kivo_compiler::ExchangeRow>* rows, T& out) {
  detail::Tape tape;
  if (!detail::parse_tape(bytes, false, "", tape)) return false;
  detail::Reader reader(tape, "");
  reader.rows = rows;
  return reader.read(0, tape.at(0), out);
}

// Reads the program in `bytes` on `threads` threads; nothing when any part
// fails, so that the caller can read it the ordinary way. The walk over the
// heads finds every part first; the pool then parses and builds them.
std::optional<kivo_records::Program> read_in_parts(std::string_view bytes, unsigned threads) {
  ProgramScan scan(bytes);
  const auto row_bytes = scan.rows();
  if (!row_bytes) return std::nullopt;
  std::vector<std::vector<std::uint32_t>> row_words;
  if (!read_part(*row_bytes, nullptr, row_words)) return std::nullopt;
  std::vector<kivo_compiler::ExchangeRow> rows;
  rows.reserve(row_words.size());
  for (auto& words : row_words) rows.push_back(kivo_compiler::make_row(std::move(words)));
  row_words = {};

  const auto graph_bytes = scan.graph();
  if (!graph_bytes) return std::nullopt;
  const auto tiles = scan.array("tile_programs");
  // A program has a tile program per tile of its schedule, and tiles are
  // numbered in 16 bits; a larger count is left to the ordinary reader
  // rather than making room for it here.
  if (!tiles || *tiles > MAX_TILES) return std::nullopt;
  const auto tile_count = static_cast<std::size_t>(*tiles);

  // Part 0 is the graph, parts 1 .. tiles the lowered programs, the rest the
  // tile inputs.
  std::vector<std::string_view> parts{*graph_bytes};
  parts.reserve(1 + 2 * tile_count);
  const auto elements = [&] {
    for (std::size_t tile = 0; tile < tile_count; ++tile) {
      const auto found = scan.item();
      if (!found) return false;
      parts.push_back(*found);
    }
    return true;
  };
  if (!elements() || scan.array("tile_inputs") != tiles || !elements() || !scan.at_end()) return std::nullopt;

  kivo_records::Program program;
  program.tile_programs.resize(tile_count);
  program.tile_inputs.resize(tile_count);
  // Once a part fails the rest are passed over: the ordinary reader names the fault.
  std::atomic<bool> failed{false};
  const auto read_one = [&](std::size_t part) -> kivo::Result<void> {
    bool read = false;
    if (!failed.load(std::memory_order_relaxed)) {
      if (part == 0) {
        read = read_part(parts[0], &rows, program.graph);
      } else if (part <= tile_count) {
        read = read_part(parts[part], &rows, program.tile_programs[part - 1]);
      } else {
        read = read_part(parts[part], &rows, program.tile_inputs[part - 1 - tile_count]);
      }
    }
    if (read) return {};
    failed = true;
    return kivo::fail("part {} does not read", part);
  };
  const auto results = kivo_io::run_per_tile<void>(parts.size(), kivo_io::RunOptions{threads, {}}, read_one);
  if (failed || !std::all_of(results.begin(), results.end(), [](const auto& result) { return result.has_value(); })) {
    return std::nullopt;
  }
  return program;
}

}  // namespace

kivo::Result<kivo_records::Program> read_program_file(const std::filesystem::path& path, const ReadOptions& options) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  if (detail::is_compact_document(file.bytes())) {
    return detail::read_compact_program(file.bytes(), path.string(), options);
  }
  try {
    // A JSON file, or anything else but a program map, fails the walk's
    // first step and goes to the ordinary reader.
    if (auto program = read_in_parts(file.bytes(), options.threads)) return *std::move(program);
  } catch (const std::exception&) {
    // Out of memory or the like: left to the ordinary reader, which reports
    // what it meets.
  }
  return decode<kivo_records::Program>(file.bytes(), path.string(), options.limits);
}

}  // namespace kivo_store

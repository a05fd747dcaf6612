/*
 * Turns columns, one word or number per instance, into template values that shared code can use
 * for every instance. A uniform column becomes a constant or an entry of the shared table; a
 * varying one reuses an equal record slot, or an existing slot plus an offset, before a new slot
 * is added to every row. The lookup maps and the stored rows and shared words must grow together,
 * since the maps hold slots and indexes into them.
 */
#include "kivo_runtime/static_codegen/template_records.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <utility>

#include "kivo/checked.hpp"

namespace kivo_runtime::static_codegen {
namespace {

// Values below this become immediate constants when uniform; larger ones do
// not fit the immediate form and go to the shared table.
constexpr std::uint32_t CONSTANT_LIMIT = 0x100000;

// Mixes `value` into `seed` (a 64-bit finaliser, so neighbouring small
// numbers spread over the whole hash).
std::size_t hash_combine(std::size_t seed, std::size_t value) noexcept {
  // Without the added constant, seed 0 and value 0 would make `x` zero, and every step below maps
  // zero to zero.
  std::uint64_t x = static_cast<std::uint64_t>(seed) ^ (static_cast<std::uint64_t>(value) + 0x9E3779B97F4A7C15ULL);
  x ^= x >> 30U;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27U;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31U;
  return static_cast<std::size_t>(x);
}

// One step of hashing a sequence: cheap enough to run per element (one
// multiply on the dependency chain); `finish` spreads the result once at the end.
std::uint64_t hash_step(std::uint64_t seed, std::uint64_t value) noexcept {
  // A multiplication carries bits only upwards, so the rotation brings high bits back down for the
  // next multiplication to spread.
  return (std::rotl(seed, 25) ^ value) * 0x9E3779B97F4A7C15ULL;
}

std::size_t finish(std::uint64_t seed) noexcept { return hash_combine(0, static_cast<std::size_t>(seed)); }

// Looks for two neighbours that differ. An empty column counts as uniform, so callers must reject
// it before they read its first element.
template <class T>
bool is_uniform(const std::vector<T>& column) {
  return std::adjacent_find(column.begin(), column.end(), std::not_equal_to<>()) == column.end();
}

kivo::Unexpected<kivo::Error> empty_column() {
  return kivo::fail("internal error: entered unreachable code: template value column is empty");
}

}  // namespace

std::size_t RecordColumnHash::operator()(const std::vector<StaticTemplateRecordWord>& column) const noexcept {
  // A `Value` word enters as its number, a `Symbol` as its text's hash with
  // the top bit set, so the two kinds stay apart.
  std::uint64_t seed = column.size();
  // The seed starts as the length because a step from seed 0 with value 0 gives 0 again; columns
  // of one and two zeros would otherwise hash alike.
  for (const auto& word : column) {
    if (const auto* value = std::get_if<StaticTemplateRecordWord::Value>(&word.kind)) {
      seed = hash_step(seed, value->value);
    } else {
      const std::string& name = std::get<StaticTemplateRecordWord::Symbol>(word.kind).name;
      seed = hash_step(seed, std::hash<std::string>{}(name) | (std::uint64_t{1} << 63U));
    }
  }
  return finish(seed);
}

std::size_t AffineKeyHash::operator()(const std::vector<std::int64_t>& key) const noexcept {
  std::uint64_t seed = key.size();
  // The conversion wraps negative differences modulo 2^64, so distinct entries stay distinct.
  for (const std::int64_t entry : key) seed = hash_step(seed, static_cast<std::uint64_t>(entry));
  return finish(seed);
}

TemplateRecords::TemplateRecords(std::size_t instances) : rows(instances) {}

// Appends one word to each instance's row and returns the common slot. The slot is the length of
// the first row, which is right for all instances only while the rows are equally long, so a
// column must hold one word per instance.
kivo::Result<std::uint16_t> TemplateRecords::push_column(std::vector<StaticTemplateRecordWord> column) {
  const std::size_t next = rows.empty() ? 0 : rows.front().size();
  // Narrowing comes before the first append, so a slot above 65535 fails with the rows unchanged.
  KIVO_TRY(const std::uint16_t slot, kivo::narrow<std::uint16_t>(next));
  const std::size_t count = std::min(rows.size(), column.size());
  for (std::size_t instance = 0; instance < count; ++instance) {
    rows[instance].push_back(std::move(column[instance]));
  }
  return slot;
}

// Stores each distinct word once and returns its index in the shared table. The index is the table
// size before the append, and it is narrowed first so that a failure leaves both the table and the
// map as they were.
kivo::Result<TemplateValue> TemplateRecords::intern_shared(StaticTemplateRecordWord word) {
  if (const auto found = shared_values.find(word); found != shared_values.end()) {
    return TemplateValue{TemplateValue::Shared{found->second}};
  }
  KIVO_TRY(const std::uint16_t index, kivo::narrow<std::uint16_t>(shared.size()));
  shared.push_back(word);
  // The word is moved only now, after `shared` has taken its copy; the other order would store a
  // moved-from word.
  shared_values.emplace(std::move(word), index);
  return TemplateValue{TemplateValue::Shared{index}};
}

// Uniform columns go to the shared table even when they hold a small number; only `values`
// produces constants. A column added here is entered in `columns` alone, so `values` can reuse it
// when equal but not at an offset.
kivo::Result<TemplateValue> TemplateRecords::words(std::vector<StaticTemplateRecordWord> column) {
  if (column.empty()) return empty_column();
  if (is_uniform(column)) return intern_shared(std::move(column.front()));
  if (const auto found = columns.find(column); found != columns.end()) {
    return TemplateValue{TemplateValue::Record{found->second}};
  }
  // Passes a copy, because push_column moves the words out and the column is still needed as the
  // map key.
  KIVO_TRY(const std::uint16_t slot, push_column(column));
  columns.emplace(std::move(column), slot);
  return TemplateValue{TemplateValue::Record{slot}};
}

// Tries the forms in a fixed order: constant, shared word, equal column, offset from a known
// column, new column. A later form is reached only when the earlier ones do not apply.
kivo::Result<TemplateValue> TemplateRecords::values(std::vector<std::uint32_t> values) {
  if (values.empty()) return empty_column();
  const std::uint32_t first = values.front();
  if (is_uniform(values)) {
    // 0xFFFFF is the largest constant; a uniform 0x100000 already goes to the shared table.
    if (first < CONSTANT_LIMIT) return TemplateValue{TemplateValue::Constant{first}};
    return intern_shared(StaticTemplateRecordWord{StaticTemplateRecordWord::Value{first}});
  }

  // Filling copies of one `Value` word and setting them in place (rather than
  // moving temporaries in) keeps g++ 12 from a false uninitialised warning.
  std::vector<StaticTemplateRecordWord> column(values.size(),
                                               StaticTemplateRecordWord{StaticTemplateRecordWord::Value{}});
  for (std::size_t instance = 0; instance < values.size(); ++instance) {
    std::get<StaticTemplateRecordWord::Value>(column[instance].kind).value = values[instance];
  }
  // Comes before the offset search, so a repeated column gets its slot directly, with no addition.
  if (const auto found = columns.find(column); found != columns.end()) {
    return TemplateValue{TemplateValue::Record{found->second}};
  }

  std::vector<std::int64_t> affine_key;
  affine_key.reserve(values.size());
  // The key holds the differences from the first value, so {100, 108, 116} and {300, 308, 316}
  // both give {0, 8, 16}. Widening to 64 bits before subtracting keeps negative differences
  // intact.
  for (const std::uint32_t value : values) {
    affine_key.push_back(static_cast<std::int64_t>(value) - static_cast<std::int64_t>(first));
  }
  if (const auto found = affine_columns.find(affine_key); found != affine_columns.end()) {
    // An offset costs add-immediate steps in the shared code once; a new
    // column costs one record word per instance. Reuse only when cheaper.
    const std::int64_t offset = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(found->second.first);
    // If {100, 108, 116} is stored and {300, 308, 316} is asked for, the offset is 200, and the
    // slot is reused when adding 200 takes fewer steps than there are instances. An offset outside
    // the signed 32-bit range falls through to a new column.
    if (const auto narrow_offset = kivo::try_narrow<std::int32_t>(offset);
        narrow_offset && add_immediate_steps(*narrow_offset) < rows.size()) {
      return TemplateValue{TemplateValue::RecordOffset{found->second.slot, *narrow_offset}};
    }
  }

  KIVO_TRY(const std::uint16_t slot, push_column(column));
  columns.emplace(std::move(column), slot);
  // The key can already be present when its offset was too costly to use. Assigning makes the
  // newest column the base for later offsets, where a plain emplace would keep the old one.
  affine_columns.insert_or_assign(std::move(affine_key), AffineColumn{slot, first});
  return TemplateValue{TemplateValue::Record{slot}};
}

std::ostream& operator<<(std::ostream& out, const TemplateValue& value) {
  return out << fmt::format("{}", value);
}

std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word) {
  return out << fmt::format("{}", word);
}

}  // namespace kivo_runtime::static_codegen

std::size_t std::hash<kivo_runtime::static_codegen::StaticTemplateRecordWord>::operator()(
    const kivo_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept {
  using Word = kivo_runtime::static_codegen::StaticTemplateRecordWord;
  std::size_t payload = 0;
  if (const auto* value = std::get_if<Word::Value>(&word.kind)) {
    payload = std::hash<std::uint32_t>{}(value->value);
  } else {
    payload = std::hash<std::string>{}(std::get<Word::Symbol>(word.kind).name);
  }
  // Mixing in the variant index separates a number from a symbol whose payload hash happens to be
  // equal.
  return kivo_runtime::static_codegen::hash_combine(word.kind.index(), payload);
}

fmt::format_context::iterator fmt::formatter<kivo_runtime::static_codegen::TemplateValue>::format(
    const kivo_runtime::static_codegen::TemplateValue& value, fmt::format_context& ctx) const {
  using Value = kivo_runtime::static_codegen::TemplateValue;
  const std::string text = std::visit(
      [](const auto& variant) -> std::string {
        using Variant = std::decay_t<decltype(variant)>;
        // The final `else` handles whatever the earlier branches leave, now only `Shared`, so a
        // new variant needs its own branch ahead of it.
        if constexpr (std::is_same_v<Variant, Value::Constant>) {
          return fmt::format("Constant({})", variant.value);
        } else if constexpr (std::is_same_v<Variant, Value::Record>) {
          return fmt::format("Record({})", variant.slot);
        } else if constexpr (std::is_same_v<Variant, Value::RecordOffset>) {
          return fmt::format("RecordOffset {{ slot: {}, offset: {} }}", variant.slot, variant.offset);
        } else {
          return fmt::format("Shared({})", variant.index);
        }
      },
      value.kind);
  return fmt::formatter<std::string_view>::format(text, ctx);
}

fmt::format_context::iterator fmt::formatter<kivo_runtime::static_codegen::StaticTemplateRecordWord>::format(
    const kivo_runtime::static_codegen::StaticTemplateRecordWord& word, fmt::format_context& ctx) const {
  using Word = kivo_runtime::static_codegen::StaticTemplateRecordWord;
  std::string text;
  if (const auto* value = std::get_if<Word::Value>(&word.kind)) {
    text = fmt::format("Value({})", value->value);
  } else {
    // The symbol name is quoted and escaped, so an empty name or one with spaces stays readable.
    text = fmt::format("Symbol({:?})", std::get<Word::Symbol>(word.kind).name);
  }
  return fmt::formatter<std::string_view>::format(text, ctx);
}

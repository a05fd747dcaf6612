// The tape's storage and the JSON side of parsing: the
// SAX handler that hands nlohmann-json's events to the tape builder.
#include "kivo_store/detail/tape.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include <nlohmann/json.hpp>

#include "kivo_store/detail/binary_decoder.hpp"
#include "kivo_store/detail/tape_builder.hpp"

namespace kivo_store::detail {

void Tape::add_chunk() {
  if (chunks_.empty()) {
    // Every value takes at least a byte of the document.
    capacity_ = std::min<std::uint64_t>(CHUNK_TOKENS, std::uint64_t{expected_} + 1);
    chunks_.push_back(std::make_unique_for_overwrite<Token[]>(capacity_));
  } else if (capacity_ < CHUNK_TOKENS) {
    auto whole = std::make_unique_for_overwrite<Token[]>(CHUNK_TOKENS);
    std::memcpy(whole.get(), chunks_[0].get(), size_ * sizeof(Token));
    chunks_[0] = std::move(whole);
    capacity_ = CHUNK_TOKENS;
  } else {
    chunks_.push_back(std::make_unique_for_overwrite<Token[]>(CHUNK_TOKENS));
    capacity_ += CHUNK_TOKENS;
  }
}

std::uint64_t Tape::store_text(std::string_view text) {
  // An empty text needs no place (before any text there is no chunk to
  // point into); text() gives it without looking.
  if (text.empty()) return 0;
  if (text.size() > ARENA_CHUNK / 4) {
    // A long text gets a chunk of its own; short texts keep filling the open one.
    auto own = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(own.get(), text.data(), text.size());
    arena_.push_back(std::move(own));
    return std::uint64_t{arena_.size() - 1} << 32U;
  }
  if (arena_capacity_ - arena_used_ < text.size()) {
    // The first chunk need hold no more than the document's text.
    arena_capacity_ = arena_.empty() ? std::clamp(expected_, text.size(), ARENA_CHUNK) : ARENA_CHUNK;
    arena_.push_back(std::make_unique_for_overwrite<char[]>(arena_capacity_));
    open_chunk_ = arena_.size() - 1;
    arena_used_ = 0;
  }
  const std::uint64_t position = (std::uint64_t{open_chunk_} << 32U) | arena_used_;
  std::memcpy(arena_[open_chunk_].get() + arena_used_, text.data(), text.size());
  arena_used_ += text.size();
  return position;
}

namespace {

constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15U;

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
  hash = (hash ^ word) * MULTIPLIER;
  return hash ^ (hash >> 29U);
}

/// A hash of every byte of `name`, whose words are `words`.
std::uint32_t hash_name(std::string_view name, const NameWords& words) noexcept {
  std::uint64_t hash = mix(mix(name.size() * MULTIPLIER, words.head), words.tail);
  for (std::size_t at = 8; at + 8 < name.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, 8);
    hash = mix(hash, word);
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32U));
}

}  // namespace

bool Tape::look_up_key(std::string_view name, const NameWords& words, std::uint32_t& id) {
  if (key_slots_.empty()) key_slots_.resize(64);
  const std::uint32_t hash = hash_name(name, words);
  const std::size_t mask = key_slots_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const KeySlot slot = key_slots_[at];
    if (slot.id == 0) break;
    const KeyShape& shape = key_shapes_[slot.id - 1];
    if (slot.hash == hash && shape.size == name.size() && shape.words == words &&
        (name.size() <= 16 || key_names_[slot.id - 1] == name)) {
      id = slot.id - 1;
      key_after_[last_key_] = slot.id;
      last_key_ = slot.id;
      return true;
    }
  }
  if (key_names_.size() >= MAX_KEYS) return false;
  id = static_cast<std::uint32_t>(key_names_.size());
  key_names_.emplace_back(name);
  key_shapes_.push_back(KeyShape{words, name.size()});
  key_after_.push_back(0);
  key_slots_[at] = KeySlot{hash, id + 1};
  key_after_[last_key_] = id + 1;
  last_key_ = id + 1;
  if (key_names_.size() * 2 > key_slots_.size()) grow_key_table();
  return true;
}

void Tape::grow_key_table() {
  std::vector<KeySlot> slots(key_slots_.size() * 2);
  const std::size_t mask = slots.size() - 1;
  for (const KeySlot slot : key_slots_) {
    if (slot.id == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots[at].id != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  key_slots_ = std::move(slots);
}

namespace {

using json = nlohmann::json;

/// Hands nlohmann-json's SAX events of a JSON document on to the tape builder.
class JsonEvents {
 public:
  explicit JsonEvents(TapeBuilder& builder) : builder_(builder) {}

  /// The message of a syntax error, when the parser reported one.
  std::string error;

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return builder_.number_unsigned(static_cast<std::uint64_t>(value));
    return builder_.negative(static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& /*value*/) { return builder_.binary(); }
  bool start_object(std::size_t /*claimed*/) { return builder_.start_object(); }
  bool end_object() { return builder_.end_container(); }
  bool start_array(std::size_t /*claimed*/) { return builder_.start_array(); }
  bool end_array() { return builder_.end_container(); }
  bool key(json::string_t& name) { return builder_.key(name); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at
    // line 1, column 5: syntax error ..."; keep what follows the location.
    std::string_view what = ex.what();
    if (const auto at = what.find("parse error"); at != std::string_view::npos) {
      if (const auto colon = what.find(": ", at); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    error = fmt::format("malformed JSON at byte {}: {}", position, what);
    return false;
  }

 private:
  TapeBuilder& builder_;
};

kivo::Result<void> parse_json(std::string_view bytes, std::string_view source, Tape& tape) {
  TapeBuilder builder(tape, source);
  JsonEvents events(builder);
  try {
    if (json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &events, json::input_format_t::json, /*strict=*/true)) {
      return {};
    }
    if (!events.error.empty()) return kivo::fail("{}: {}", source, events.error);
    if (builder.error.empty()) return kivo::fail("{}: malformed document", source);
    return kivo::fail_with(std::move(builder.error));
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: out of memory while parsing", source);
  } catch (const std::exception& ex) {
    return kivo::fail("{}: malformed document: {}", source, ex.what());
  }
}

}  // namespace

kivo::Result<void> parse_tape(std::string_view bytes, bool json_input, std::string_view source, Tape& tape) {
  tape.expect(bytes.size());
  if (!json_input) return parse_binary(bytes, source, tape);
  return parse_json(bytes, source, tape);
}

}  // namespace kivo_store::detail

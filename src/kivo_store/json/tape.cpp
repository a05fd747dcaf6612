// The tape's storage: its text chunks and its table of key names.
#include "kivo_store/json/tape.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kivo_store::json {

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

}  // namespace kivo_store::json

// Fuzzes the stored patch reader on arbitrary pieces: it either applies the
// piece, changing only slots of the piece's span, or fails with a message and
// leaves the record exactly as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/static_codegen/patch_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const std::size_t record_words = in.below(200);
  std::vector<std::uint32_t> record(record_words);
  for (auto& word : record) word = in.u8() * 0x01010101U;
  std::vector<std::uint32_t> piece;
  while (!in.empty() && piece.size() < 64) piece.push_back(in.u32());

  std::vector<std::uint32_t> applied = record;
  const auto result = kivo_runtime::static_codegen::apply_stored_patch(piece, applied);
  if (!result) {
    kivo_fuzz::require(!result.error().message.empty(), "a failure carries a message");
    kivo_fuzz::require(applied == record, "a failed piece leaves the record as it was");
    return 0;
  }
  if (piece.empty()) {
    kivo_fuzz::require(applied == record, "an empty piece changes nothing");
    return 0;
  }
  const std::size_t first = piece[0] & 0xFFFFU;
  const std::size_t end = first + (piece[0] >> 16) + 1;
  kivo_fuzz::require(end <= record.size(), "an applied span lies inside the record");
  for (std::size_t slot = 0; slot < record.size(); ++slot) {
    if (slot < first || slot >= end) kivo_fuzz::require(applied[slot] == record[slot], "slots outside the span stay");
  }
  return 0;
}

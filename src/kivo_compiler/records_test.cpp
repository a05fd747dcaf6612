/*
 * Tests the value semantics of the compiler's records: identifiers as map keys, metadata order,
 * shared exchange rows, comparison by content and default construction. The records are built by
 * hand, with no compiler run behind them. Several cases guard properties that come from the choice
 * of member type, such as std::map for metadata or a shared pointer for a row, and would break if
 * that type were swapped.
 */
#include <unordered_map>
#include <utility>

#include <doctest/doctest.h>

#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"

using namespace kivo_compiler;

namespace {

// The standard library has no hash for std::pair, so the map below needs this one. It mixes both
// halves; pairs that collide are still told apart by the pair's own equality.
struct TileTensorHash {
  std::size_t operator()(const std::pair<std::uint16_t, TensorId>& key) const noexcept {
    return std::hash<std::uint16_t>{}(key.first) * 31U ^ std::hash<TensorId>{}(key.second);
  }
};

}  // namespace

TEST_CASE("tensor ids with the same index are equal, hash alike and find one map entry") {
  CHECK(TensorId{3} == TensorId{3});
  CHECK(std::hash<TensorId>{}(TensorId{3}) == std::hash<TensorId>{}(TensorId{3}));
  std::unordered_map<std::pair<std::uint16_t, TensorId>, int, TileTensorHash> names;
  names[{0, TensorId{3}}] = 1;
  // An equal key built anew must reach the same entry, so this overwrites the 1 instead of adding
  // a second name.
  names[{0, TensorId{3}}] = 2;
  CHECK(names.size() == 1);
  CHECK(names.at({0, TensorId{3}}) == 2);
  CHECK(fmt::format("{}", TensorId{11}) == "11");
}

TEST_CASE("kernel metadata iterates in byte-wise key order") {
  KernelCommand command;
  command.metadata["output_block_row"] = "2";
  command.metadata["label"] = "GEMM block (2, 5) inner block 3";
  // Inserted last but expected first: 'Z' is 0x5A and 'l' is 0x6C, so upper case precedes lower
  // case in byte order.
  command.metadata["Zeta"] = "upper case sorts first";
  auto entry = command.metadata.begin();
  CHECK(entry++->first == "Zeta");
  CHECK(entry++->first == "label");
  CHECK(entry->first == "output_block_row");
}

TEST_CASE("a copied exchange step shares its row, which outlives the original") {
  auto original = std::make_unique<LoweredTileStep>(
      LoweredTileStep{LoweredTileStep::Exchange{0, 1, make_row({0x40C00001U})}});
  const LoweredTileStep copy = *original;
  const auto& original_row = std::get<LoweredTileStep::Exchange>(original->kind).row;
  const auto& copied_row = std::get<LoweredTileStep::Exchange>(copy.kind).row;
  // Compares the pointers, because operator== looks at the words and would also accept a deep
  // copy.
  CHECK(original_row.get() == copied_row.get());
  CHECK(copy == *original);
  // Destroys the original step, which leaves `original_row` dangling; from here on only the copy
  // may be read. Its shared pointer keeps the words alive.
  original.reset();
  CHECK(std::get<LoweredTileStep::Exchange>(copy.kind).words()[0] == 0x40C00001U);
}

TEST_CASE("exchange steps compare by their words, and a missing row reads as empty") {
  const LoweredTileStep::Exchange empty{2, 0, nullptr};
  CHECK(empty.words().empty());
  // A null row and a row of zero words both yield an empty span, so the two steps are equal
  // although their pointers differ.
  CHECK(empty == LoweredTileStep::Exchange{2, 0, make_row({})});
  CHECK_FALSE(empty == LoweredTileStep::Exchange{2, 0, make_row({1})});
}

TEST_CASE("a step's phase is its own for exchange and idle steps and its command's for compute") {
  LoweredComputeCommand command;
  // Set on the command because a compute step has no phase of its own; phase() has to look inside.
  command.phase = 7;
  CHECK(LoweredTileStep{LoweredTileStep::Compute{command}}.phase() == 7);
  CHECK(LoweredTileStep{LoweredTileStep::Exchange{4, 2, make_row({})}}.phase() == 4);
  CHECK(LoweredTileStep{LoweredTileStep::IdleCompute{OpId{9}, 5}}.phase() == 5);
}

TEST_CASE("records with variants default-construct as their first variant, so n of them fit a vector") {
  // The sized constructor needs a default constructor for the element type, so this line would not
  // compile if the record lost it.
  const std::vector<kivo_compiler::LoweredTileStep> steps(3);
  CHECK(std::holds_alternative<kivo_compiler::LoweredTileStep::Exchange>(steps[2].kind));
  CHECK(steps[2].phase() == 0);
  CHECK(std::get<kivo_compiler::LoweredTileStep::Exchange>(steps[2].kind).words().empty());
  const std::vector<kivo_compiler::Phase> phases(2);
  CHECK(std::holds_alternative<kivo_compiler::Phase::Compute>(phases[1].kind));
  const std::vector<kivo_compiler::AllocationKind> kinds(2);
  CHECK(std::holds_alternative<kivo_compiler::AllocationKind::Home>(kinds[1].kind));
}

/*
 * Checks how memory-profile names are chosen, for single kernel calls and for whole allocations,
 * and how the map of producer names tells its keys apart. Small builders make the calls and
 * allocations from the few fields that the tests vary. The naming tests run tables of inputs and
 * expected strings, and the second one shares a schedule and a producer map across its rows. A
 * row's result therefore depends on the phase positions and decoy entries set up before the table.
 */
#include "kivo_runtime/allocation_labels.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "support/kernel_calls.hpp"

using namespace kivo_runtime;
using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::KernelCommand;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::TensorId;

namespace {

// With no metadata there is neither a label nor a block coordinate, so the name falls back to the
// kernel string.
KernelCommand command(std::string kernel, std::map<std::string, std::string> metadata = {}) {
  return kivo_testing::KernelCall(std::move(kernel)).metadata(std::move(metadata)).scheduled();
}

// Every reader has the same kernel, so the label alone shows which call the search picked.
KernelCommand reader(std::uint16_t tile, const std::vector<std::uint64_t>& inputs, std::string label) {
  return kivo_testing::KernelCall("add_u32")
      .on(tile)
      .tensors(0, inputs)
      .metadata({{"label", std::move(label)}})
      .scheduled();
}

Allocation allocation_of(std::uint16_t tile, std::uint64_t tensor, AllocationKind kind) {
  Allocation allocation;
  allocation.tile = tile;
  allocation.tensor = TensorId{tensor};
  allocation.kind = kind;
  return allocation;
}

// The phase is that of the exchange; the reader is looked up one phase later.
AllocationKind staging(std::uint64_t phase) { return AllocationKind{AllocationKind::ExchangeStaging{phase}}; }

}  // namespace

TEST_CASE("a kernel call's output is named after its accumulator block or its label") {
  struct Case {
    KernelCommand command;
    const char* name;
  };
  // Coordinates are copied as text, so "02" keeps its zero and "x" is accepted. With one
  // coordinate missing, the label is used, then the kernel name. Plain "gemm" lacks the underscore
  // of the prefix, so even both coordinates don't make it a block.
  const Case cases[] = {
      {command("gemm_f32_accumulate", {{"output_block_row", "2"}, {"output_block_column", "5"}}),
       "GEMM accumulator block (2, 5)"},
      {command("gemm_f32_accumulate", {{"output_block_row", "02"}, {"output_block_column", "x"}, {"label", "L"}}),
       "GEMM accumulator block (02, x)"},
      {command("gemm_f32_accumulate", {{"output_block_row", "2"}, {"label", "GEMM block (2, 5) inner block 3"}}),
       "output of GEMM block (2, 5) inner block 3"},
      {command("gemm_f32_accumulate", {{"output_block_column", "5"}}), "output of gemm_f32_accumulate"},
      {command("gemm", {{"output_block_row", "2"}, {"output_block_column", "5"}}), "output of gemm"},
      {command("gelu_c16_to_a8", {{"label", "layer 3 GeLU"}}), "output of layer 3 GeLU"},
      {command("gelu_c16_to_a8"), "output of gelu_c16_to_a8"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    CHECK(allocation_command_name(c.command) == c.name);
  }
}

TEST_CASE("an allocation is named by bindings, then its producer, then its reader, then its kind") {
  ExecutableGraph graph;
  // Position is the phase number: staging(1) searches phase 2, staging(3) meets the exchange in
  // phase 4, and staging(4) runs off the end. In phase 2, the first two calls each match only one
  // of tile 2 and tensor 7; the third matches both, through its second input, and must win over
  // the fourth.
  graph.schedule.phases = {
      Phase{Phase::Compute{{}, OpId{0}}},
      Phase{Phase::Exchange{}},
      Phase{Phase::Compute{{reader(1, {7}, "other tile"), reader(2, {6}, "other tensor"),
                            reader(2, {1, 7}, "layer 3 GeLU"), reader(2, {7}, "second reader")},
                           OpId{1}}},
      Phase{Phase::Exchange{}},
      Phase{Phase::Exchange{}},
  };
  OutputNames outputs;
  outputs[{2, TensorId{5}}] = "output of producer";
  // A lookup by tensor alone would wrongly give this name to the tensor 7 rows on tiles 2 and 4.
  outputs[{3, TensorId{7}}] = "output on another tile";

  const std::vector<std::string> bindings = {"left", "right"};
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    Allocation allocation;
    const std::vector<std::string>* bindings;
    const char* name;
  };
  const Case cases[] = {
      {"bindings win over everything", allocation_of(2, 5, staging(1)), &bindings, "left, right"},
      {"producer", allocation_of(2, 5, AllocationKind{AllocationKind::Home{}}), &none, "output of producer"},
      {"producer before reader", allocation_of(2, 5, staging(1)), &none, "output of producer"},
      {"first reader on the tile", allocation_of(2, 7, staging(1)), &none, "input to layer 3 GeLU"},
      {"no reader on the tile", allocation_of(4, 7, staging(1)), &none, "tensor 7 staging for phase 1"},
      {"next phase exchanges", allocation_of(2, 7, staging(3)), &none, "tensor 7 staging for phase 3"},
      {"no next phase", allocation_of(2, 7, staging(4)), &none, "tensor 7 staging for phase 4"},
      {"phase past the schedule", allocation_of(2, 7, staging(9)), &none, "tensor 7 staging for phase 9"},
      {"largest phase", allocation_of(2, 7, staging(UINT64_MAX)), &none,
       "tensor 7 staging for phase 18446744073709551615"},
      {"home", allocation_of(2, 3, AllocationKind{AllocationKind::Home{}}), &none, "tensor 3 home"},
      {"alias", allocation_of(2, 9, AllocationKind{AllocationKind::HomeAlias{TensorId{4}}}), &none,
       "tensor 9 alias of 4"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(allocation_profile_name(graph, c.allocation, *c.bindings, outputs) == c.name);
  }
}

TEST_CASE("output names are keyed by tile and tensor together") {
  OutputNames names;
  names[{0, TensorId{3}}] = "first";
  names[{0, TensorId{3}}] = "again";
  names[{1, TensorId{3}}] = "other tile";
  names[{3, TensorId{1}}] = "swapped";
  // Four writes leave three entries, as the second replaces the first.
  CHECK(names.size() == 3);
  CHECK(names.at({0, TensorId{3}}) == "again");
  CHECK(TileTensorHash{}({0, TensorId{3}}) == TileTensorHash{}({0, TensorId{3}}));
  // A plain exclusive or of tile and index could collide here, since 1 ^ 3 equals 3 ^ 1.
  CHECK(TileTensorHash{}({1, TensorId{3}}) != TileTensorHash{}({3, TensorId{1}}));
}

// The records a static template plan is made of: the shared step sequence
// (exchange epochs, kernel call positions, idle phases), the per-instance
// records and patches, and where they are stored in tile memory.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_runtime/static_codegen/patch_ranges.hpp"
#include "kivo_runtime/static_codegen/phase_ranges.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"

namespace kivo_runtime::static_codegen {

/// The plan word of an exchange step that holds the step's sender instruction.
struct StaticPlanPatch {
  /// Byte address of the word in tile memory.
  std::uint32_t word_address = 0;
  /// Position of the word within its exchange plan, in 32-bit words.
  std::uint16_t word_offset = 0;
  /// The sender instruction word that belongs there.
  std::uint32_t instruction = 0;

  friend bool operator==(const StaticPlanPatch&, const StaticPlanPatch&) = default;
};

/// One step of a template's shared step sequence.
struct StaticTemplateStep {
  /// One exchange epoch of every instance.
  struct Exchange {
    /// The sender word's offset in the first instance that has a sender patch.
    std::optional<std::uint16_t> sender_word_offset;
    /// Per-instance sender word address; only when the instances' offsets differ.
    std::optional<TemplateValue> sender_address;
    /// Per-instance sender instruction (0 without a patch); with `sender_word_offset`.
    std::optional<TemplateValue> sender_instruction;
    /// The plan word positions at which the instances differ, ascending.
    std::vector<std::pair<std::uint16_t, TemplateValue>> plan_words;
    /// Per-instance address of the exchange plan.
    TemplateValue plan_address;
    /// Per-instance 1 when the epoch does something, 0 when idle.
    TemplateValue active;

    friend bool operator==(const Exchange&, const Exchange&) = default;
  };
  /// One kernel call position of a compute phase.
  struct Compute {
    /// Operation of the first instance that makes the call.
    std::string operation;
    /// Output address, the input addresses, then the arguments.
    std::vector<TemplateValue> operands;
    /// Per-instance kernel symbol; only when the instances' operations differ.
    std::optional<TemplateValue> kernel;
    /// Per-instance 1 or 0 for making the call; only when some instance lacks it.
    std::optional<TemplateValue> condition;

    friend bool operator==(const Compute&, const Compute&) = default;
  };
  /// A compute phase in which no instance makes a kernel call.
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Exchange, Compute, Idle> kind = Exchange{};

  friend bool operator==(const StaticTemplateStep&, const StaticTemplateStep&) = default;
};

/// The four byte addresses of one instance's stored patch pieces, in segment order.
using PatchPieceAddresses = std::array<std::uint32_t, 4>;

/// One template: its shared steps, its records and their storage.
struct StaticTemplatePlan {
  std::string name;
  /// Per instance, the program steps it covers.
  std::vector<StepRange> instance_steps;
  /// Per instance, the address of the primary record part (the same for all).
  std::vector<std::uint32_t> record_addresses;
  /// Per instance, the address of the secondary record part (the same for all).
  std::vector<std::uint32_t> record_secondary_addresses;
  /// Record words in the primary part.
  std::uint16_t record_split = 0;
  /// The record of each instance; all of the same length.
  std::vector<std::vector<StaticTemplateRecordWord>> records;
  /// Per instance, the addresses of its four stored patch pieces.
  std::vector<PatchPieceAddresses> patch_addresses;
  /// Per instance, the patch from the previous record to its own; empty for the first.
  std::vector<StaticTemplatePatch> patches;
  /// Address of the shared table; 0 until whoever emits the template places it.
  std::uint32_t shared_address = 0;
  std::vector<StaticTemplateRecordWord> shared;
  /// The shared step sequence, in execution order.
  std::vector<StaticTemplateStep> steps;

  friend bool operator==(const StaticTemplatePlan&, const StaticTemplatePlan&) = default;
};

/// Writes the debug form of `step`, naming its variant and fields.
std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step);

}  // namespace kivo_runtime::static_codegen

/// Prints a template step's debug form, for example
/// `Compute { operation: "add_f16", operands: [Constant(1)], kernel: None, condition: Some(Record(3)) }`.
template <>
struct fmt::formatter<kivo_runtime::static_codegen::StaticTemplateStep> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const kivo_runtime::static_codegen::StaticTemplateStep& step,
                                       fmt::format_context& ctx) const;
};

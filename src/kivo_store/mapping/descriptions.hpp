// The one mapping of every stored record: the name of each field in
// declaration order, the names of the variants of each enumeration with
// payload and of the values of each plain enumeration. The reader and both
// writers walk these descriptions; nothing else lists a record's fields.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_package/binding.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_records/results.hpp"
#include "kivo_runtime/executable_graph.hpp"
#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/gap_packing.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/static_codegen/patch_ranges.hpp"
#include "kivo_runtime/static_codegen/phase_ranges.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"
#include "kivo_runtime/static_template_region.hpp"

namespace kivo_store::mapping {

/// One stored field: its name and the member that holds it.
template <class C, class M>
struct Field {
  using type = M;
  std::string_view name;
  M C::*member;

  constexpr Field(std::string_view field_name, M C::*field_member) : name(field_name), member(field_member) {}
  [[nodiscard]] M& get(C& record) const { return record.*member; }
  [[nodiscard]] const M& get(const C& record) const { return record.*member; }
};

/// A field that holds, as a number, an entry of one of the document's tables
/// rather than the entry: Names is what the number stands for (std::string
/// for a text, a tabled record for a row of its table). Profiles read as
/// columns keep such numbers; the reader checks that each names an entry
/// where it reads it, as it checks an entry read by its number.
template <class C, class M, class Names>
struct NumberField : Field<C, M> {
  using names = Names;
  using Field<C, M>::Field;
};

/// names_of<F>: what the numbers of field F stand for, or void when F holds its values.
template <class F>
struct NamesOf {
  using type = void;
};
template <class F>
  requires requires { typename F::names; }
struct NamesOf<F> {
  using type = typename F::names;
};
template <class F>
using names_of = typename NamesOf<F>::type;

/// A field that stores the whole record under one name (a document whose body
/// is a sequence).
template <class C>
struct Whole {
  using type = C;
  std::string_view name;

  [[nodiscard]] C& get(C& record) const { return record; }
  [[nodiscard]] const C& get(const C& record) const { return record; }
};

/// Fields<T>::list: the fields of record T in declaration order.
template <class T>
struct Fields;
/// Fields<T>::name: the record's name in a compact document's schema.
/// Variants<T>::names: the stored names of the alternatives of T::kind, in
/// order; Variants<T>::name the choice's name in the schema.
template <class T>
struct Variants;
/// EnumNames<E>::names: the stored name of each value of E, indexed by value;
/// EnumNames<E>::name the enumeration's name in the schema.
template <class E>
struct EnumNames;

/// The last part of a qualified C++ name: the name a record or choice goes
/// by in the schema a compact document carries.
constexpr std::string_view unqualified(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

template <class T>
concept Described = requires { Fields<T>::list; };
template <class T>
concept VariantRecord = requires { Variants<T>::names; };
template <class T>
concept NamedEnum = requires { EnumNames<T>::names; };

#define KIVO_STORE_FIELDS(Record, ...)                  \
  template <>                                           \
  struct Fields<Record> {                               \
    using R = Record;                                   \
    static constexpr std::string_view name = unqualified(#Record); \
    static constexpr auto list = std::tuple{__VA_ARGS__}; \
  }
#define KIVO_STORE_FIELD(name) Field { #name, &R::name }
#define KIVO_STORE_NUMBER(name, Names) NumberField<R, decltype(R::name), Names>{#name, &R::name}
#define KIVO_STORE_VARIANTS(Record, ...)                                         \
  template <>                                                                    \
  struct Variants<Record> {                                                      \
    static constexpr std::string_view name = unqualified(#Record);               \
    static constexpr std::array names{__VA_ARGS__};                              \
    static_assert(names.size() == std::variant_size_v<decltype(Record::kind)>); \
  }
#define F KIVO_STORE_FIELD

// ---------------------------------------------------------------------------
// Compiler records
// ---------------------------------------------------------------------------

template <>
struct EnumNames<kivo_compiler::Sharding> {
  static constexpr std::string_view name = "Sharding";
  static constexpr std::array<std::string_view, 4> names{"Replicated", "Rows", "Columns", "Heads"};
};

KIVO_STORE_FIELDS(kivo_compiler::Layout, F(tensor), F(tiles), F(sharding), F(alignment));
KIVO_STORE_FIELDS(kivo_compiler::SpecializationKey, F(operation), F(shape), F(worker_count), F(role),
                  F(alignment));
KIVO_STORE_FIELDS(kivo_compiler::KernelCommand, F(tile), F(output), F(inputs), F(arguments),
                  F(specialization), F(metadata));
KIVO_STORE_FIELDS(kivo_compiler::Transfer, F(source_tile), F(destination_tile), F(tensor), F(bytes));
KIVO_STORE_VARIANTS(kivo_compiler::Phase, std::string_view("compute"), std::string_view("exchange"));
KIVO_STORE_FIELDS(kivo_compiler::Phase::Compute, F(commands), F(op));
KIVO_STORE_FIELDS(kivo_compiler::Phase::Exchange, F(transfers));
KIVO_STORE_VARIANTS(kivo_compiler::AllocationKind, std::string_view("home"), std::string_view("home_alias"),
                    std::string_view("exchange_staging"));
KIVO_STORE_FIELDS(kivo_compiler::AllocationKind::Home);
KIVO_STORE_FIELDS(kivo_compiler::AllocationKind::HomeAlias, F(source));
KIVO_STORE_FIELDS(kivo_compiler::AllocationKind::ExchangeStaging, F(phase));
KIVO_STORE_FIELDS(kivo_compiler::Allocation, F(tensor), F(tile), F(address), F(size), F(live_from),
                  F(live_until), F(kind));
KIVO_STORE_FIELDS(kivo_compiler::Schedule, F(layouts), F(phases), F(allocations), F(tile_count), F(peak_sram));
KIVO_STORE_FIELDS(kivo_compiler::LoweredComputeCommand, F(op), F(phase), F(output), F(inputs),
                  F(output_address), F(input_addresses), F(arguments), F(specialization), F(metadata));
KIVO_STORE_VARIANTS(kivo_compiler::LoweredTileStep, std::string_view("exchange"), std::string_view("compute"),
                    std::string_view("idle_compute"));
KIVO_STORE_FIELDS(kivo_compiler::LoweredTileStep::Exchange, F(phase), F(epoch), F(row));
KIVO_STORE_FIELDS(kivo_compiler::LoweredTileStep::Compute, F(command));
KIVO_STORE_FIELDS(kivo_compiler::LoweredTileStep::IdleCompute, F(op), F(phase));
KIVO_STORE_FIELDS(kivo_compiler::LoweredTileProgram, F(tile), F(steps));

// ---------------------------------------------------------------------------
// Package records
// ---------------------------------------------------------------------------

template <>
struct EnumNames<kivo_package::ProfileStepKind> {
  static constexpr std::string_view name = "ProfileStepKind";
  static constexpr std::array<std::string_view, 4> names{"Exchange", "Compute", "Synchronization", "Idle"};
};

KIVO_STORE_FIELDS(kivo_package::RegionSlice, F(tile), F(tile_address), F(file_offset), F(size));
KIVO_STORE_FIELDS(kivo_package::Binding, F(name), F(dtype), F(shape), F(slices));
KIVO_STORE_FIELDS(kivo_package::ProfileMetadata, F(name), F(value));
KIVO_STORE_FIELDS(kivo_package::ProfileStep, F(local_index), F(phase), F(epoch), F(operation), F(kind),
                  F(kernel), F(metadata));
KIVO_STORE_FIELDS(kivo_package::CycleSample, F(step), F(start_cycle), F(end_cycle));
KIVO_STORE_FIELDS(kivo_package::TileProfile, F(physical_tile), F(samples));
KIVO_STORE_FIELDS(kivo_package::ProfileReport, F(clock_hz), F(tiles));
KIVO_STORE_FIELDS(kivo_package::memory_profile::MemoryRegion, F(address), F(size), F(category), F(name),
                  F(tensor), F(live_from), F(live_until));
KIVO_STORE_FIELDS(kivo_package::memory_profile::TileMemory, F(logical_tile), F(physical_tile), F(regions));
KIVO_STORE_FIELDS(kivo_package::memory_profile::MemoryProfile, F(memory_base), F(memory_size), F(tiles));

// ---------------------------------------------------------------------------
// Runtime records
// ---------------------------------------------------------------------------

KIVO_STORE_FIELDS(kivo_runtime::InitialBuffer, F(tile), F(address), F(words));
KIVO_STORE_FIELDS(kivo_runtime::ExecutableGraph, F(schedule), F(initial_buffers), F(outputs), F(host_inputs),
                  F(host_outputs));
KIVO_STORE_FIELDS(kivo_runtime::ProfileTileLayout, F(physical_tile), F(file_offset), F(steps),
                  F(boundary_samples));
KIVO_STORE_FIELDS(kivo_runtime::ProfileLayout, F(output_offset), F(tiles));
KIVO_STORE_FIELDS(kivo_runtime::AddressRange, F(start), F(end));
KIVO_STORE_FIELDS(kivo_runtime::PhaseRange, F(start), F(end));
KIVO_STORE_FIELDS(kivo_runtime::StaticTemplateRegion, F(name), F(phase_instances));
KIVO_STORE_FIELDS(kivo_runtime::ExecutablePacking, F(relocations), F(placed), F(elements));
KIVO_STORE_FIELDS(kivo_runtime::GapPacking, F(relocations), F(used));

// ---------------------------------------------------------------------------
// Static template records
// ---------------------------------------------------------------------------

namespace sc = kivo_runtime::static_codegen;

KIVO_STORE_FIELDS(sc::StaticPlanPatch, F(word_address), F(word_offset), F(instruction));
KIVO_STORE_VARIANTS(sc::TemplateValue, std::string_view("constant"), std::string_view("record"),
                    std::string_view("record_offset"), std::string_view("shared"));
KIVO_STORE_FIELDS(sc::TemplateValue::Constant, F(value));
KIVO_STORE_FIELDS(sc::TemplateValue::Record, F(slot));
KIVO_STORE_FIELDS(sc::TemplateValue::RecordOffset, F(slot), F(offset));
KIVO_STORE_FIELDS(sc::TemplateValue::Shared, F(index));
KIVO_STORE_VARIANTS(sc::StaticTemplateRecordWord, std::string_view("value"), std::string_view("symbol"));
KIVO_STORE_FIELDS(sc::StaticTemplateRecordWord::Value, F(value));
KIVO_STORE_FIELDS(sc::StaticTemplateRecordWord::Symbol, F(name));
KIVO_STORE_VARIANTS(sc::StaticTemplatePatchValue, std::string_view("delta"), std::string_view("word"));
KIVO_STORE_FIELDS(sc::StaticTemplatePatchValue::Delta, F(delta));
KIVO_STORE_FIELDS(sc::StaticTemplatePatchValue::Word, F(word));
KIVO_STORE_FIELDS(sc::StaticTemplatePatchEntry, F(slot), F(value));
KIVO_STORE_FIELDS(sc::StepRange, F(start), F(end));
KIVO_STORE_VARIANTS(sc::StaticTemplateStep, std::string_view("exchange"), std::string_view("compute"),
                    std::string_view("idle"));
KIVO_STORE_FIELDS(sc::StaticTemplateStep::Exchange, F(sender_word_offset), F(sender_address),
                  F(sender_instruction), F(plan_words), F(plan_address), F(active));
KIVO_STORE_FIELDS(sc::StaticTemplateStep::Compute, F(operation), F(operands), F(kernel), F(condition));
KIVO_STORE_FIELDS(sc::StaticTemplateStep::Idle);
KIVO_STORE_FIELDS(sc::StaticTemplatePlan, F(name), F(instance_steps), F(record_addresses),
                  F(record_secondary_addresses), F(record_split), F(records), F(patch_addresses), F(patches),
                  F(shared_address), F(shared), F(steps));
KIVO_STORE_FIELDS(sc::StaticTemplatePlans, F(plans), F(cursor));
KIVO_STORE_FIELDS(sc::ExchangeComputeRun, F(start_step), F(iterations), F(table_address), F(table_entries));
KIVO_STORE_FIELDS(sc::ExchangeComputeRunPlan, F(runs), F(cursor));

// ---------------------------------------------------------------------------
// The tool's records
// ---------------------------------------------------------------------------

KIVO_STORE_FIELDS(kivo_records::TileInputs, F(tile), F(runtime_end), F(additional_reserved), F(additional_available),
                  F(executable_objects), F(data_objects), F(template_regions), F(plan_addresses), F(plan_rows),
                  F(plan_patches), F(template_cursor));
KIVO_STORE_FIELDS(kivo_records::Program, F(graph), F(tile_programs), F(tile_inputs));
KIVO_STORE_FIELDS(kivo_records::TilePlacement, F(tile), F(executable), F(data));
KIVO_STORE_FIELDS(kivo_records::PlacementResult, F(common_code_base), F(tiles));
KIVO_STORE_FIELDS(kivo_records::TileTemplates, F(tile), F(templates), F(runs));
KIVO_STORE_FIELDS(kivo_records::TemplatesResult, F(tiles));
// A report's samples as the compact form stores them: these read the same
// bytes as the columns of CycleSample, with steps by index.
KIVO_STORE_FIELDS(kivo_records::SampleColumns, KIVO_STORE_NUMBER(step, kivo_package::ProfileStep), F(start_cycle),
                  F(end_cycle));
KIVO_STORE_FIELDS(kivo_records::TileColumns, F(physical_tile), F(samples));
// A report's steps table as the compact form stores it,
// with texts and annotations by number.
KIVO_STORE_FIELDS(kivo_records::StepRow, F(local_index), F(phase), F(epoch), KIVO_STORE_NUMBER(operation, std::string),
                  F(kind), KIVO_STORE_NUMBER(kernel, std::string),
                  KIVO_STORE_NUMBER(metadata, std::vector<kivo_package::ProfileMetadata>));
// A metadata list of a profile's columns as the compact form stores it, as
// the two columns (names and values) of a list of ProfileMetadata.
KIVO_STORE_FIELDS(kivo_records::StepAnnotation, KIVO_STORE_NUMBER(name, std::string),
                  KIVO_STORE_NUMBER(value, std::string));
// A layout's tiles as the compact form stores them: these read and write the
// same bytes as the columns of ProfileTileLayout, with steps by index.
KIVO_STORE_FIELDS(kivo_records::TileLayoutColumns, F(physical_tile), F(file_offset),
                  KIVO_STORE_NUMBER(steps, kivo_package::ProfileStep), F(boundary_samples));

#undef F
#undef KIVO_STORE_FIELD
#undef KIVO_STORE_NUMBER
#undef KIVO_STORE_FIELDS
#undef KIVO_STORE_VARIANTS

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

/// Document<R>: the kind name of a document holding R, the fields of its body
/// (after "format" and "version") and whether it carries a shared row table.
template <class R>
struct Document {
  static constexpr std::string_view format = R::unknown_document_kind;
};

template <class R, bool HasRows = false>
struct RecordDocument {
  static constexpr auto& fields = Fields<R>::list;
  static constexpr bool rows = HasRows;
};

template <>
struct Document<kivo_records::Program> : RecordDocument<kivo_records::Program, true> {
  static constexpr std::string_view format = "kivo-program";
};
template <>
struct Document<kivo_runtime::ExecutableGraph> : RecordDocument<kivo_runtime::ExecutableGraph> {
  static constexpr std::string_view format = "kivo-executable-graph";
};
template <>
struct Document<std::vector<kivo_compiler::LoweredTileProgram>> {
  static constexpr std::string_view format = "kivo-lowered-programs";
  static constexpr std::tuple fields{Whole<std::vector<kivo_compiler::LoweredTileProgram>>{"tile_programs"}};
  static constexpr bool rows = true;
};
template <>
struct Document<std::vector<kivo_records::TileInputs>> {
  static constexpr std::string_view format = "kivo-tile-inputs";
  static constexpr std::tuple fields{Whole<std::vector<kivo_records::TileInputs>>{"tile_inputs"}};
  static constexpr bool rows = false;
};
template <>
struct Document<kivo_runtime::ProfileLayout> : RecordDocument<kivo_runtime::ProfileLayout> {
  static constexpr std::string_view format = "kivo-profile-layout";
};
template <>
struct Document<kivo_package::ProfileReport> : RecordDocument<kivo_package::ProfileReport> {
  static constexpr std::string_view format = "kivo-profile-report";
};
/// A compact report as columns; the step descriptions are the document's
/// tables. The same bytes as a ProfileReport in the compact form.
template <>
struct Document<kivo_records::ReportColumns> {
  static constexpr std::string_view format = "kivo-profile-report";
  using record = kivo_package::ProfileReport;
  static constexpr std::tuple fields{Field{"clock_hz", &kivo_records::ReportColumns::clock_hz},
                                     Field{"tiles", &kivo_records::ReportColumns::tiles}};
  static constexpr bool rows = false;
};
/// A compact layout as columns, likewise.
template <>
struct Document<kivo_records::LayoutColumns> {
  static constexpr std::string_view format = "kivo-profile-layout";
  using record = kivo_runtime::ProfileLayout;
  static constexpr std::tuple fields{Field{"output_offset", &kivo_records::LayoutColumns::output_offset},
                                     Field{"tiles", &kivo_records::LayoutColumns::tiles}};
  static constexpr bool rows = false;
};
template <>
struct Document<kivo_package::memory_profile::MemoryProfile>
    : RecordDocument<kivo_package::memory_profile::MemoryProfile> {
  static constexpr std::string_view format = "kivo-memory-profile";
};
template <>
struct Document<kivo_records::PlacementResult> : RecordDocument<kivo_records::PlacementResult> {
  static constexpr std::string_view format = "kivo-placement";
};
template <>
struct Document<kivo_records::TemplatesResult> : RecordDocument<kivo_records::TemplatesResult> {
  static constexpr std::string_view format = "kivo-templates";
};
template <>
struct Document<sc::StaticTemplatePlan> : RecordDocument<sc::StaticTemplatePlan> {
  static constexpr std::string_view format = "kivo-static-template-plan";
};
template <>
struct Document<sc::ExchangeComputeRun> : RecordDocument<sc::ExchangeComputeRun> {
  static constexpr std::string_view format = "kivo-exchange-compute-run";
};

/// Returns the stored names of the fields in `fields`.
template <class Tuple>
constexpr auto field_names(const Tuple& fields) {
  return std::apply(
      [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
      fields);
}

/// Returns `names` joined with ", ".
template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

/// The version of every document kind that this build writes and reads.
inline constexpr std::uint64_t DOCUMENT_VERSION = 1;

}  // namespace kivo_store::mapping

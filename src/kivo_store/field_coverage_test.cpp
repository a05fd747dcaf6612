// Every field of every stored record survives both encodings. A field left
// out of the stored-form mapping would be dropped by the writer and left at
// its default by the reader, so a round trip only notices when the record
// held something else there. This test therefore first checks, independently
// of the mapping, that its records hold a value other than the default in
// every member of every record type they reach and every alternative of every
// variant; then it round-trips them.
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_store/stored_forms.hpp"
#include "kivo_store/stored_forms_fixtures.hpp"

namespace {

using namespace store_fixtures;

// ---------------------------------------------------------------------------
// Members of the stored record types, counted here and not in the mapping:
// a structured binding with the wrong count does not compile, so a member
// added to a record must be added here too.
// ---------------------------------------------------------------------------

template <class T>
struct Members;

#define MEMBERS(Type, N)                         \
  template <>                                    \
  struct Members<Type> {                         \
    static constexpr std::size_t count = N;      \
  }

MEMBERS(kivo_compiler::OpId, 1);
MEMBERS(kivo_compiler::TensorId, 1);
MEMBERS(kivo_compiler::Layout, 4);
MEMBERS(kivo_compiler::SpecializationKey, 5);
MEMBERS(kivo_compiler::KernelCommand, 6);
MEMBERS(kivo_compiler::Transfer, 4);
MEMBERS(kivo_compiler::Phase, 1);
MEMBERS(kivo_compiler::Phase::Compute, 2);
MEMBERS(kivo_compiler::Phase::Exchange, 1);
MEMBERS(kivo_compiler::AllocationKind, 1);
MEMBERS(kivo_compiler::AllocationKind::Home, 0);
MEMBERS(kivo_compiler::AllocationKind::HomeAlias, 1);
MEMBERS(kivo_compiler::AllocationKind::ExchangeStaging, 1);
MEMBERS(kivo_compiler::Allocation, 7);
MEMBERS(kivo_compiler::Schedule, 5);
MEMBERS(kivo_compiler::LoweredComputeCommand, 9);
MEMBERS(kivo_compiler::LoweredTileStep, 1);
MEMBERS(kivo_compiler::LoweredTileStep::Exchange, 3);
MEMBERS(kivo_compiler::LoweredTileStep::Compute, 1);
MEMBERS(kivo_compiler::LoweredTileStep::IdleCompute, 2);
MEMBERS(kivo_compiler::LoweredTileProgram, 2);
MEMBERS(kivo_package::RegionSlice, 4);
MEMBERS(kivo_package::Binding, 4);
MEMBERS(kivo_package::ProfileMetadata, 2);
MEMBERS(kivo_package::ProfileStep, 7);
MEMBERS(kivo_package::CycleSample, 3);
MEMBERS(kivo_package::TileProfile, 2);
MEMBERS(kivo_package::ProfileReport, 2);
MEMBERS(kivo_package::memory_profile::MemoryRegion, 7);
MEMBERS(kivo_package::memory_profile::TileMemory, 3);
MEMBERS(kivo_package::memory_profile::MemoryProfile, 3);
MEMBERS(kivo_runtime::InitialBuffer, 3);
MEMBERS(kivo_runtime::ExecutableGraph, 5);
MEMBERS(kivo_runtime::ProfileTileLayout, 4);
MEMBERS(kivo_runtime::ProfileLayout, 2);
MEMBERS(kivo_runtime::AddressRange, 2);
MEMBERS(kivo_runtime::PhaseRange, 2);
MEMBERS(kivo_runtime::StaticTemplateRegion, 2);
MEMBERS(kivo_runtime::ExecutablePacking, 3);
MEMBERS(kivo_runtime::GapPacking, 2);
MEMBERS(sc::StaticPlanPatch, 3);
MEMBERS(sc::TemplateValue, 1);
MEMBERS(sc::TemplateValue::Constant, 1);
MEMBERS(sc::TemplateValue::Record, 1);
MEMBERS(sc::TemplateValue::RecordOffset, 2);
MEMBERS(sc::TemplateValue::Shared, 1);
MEMBERS(sc::StaticTemplateRecordWord, 1);
MEMBERS(sc::StaticTemplateRecordWord::Value, 1);
MEMBERS(sc::StaticTemplateRecordWord::Symbol, 1);
MEMBERS(sc::StaticTemplatePatchValue, 1);
MEMBERS(sc::StaticTemplatePatchValue::Delta, 1);
MEMBERS(sc::StaticTemplatePatchValue::Word, 1);
MEMBERS(sc::StaticTemplatePatchEntry, 2);
MEMBERS(sc::StepRange, 2);
MEMBERS(sc::StaticTemplateStep, 1);
MEMBERS(sc::StaticTemplateStep::Exchange, 6);
MEMBERS(sc::StaticTemplateStep::Compute, 4);
MEMBERS(sc::StaticTemplateStep::Idle, 0);
MEMBERS(sc::StaticTemplatePlan, 11);
MEMBERS(sc::StaticTemplatePlans, 2);
MEMBERS(sc::ExchangeComputeRun, 4);
MEMBERS(sc::ExchangeComputeRunPlan, 2);
MEMBERS(kivo_records::TileInputs, 11);
MEMBERS(kivo_records::Program, 3);
MEMBERS(kivo_records::TilePlacement, 3);
MEMBERS(kivo_records::PlacementResult, 2);
MEMBERS(kivo_records::TileTemplates, 3);
MEMBERS(kivo_records::TemplatesResult, 1);
#undef MEMBERS

/// The members of `r`, whose type has N of them, as a tuple of references.
template <std::size_t N, class T>
auto tie_members(const T& r) {
  // clang-format off
  if constexpr (N == 0) { return std::tuple<>(); }
  else if constexpr (N == 1) { const auto& [a] = r; return std::tie(a); }
  else if constexpr (N == 2) { const auto& [a, b] = r; return std::tie(a, b); }
  else if constexpr (N == 3) { const auto& [a, b, c] = r; return std::tie(a, b, c); }
  else if constexpr (N == 4) { const auto& [a, b, c, d] = r; return std::tie(a, b, c, d); }
  else if constexpr (N == 5) { const auto& [a, b, c, d, e] = r; return std::tie(a, b, c, d, e); }
  else if constexpr (N == 6) { const auto& [a, b, c, d, e, f] = r; return std::tie(a, b, c, d, e, f); }
  else if constexpr (N == 7) { const auto& [a, b, c, d, e, f, g] = r; return std::tie(a, b, c, d, e, f, g); }
  else if constexpr (N == 8) { const auto& [a, b, c, d, e, f, g, h] = r; return std::tie(a, b, c, d, e, f, g, h); }
  else if constexpr (N == 9) {
    const auto& [a, b, c, d, e, f, g, h, i] = r;
    return std::tie(a, b, c, d, e, f, g, h, i);
  } else if constexpr (N == 10) {
    const auto& [a, b, c, d, e, f, g, h, i, j] = r;
    return std::tie(a, b, c, d, e, f, g, h, i, j);
  } else {
    static_assert(N == 11, "add a case for records with more members");
    const auto& [a, b, c, d, e, f, g, h, i, j, k] = r;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k);
  }
  // clang-format on
}

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};
template <class T>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct IsSequence<std::array<T, N>> : std::true_type {};
template <class T>
struct IsSequence<std::map<std::string, T>> : std::true_type {};
template <class K, class V>
struct IsSequence<std::map<K, V>> : std::true_type {};

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 ? name.get() : type.name();
}

/// Which members of each record type, and which alternatives of each variant,
/// held something other than their default somewhere in the records walked.
class Coverage {
 public:
  template <class T>
  void walk(const T& value) {
    if constexpr (IsVariant<T>::value) {
      auto& seen = entry(alternatives_, typeid(T), std::variant_size_v<T>);
      seen[value.index()] = true;
      std::visit([&](const auto& alternative) { walk(alternative); }, value);
    } else if constexpr (requires { Members<T>::count; }) {
      auto& seen = entry(members_, typeid(T), Members<T>::count);
      const auto members = tie_members<Members<T>::count>(value);
      std::apply(
          [&](const auto&... member) {
            [[maybe_unused]] std::size_t i = 0;
            (
                [&] {
                  using M = std::remove_cvref_t<decltype(member)>;
                  // A variant without a default is covered by its alternatives.
                  if constexpr (std::is_default_constructible_v<M>) {
                    if (!(member == M{})) seen[i] = true;
                  } else {
                    seen[i] = true;
                  }
                  ++i;
                  walk(member);
                }(),
                ...);
          },
          members);
    } else if constexpr (requires { value.has_value(); *value; }) {
      if (value) walk(*value);
    } else if constexpr (requires { value.get(); *value; }) {
      if (value) walk(*value);
    } else if constexpr (requires { value.first; value.second; }) {
      walk(value.first);
      walk(value.second);
    } else if constexpr (requires { value.begin(); value.end(); } && !std::is_same_v<T, std::string>) {
      for (const auto& element : value) walk(element);
    } else {
      static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>,
                    "a stored type this test does not know: give it a Members entry");
    }
  }

  /// Each member or alternative never seen with other than its default.
  [[nodiscard]] std::vector<std::string> gaps() const {
    std::vector<std::string> found;
    for (const auto& [name, seen] : members_) {
      for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) found.push_back(name + ": member " + std::to_string(i));
      }
    }
    for (const auto& [name, seen] : alternatives_) {
      for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) found.push_back(name + ": alternative " + std::to_string(i));
      }
    }
    return found;
  }

 private:
  using Table = std::map<std::string, std::vector<bool>>;
  static std::vector<bool>& entry(Table& table, const std::type_info& type, std::size_t size) {
    return table.try_emplace(type_name(type), size, false).first->second;
  }

  Table members_;
  Table alternatives_;
};

}  // namespace

TEST_CASE("every field of every stored record survives both encodings") {
  const auto program = full_program();
  const auto layout = full_layout();
  const auto report = full_report();
  const auto memory = full_memory_profile();
  const auto placement = full_placement();
  // The placements of a card whose tiles share one code base.
  const kivo_records::PlacementResult common{U32_MAX, {{1, std::nullopt, {}}}};
  const auto templates = full_templates();
  const auto plan = full_plan();
  const auto run = full_run();

  Coverage coverage;
  coverage.walk(program);
  coverage.walk(layout);
  coverage.walk(report);
  coverage.walk(memory);
  coverage.walk(placement);
  coverage.walk(common);
  coverage.walk(templates);
  coverage.walk(plan);
  coverage.walk(run);
  for (const auto& gap : coverage.gaps()) CHECK_MESSAGE(false, "always at its default: " << gap);

  check_round_trip(program);
  check_round_trip(program.graph);
  check_round_trip(program.tile_programs);
  check_round_trip(program.tile_inputs);
  check_round_trip(layout);
  check_round_trip(report);
  check_round_trip(memory);
  check_round_trip(placement);
  check_round_trip(common);
  check_round_trip(templates);
  check_round_trip(plan);
  check_round_trip(run);
}

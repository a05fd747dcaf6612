// Writes the stored-form test records of every document kind (each filled
// with every alternative, the widest numbers, odd texts, optionals present
// and absent, and the empty records the round-trip tests also use) in both
// encodings, for readers of the compact form written apart from this code
// base: each must expand NAME.cbor to what NAME.json holds.
//
// Usage: kivo_store_fixture_documents DIRECTORY
// Writes DIRECTORY/NAME.cbor and DIRECTORY/NAME.json for every record and
// prints the names, one a line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_store/stored_forms.hpp"

// The fixtures check their round trip with doctest's assertions; this
// program only writes the records and runs no test.
#define DOCTEST_CONFIG_DISABLE
#include "kivo_store/stored_forms_fixtures.hpp"

namespace {

using namespace store_fixtures;

/// Writes `record` as NAME.json and NAME.cbor in `directory`.
template <class Record>
kivo::Result<void> write_both(const std::filesystem::path& directory, const std::string& name, const Record& record) {
  KIVO_TRY_VOID(kivo_store::write_file(directory / (name + ".json"), record, kivo_store::Encoding::Json));
  KIVO_TRY_VOID(kivo_store::write_file(directory / (name + ".cbor"), record, kivo_store::Encoding::Binary));
  std::printf("%s\n", name.c_str());
  return {};
}

kivo::Result<void> write_all(const std::filesystem::path& directory) {
  const kivo_records::Program program = full_program();
  KIVO_TRY_VOID(write_both(directory, "program", program));
  KIVO_TRY_VOID(write_both(directory, "empty_program", kivo_records::Program{}));
  KIVO_TRY_VOID(write_both(directory, "executable_graph", program.graph));
  KIVO_TRY_VOID(write_both(directory, "lowered_programs", program.tile_programs));
  KIVO_TRY_VOID(write_both(directory, "no_lowered_programs", std::vector<kivo_compiler::LoweredTileProgram>{}));
  KIVO_TRY_VOID(write_both(directory, "tile_inputs", program.tile_inputs));
  KIVO_TRY_VOID(write_both(directory, "profile_layout", full_layout()));
  KIVO_TRY_VOID(write_both(directory, "profile_report", full_report()));
  KIVO_TRY_VOID(write_both(directory, "memory_profile", full_memory_profile()));
  KIVO_TRY_VOID(write_both(directory, "placement", full_placement()));
  KIVO_TRY_VOID(write_both(directory, "placement_with_common_base",
                           kivo_records::PlacementResult{U32_MAX, {{1, std::nullopt, {}}}}));
  KIVO_TRY_VOID(write_both(directory, "templates", full_templates()));
  KIVO_TRY_VOID(write_both(directory, "static_template_plan", full_plan()));
  KIVO_TRY_VOID(write_both(directory, "empty_static_template_plan", kivo_runtime::static_codegen::StaticTemplatePlan{}));
  KIVO_TRY_VOID(write_both(directory, "exchange_compute_run", full_run()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kivo_store_fixture_documents DIRECTORY\n", stderr);
    return 2;
  }
  const auto written = write_all(argv[1]);
  if (!written) {
    std::fprintf(stderr, "kivo_store_fixture_documents: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}

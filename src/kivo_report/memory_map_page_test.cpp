#include "kivo_report/memory_map_page.hpp"
#include "support/scratch.hpp"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <doctest/doctest.h>

namespace {

using kivo_package::memory_profile::MemoryProfile;
using kivo_package::memory_profile::MemoryRegion;
using kivo_package::memory_profile::TileMemory;

// One tile with `count` regions of distinct sizes and lifetimes.
MemoryProfile profile_of(std::uint32_t count) {
  MemoryProfile profile{0x4C000, 0x9C000, {TileMemory{0, 0, {}}}};
  for (std::uint32_t i = 0; i < count; ++i) {
    profile.tiles[0].regions.push_back(
        MemoryRegion{0x4C000U + 64U * i, 64U + i, "home", "tensor " + std::to_string(i) + " home", i, i % 7, i % 7 + 3});
  }
  return profile;
}

std::string page_text(const MemoryProfile& profile, std::string_view timeline_page) {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("map.html");
  const auto written = kivo_report::write_memory_map(path, profile, kivo_runtime::ExecutableGraph{}, {}, "title", timeline_page);
  REQUIRE_MESSAGE(written, written.error().message);
  CHECK(*written == profile.tiles[0].regions.size());
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_CASE("the memory map links to a timeline page only when given one, escaped for the page") {
  const auto profile = profile_of(3);
  CHECK(page_text(profile, "").find(R"("timelinePage":)") == std::string::npos);
  // A link that would end the page's script element stays inside its string.
  const std::string page = page_text(profile, "t\"l</script>.html#x");
  CHECK(page.find(R"("timelinePage":"t\"l\u003c/script\u003e.html#x")") != std::string::npos);
  CHECK(page.find("l</script>.html") == std::string::npos);
}

TEST_CASE("the memory map's columns come in base64 pieces that decode one at a time") {
  // Enough regions for several pieces of column bytes.
  const std::string page = page_text(profile_of(30000), "");
  const std::string open = R"(<script class="kivo-piece" type="application/octet-stream" data-part="columns">)";
  const std::string close = "</script><script>kivoTake();</script>\n";
  std::vector<std::string> pieces;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    const std::size_t end = page.find(close, from);
    REQUIRE(end != std::string::npos);
    pieces.push_back(page.substr(from, end - from));
  }
  REQUIRE(pieces.size() > 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    CAPTURE(i);
    // Whole groups of four, padded only at the very end: each piece
    // decodes on its own into the bytes that follow the previous one's.
    CHECK(pieces[i].size() % 4 == 0);
    CHECK(pieces[i].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
          std::string::npos);
    if (i + 1 < pieces.size()) CHECK(pieces[i].find('=') == std::string::npos);
  }
  // The page starts drawing once every piece is in.
  CHECK(page.find("<script>kivoStart();</script>") > page.rfind(close));
}

TEST_CASE("the memory map names a home region its tile does not produce by the call that produces it elsewhere") {
  // Tile 0 holds tensors 5, 6 and 7 at home, named by the profile as it
  // could: tensor 5 comes from a call on tile 1, tensor 6 from no call, and
  // tensor 7 has a name of its own.
  MemoryProfile profile{0x4C000, 0x9C000, {TileMemory{0, 0, {}}}};
  for (const std::uint64_t tensor : {5U, 6U}) {
    profile.tiles[0].regions.push_back(MemoryRegion{0x4C000U + 64U * static_cast<std::uint32_t>(tensor), 64, "home",
                                                    "tensor " + std::to_string(tensor) + " home", tensor, 0, 2});
  }
  profile.tiles[0].regions.push_back(MemoryRegion{0x4D000, 64, "home", "logits", 7, 0, 2});
  kivo_records::Program program;
  kivo_compiler::Phase::Compute compute;
  for (const std::uint64_t tensor : {5U, 7U}) {
    kivo_compiler::KernelCommand command;
    command.tile = 1;
    command.output = kivo_compiler::TensorId{tensor};
    command.specialization.operation = "norm_f16";
    command.metadata["label"] = "layer 3 norm";
    compute.commands.push_back(command);
  }
  program.graph.schedule.phases.push_back(kivo_compiler::Phase{compute});
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("map.html");
  REQUIRE(kivo_report::write_memory_map(path, profile, program.graph, program.tile_inputs, "title", ""));
  std::ifstream in(path);
  const std::string page(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  // The names' table, each tensor number a mark.
  CHECK(page.find(R"("names":["output of layer 3 norm, kernel norm_f16: tensor \u0001 home","tensor \u0001 home","logits"])") !=
        std::string::npos);
}

/*
 * Turns files of f32 values into f143 blocks, each block with its own scale, and back again.
 * Registration gives each subcommand an F143Command that the parser fills in; the callback of the
 * chosen one then runs its method and stores the Outcome for the caller. Encoding leaves two
 * files, the bytes and the scales beside them, and decoding finds the scales again by the same
 * naming rule, so the pair has to stay together under matching names. Output paths are checked
 * before any input is read, and a summary is printed once the writes have succeeded.
 */
#include "kivo_cli/f143_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_io/files.hpp"
#include "kivo_tool/f143_blocks.hpp"

namespace kivo_cli {
namespace {

namespace fs = std::filesystem;

/// The file of scales that lies beside an f143 byte file.
fs::path scales_path(const fs::path& bytes_path) {
  // Appending with += adds no separator and keeps the extension: out.bin gives out.bin.scales.
  // Encode and decode both take the name from here, which is what lets them find the same file.
  fs::path path = bytes_path;
  path += ".scales";
  return path;
}

// The cast keeps the bits of each scale, so -3 is stored as byte 253; decode() casts 253 back to
// -3.
std::vector<std::uint8_t> scale_bytes(const std::vector<std::int8_t>& scales) {
  std::vector<std::uint8_t> bytes(scales.size());
  std::transform(scales.begin(), scales.end(), bytes.begin(), [](std::int8_t s) { return static_cast<std::uint8_t>(s); });
  return bytes;
}

std::string scale_summary(std::size_t values, std::size_t block, const std::vector<std::int8_t>& scales) {
  // With no scales both iterators are the end and must not be dereferenced, so the range is then
  // printed as 0 to 0.
  const auto [low, high] = std::minmax_element(scales.begin(), scales.end());
  return fmt::format("values            {}\nblocks            {} of {} values\nscales            {} to {}\n", values,
                     scales.size(), block, scales.empty() ? 0 : int{*low}, scales.empty() ? 0 : int{*high});
}

/// The f32 values of the file at `path`.
kivo::Result<std::vector<float>> read_values(const std::string& path) {
  KIVO_TRY(const auto bytes, kivo_io::read_bytes(path));
  return kivo_tool::f32_values(bytes, path);
}

}  // namespace

Outcome F143Command::scale() const {
  if (!output.empty()) {
    if (auto bad = check_target(output)) return bad;
  }
  auto values = read_values(input);
  if (!values) return failed(values.error());
  auto scales = kivo_tool::f143_block_scales(*values, block);
  // A refusal of the values or the block size ends as a usage error, exit status 2, whereas an
  // unreadable input ends with 1.
  if (!scales) return misused(scales.error());
  if (!output.empty()) {
    if (auto written = kivo_io::write_bytes(output, scale_bytes(*scales)); !written) return failed(written.error());
  }
  fmt::print("{}", scale_summary(values->size(), block, *scales));
  return std::nullopt;
}

Outcome F143Command::encode() const {
  // The two names are checked together, so a link that makes the scales file the same file as the
  // output is refused before the input is read.
  if (auto bad = check_outputs({output, scales_path(output)})) return bad;
  auto values = read_values(input);
  if (!values) return failed(values.error());
  auto scales = kivo_tool::f143_block_scales(*values, block);
  if (!scales) return misused(scales.error());
  auto encoded = kivo_tool::f143_encode_blocks(*values, *scales, block);
  if (!encoded) return failed(encoded.error());
  // Both files are written and synced before either goes in place.
  auto bytes_file = kivo_io::stage_bytes(output, *encoded);
  if (!bytes_file) return failed(bytes_file.error());
  auto scales_file = kivo_io::stage_bytes(scales_path(output), scale_bytes(*scales));
  if (!scales_file) return failed(scales_file.error());
  if (auto sealed = bytes_file->seal(); !sealed) return failed(sealed.error());
  if (auto sealed = scales_file->seal(); !sealed) return failed(sealed.error());
  // The scales go in place first: once the new byte file appears under its name, the scales that
  // decode() needs for it are already committed.
  if (auto committed = scales_file->commit(); !committed) return failed(committed.error());
  if (auto committed = bytes_file->commit(); !committed) return failed(committed.error());
  fmt::print("{}encoded           {} bytes to {}, scales to {}\n", scale_summary(values->size(), block, *scales),
             encoded->size(), output, scales_path(output).string());
  return std::nullopt;
}

Outcome F143Command::decode() const {
  if (auto bad = check_target(output)) return bad;
  auto bytes = kivo_io::read_bytes(input);
  if (!bytes) return failed(bytes.error());
  auto scale_file = kivo_io::read_bytes(scales_path(input));
  if (!scale_file) return failed(scale_file.error());
  std::vector<std::int8_t> scales(scale_file->size());
  std::transform(scale_file->begin(), scale_file->end(), scales.begin(),
                 [](std::uint8_t s) { return static_cast<std::int8_t>(s); });
  // The block size comes from --block here as well, not from either file, so it has to repeat the
  // value given when encoding.
  auto values = kivo_tool::f143_decode_blocks(*bytes, scales, block);
  if (!values) return failed(kivo::Error{fmt::format("{}: {}", input, values.error().message)});
  if (auto written = kivo_io::write_bytes(output, kivo_tool::f32_bytes(*values)); !written) {
    return failed(written.error());
  }
  fmt::print("{}decoded           {} values to {}\n", scale_summary(values->size(), block, scales), values->size(),
             output);
  return std::nullopt;
}

void add_f143_commands(CLI::App& app, Outcome& outcome) {
  auto* f143_command = app.add_subcommand("f143", "Encode raw little-endian f32 files as f143 blocks and back");
  f143_command->require_subcommand(1);
  const auto add_f143 = [&](std::string_view name, std::string_view about, std::string_view input,
                            bool output_required, Outcome (F143Command::*run)() const) {
    // The parser writes into the fields of this object after this function has returned. The
    // callback holds a copy of the pointer, which keeps the object alive until then.
    auto command = std::make_shared<F143Command>();
    auto* sub = f143_command->add_subcommand(std::string(name), std::string(about));
    sub->add_option(std::string(input), command->input, "Input file")->required();
    // The range is inclusive, 1 to 1073741824, and keeps a block size of 0 away from the methods,
    // which do not test for it.
    sub->add_option("--block", command->block, "Values per block, each block with its own scale")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 30U))
        ->capture_default_str();
    auto* out = sub->add_option("-o,--output", command->output, "Output file");
    if (output_required) out->required();
    sub->callback([command, run, &outcome] { outcome = ((*command).*run)(); });
  };
  add_f143("scale", "Print (and with -o write) the scale of every block", "VALUES", false, &F143Command::scale);
  add_f143("encode", "Encode f32 values; the scales go to OUTPUT.scales beside the bytes", "VALUES", true,
           &F143Command::encode);
  add_f143("decode", "Decode f143 bytes with the scales in BYTES.scales", "BYTES", true, &F143Command::decode);
}

}  // namespace kivo_cli

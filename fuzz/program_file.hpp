// The program file as the fuzz targets of the card-wide operations read it:
// the bytes are a stored program (JSON or CBOR), read as `kivo` reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"

namespace kivo_fuzz {

/// Returns the program stored in the bytes when it reads and has the shape
/// the card-wide operations pair up; nothing otherwise.
inline std::optional<kivo_records::Program> program_file(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto program = kivo_store::decode<kivo_records::Program>(bytes, "fuzz");
  if (!program || !kivo_tool::check_program_shape(*program)) return std::nullopt;
  return std::move(*program);
}

}  // namespace kivo_fuzz

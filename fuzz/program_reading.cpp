// Fuzzes the program file reader that reads a binary program in parts on
// several threads: on any bytes it must give exactly what the general reader
// gives, the same program or the same message. The bytes reach it as a file
// in memory, opened by its /proc path like any other file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "memory_file.hpp"
#include "kivo_store/stored_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kivo_fuzz::MemoryFile file("program");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = file.hold(bytes);
  const auto in_parts = kivo_store::read_program_file(path, {.threads = 2});
  const auto whole = kivo_store::decode<kivo_records::Program>(bytes, path);
  kivo_fuzz::require(in_parts.has_value() == whole.has_value(), "both readers accept or both refuse");
  if (whole) {
    kivo_fuzz::require(*in_parts == *whole, "both readers give the same program");
  } else {
    kivo_fuzz::require(in_parts.error().message == whole.error().message, "both readers give the same message");
  }
  return 0;
}

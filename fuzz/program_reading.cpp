// Fuzzes the program file reader that reads a binary program in parts on
// several threads: on any bytes it must give exactly what the general reader
// gives, the same program or the same message. The bytes reach it as a file
// in memory, opened by its /proc path like any other file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "kivo_store/stored_forms.hpp"

namespace {

/// A file in memory that each input overwrites, opened once per process.
class MemoryFile {
 public:
  MemoryFile() : descriptor_(memfd_create("program", 0)) {
    kivo_fuzz::require(descriptor_ >= 0, "a file in memory can be made");
    path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(descriptor_); }

  /// Makes `bytes` the whole content of the file and returns its path.
  const std::string& hold(std::string_view bytes) {
    kivo_fuzz::require(ftruncate(descriptor_, 0) == 0, "the file empties");
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t count = pwrite(descriptor_, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(written));
      kivo_fuzz::require(count > 0, "the file takes the input");
      written += static_cast<std::size_t>(count);
    }
    return path_;
  }

 private:
  int descriptor_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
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

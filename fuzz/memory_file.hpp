// A file in memory for the fuzz targets of readers that take a path: each
// input overwrites it, and readers open it by its /proc path like any file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"

namespace kivo_fuzz {

/// A file in memory that each input overwrites, opened once per process.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : descriptor_(memfd_create(name, 0)) {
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

}  // namespace kivo_fuzz

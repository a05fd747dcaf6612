// A folder of its own for each test case that writes files. CTest runs cases
// as parallel processes, and two runs of the suite may share a machine, so no
// case may use a fixed name in a shared folder. Every folder lies below the
// build tree's scratch root (KIVO_SCRATCH_ROOT, set by the build for tests
// and benchmarks), never in the machine's temporary folder; inside it each
// case gets a folder that mkdtemp creates under a name no other process
// holds. The folder is removed with everything in it when the case ends.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifndef KIVO_SCRATCH_ROOT
#error "KIVO_SCRATCH_ROOT names the build tree's folder for test files; the build sets it"
#endif

namespace kivo_testing {

/// A new, empty folder below the build tree's scratch root, removed on destruction.
class ScratchFolder {
 public:
  ScratchFolder() {
    const std::filesystem::path root = KIVO_SCRATCH_ROOT;
    std::filesystem::create_directories(root);
    // mkdtemp replaces the trailing Xs with characters that make the name unique.
    std::string unique = (root / "case-XXXXXX").string();
    if (::mkdtemp(unique.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
    }
    folder_ = unique;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  /// The folder itself.
  [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }
  /// The path of `name` inside the folder; nothing is created.
  [[nodiscard]] std::filesystem::path path(std::string_view name) const { return folder_ / name; }

 private:
  std::filesystem::path folder_;
};

}  // namespace kivo_testing

// A folder of its own for each test case that writes files. CTest runs cases
// as parallel processes, and two runs of the suite may share a machine: a
// fixed name in the shared temporary folder would let them overwrite each
// other's files. The folder is made with a name no other process can hold
// and is removed with everything in it when the case ends.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo_testing {

/// A new, empty folder under the system's temporary folder, removed on destruction.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
    }
    folder_ = pattern;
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

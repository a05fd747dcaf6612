#include "kivo_io/file_names.hpp"

#include <algorithm>
#include <string>

namespace kivo_io {
namespace {

/// `c` in lower case when it is an ASCII capital; as it is otherwise, so
/// that the bytes of other scripts are compared as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string own = path.extension().string();
  return std::equal(own.begin(), own.end(), extension.begin(), extension.end(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

}  // namespace kivo_io

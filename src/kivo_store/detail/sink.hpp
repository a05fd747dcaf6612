// The byte sink the stored-form emitters write into: a buffer in front of a
// string or of an atomic file, so that emitters can hand on a byte or a few
// at a time cheaply. The first failure of the file is kept and later bytes
// are dropped.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/result.hpp"
#include "kivo_io/files.hpp"

namespace kivo_store::detail {

/// A buffered sink of bytes into a string or an atomic file. Its
/// `push_back(char)` and `append(std::string_view)` are what
/// kivo_io::append_json_string writes into.
class Sink {
 public:
  explicit Sink(std::string& out) : text_(&out), capacity_(std::size_t{64} << 10U) { allocate(); }
  explicit Sink(kivo_io::AtomicFile& file) : file_(&file), capacity_(std::size_t{1} << 20U) { allocate(); }

  void push_back(char byte) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = byte;
  }
  void append(std::string_view data) {
    if (data.size() > capacity_ - used_) {
      flush();
      if (data.size() >= capacity_) {
        deliver(data);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
  }
  /// Hands the buffered bytes on.
  void flush() {
    deliver(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  /// Hands the buffered bytes on; fails as the file's first failed write did.
  [[nodiscard]] kivo::Result<void> finish() {
    flush();
    if (error_) return kivo::unexpected(*error_);
    return {};
  }

 private:
  void allocate() { buffer_ = std::make_unique_for_overwrite<char[]>(capacity_); }
  void deliver(std::string_view data) {
    if (data.empty() || error_) return;
    if (text_ != nullptr) {
      text_->append(data);
    } else if (auto written = file_->write(data); !written) {
      error_ = std::move(written).error();
    }
  }

  std::string* text_ = nullptr;
  kivo_io::AtomicFile* file_ = nullptr;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::optional<kivo::Error> error_;
};

}  // namespace kivo_store::detail

/*
 * Gathers bytes in one buffer while a task writes the other to the file. hand_on() waits for the
 * earlier write, swaps the buffers and starts the next, so at most one write is in flight.
 * `handed_` marks where the file's share ends and the buffer's begins, and the first failure stays
 * in `error_`.
 */
#include "kivo_io/buffered_file.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace kivo_io {

BufferedFile::BufferedFile(AtomicFile& file)
    : file_(file), buffer_(FLUSH_BYTES + FLUSH_BYTES / 8U), at_(buffer_.data()), end_(buffer_.data() + buffer_.size()) {}

BufferedFile::~BufferedFile() { wait(); }

void BufferedFile::make_room(std::size_t bytes) {
  if (static_cast<std::size_t>(at_ - buffer_.data()) >= FLUSH_BYTES) hand_on();
  const auto used = static_cast<std::size_t>(at_ - buffer_.data());
  if (buffer_.size() - used >= bytes) return;
  // Resizing may move the storage, so both pointers are set again from the saved offset.
  buffer_.resize(used + bytes);
  at_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

void BufferedFile::wait() {
  if (!writing_.valid()) return;
  // get() leaves the future invalid, so a further wait() returns at once.
  auto written = writing_.get();
  if (!written && !error_) error_ = std::move(written).error();
}

void BufferedFile::hand_on() {
  wait();
  const auto used = static_cast<std::size_t>(at_ - buffer_.data());
  if (!error_ && used > 0) {
    // Only sound after wait(): until then the task still reads `spare_`. On the first swap the
    // incoming buffer is empty, hence the resize.
    std::swap(buffer_, spare_);
    if (buffer_.size() < FLUSH_BYTES + FLUSH_BYTES / 8U) buffer_.resize(FLUSH_BYTES + FLUSH_BYTES / 8U);
    const std::string_view bytes(spare_.data(), used);
    handed_ += used;
    try {
      writing_ = std::async(std::launch::async, [this, bytes] { return file_.write(bytes); });
    } catch (const std::system_error&) {
      // No thread to be had: the file takes the bytes now.
      if (auto written = file_.write(bytes); !written) error_ = std::move(written).error();
    }
  }
  // Reached after a failure too, which is how later bytes get dropped.
  at_ = buffer_.data();
  end_ = buffer_.data() + buffer_.size();
}

void BufferedFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (offset < handed_) {
    // With 100 bytes handed on, 5 bytes at offset 97 split into 3 for the file and 2 for the start
    // of the buffer.
    const auto in_file = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), handed_ - offset));
    wait();
    if (!error_) {
      if (auto written = file_.write_at(offset, bytes.substr(0, in_file)); !written) error_ = std::move(written).error();
    }
    bytes.remove_prefix(in_file);
    offset += in_file;
  }
  if (!bytes.empty()) std::memcpy(buffer_.data() + (offset - handed_), bytes.data(), bytes.size());
}

kivo::Result<void> BufferedFile::finish() {
  hand_on();
  wait();
  return status();
}

kivo::Result<void> BufferedFile::status() const {
  if (error_) return kivo::unexpected(*error_);
  return {};
}

}  // namespace kivo_io

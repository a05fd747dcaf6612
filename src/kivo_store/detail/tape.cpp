// The SAX handler that turns nlohmann-json's parse events into a tape.
#include "kivo_store/detail/tape.hpp"

#include <cerrno>
#include <exception>
#include <iterator>
#include <limits>
#include <new>

#include <nlohmann/json.hpp>

namespace kivo_store::detail {

std::uint64_t Tape::push(const Token& token) {
  if (size_ % CHUNK_TOKENS == 0 && size_ / CHUNK_TOKENS == chunks_.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<Token[]>(CHUNK_TOKENS));
  }
  at(size_) = token;
  return size_++;
}

std::uint64_t Tape::store_text(std::string_view text) {
  if (text.size() > ARENA_CHUNK / 4) {
    // A long text gets a chunk of its own; short texts keep filling the open one.
    auto own = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(own.get(), text.data(), text.size());
    arena_.push_back(std::move(own));
    return std::uint64_t{arena_.size() - 1} << 32U;
  }
  if (ARENA_CHUNK - arena_used_ < text.size()) {
    arena_.push_back(std::make_unique_for_overwrite<char[]>(ARENA_CHUNK));
    open_chunk_ = arena_.size() - 1;
    arena_used_ = 0;
  }
  const std::uint64_t position = (std::uint64_t{open_chunk_} << 32U) | arena_used_;
  if (!text.empty()) std::memcpy(arena_[open_chunk_].get() + arena_used_, text.data(), text.size());
  arena_used_ += text.size();
  return position;
}

bool Tape::intern_key(std::string_view name, std::uint32_t& id) {
  // Few distinct names: a document repeats the same few dozen field names.
  if (const auto found = key_ids_.find(name); found != key_ids_.end()) {
    id = found->second;
    return true;
  }
  if (key_names_.size() >= MAX_KEYS) return false;
  id = static_cast<std::uint32_t>(key_names_.size());
  key_names_.emplace_back(name);
  key_ids_.emplace(key_names_.back(), id);
  return true;
}

int FileInput::peek_content() {
  for (;;) {
    if (position_ == end_ && !refill()) return -1;
    const char byte = buffer_[position_];
    if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return static_cast<unsigned char>(byte);
    ++position_;
  }
}

bool FileInput::refill() {
  if (error_ != 0) return false;
  const std::size_t read = std::fread(buffer_.get(), 1, BUFFER_SIZE, file_);
  if (read == 0) {
    if (std::ferror(file_) != 0) error_ = errno != 0 ? errno : EIO;
    return false;
  }
  position_ = 0;
  end_ = read;
  return true;
}

namespace {

using json = nlohmann::json;

/// Builds the tape from SAX events. A false return stops the parser; the
/// handler then holds the reason in `error` unless the parser reported it.
class TapeBuilder {
 public:
  TapeBuilder(Tape& tape, std::string_view source, bool json_input)
      : tape_(tape), source_(source), json_(json_input) {}

  std::string error;

  bool null() { return scalar(TokenKind::Null, 0, 0); }
  bool boolean(bool value) { return scalar(value ? TokenKind::True : TokenKind::False, 0, 0); }
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    return scalar(TokenKind::Negative, 0, static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (!stack_.empty() && !stack_.back().object && value <= std::numeric_limits<std::uint32_t>::max()) {
      Frame& frame = stack_.back();
      const auto word = static_cast<std::uint32_t>(value);
      if (frame.run == NO_RUN) {
        frame.run = tape_.push(Token{static_cast<std::uint32_t>(TokenKind::U32Run), 0, 0});
      }
      Token& run = tape_.at(frame.run);
      const std::uint32_t element = run.extra;
      if (element == std::numeric_limits<std::uint32_t>::max()) return too_many();
      if (element % 4U == 0) tape_.push(Token{});
      tape_.at(frame.run).extra = element + 1;
      tape_.set_run_value(frame.run, element, word);
      return count_element();
    }
    return scalar(TokenKind::Unsigned, 0, value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    const std::string shown = text.empty() ? fmt::format("{}", value) : text;
    return scalar(TokenKind::Float, static_cast<std::uint32_t>(shown.size()), tape_.store_text(shown));
  }
  bool string(json::string_t& value) {
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
      error = fmt::format("{}: text longer than 4 GiB", source_);
      return false;
    }
    return scalar(TokenKind::String, static_cast<std::uint32_t>(value.size()), tape_.store_text(value));
  }
  bool binary(json::binary_t& /*value*/) { return scalar(TokenKind::Binary, 0, 0); }

  bool start_object(std::size_t /*claimed*/) { return open(TokenKind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*claimed*/) { return open(TokenKind::Array); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    std::uint32_t id = 0;
    if (!tape_.intern_key(name, id)) {
      error = fmt::format("{}: more than {} distinct field names", source_, Tape::MAX_KEYS);
      return false;
    }
    pending_key_ = id + 1;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at
    // line 1, column 5: syntax error ..."; keep what follows the location.
    std::string_view what = ex.what();
    if (const auto at = what.find("parse error"); at != std::string_view::npos) {
      if (const auto colon = what.find(": ", at); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    error = fmt::format("{}: malformed {} at byte {}: {}", source_, json_ ? "JSON" : "binary document", position,
                        what);
    return false;
  }

 private:
  static constexpr std::uint64_t NO_RUN = std::numeric_limits<std::uint64_t>::max();

  struct Frame {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    bool object = false;
    /// The open run of small unsigned elements, while the last element was one.
    std::uint64_t run = NO_RUN;
  };

  bool too_many() {
    error = fmt::format("{}: more than {} elements in one array or object", source_,
                        std::numeric_limits<std::uint32_t>::max());
    return false;
  }
  bool count_element() {
    if (stack_.empty()) return true;
    Frame& frame = stack_.back();
    if (frame.count == std::numeric_limits<std::uint32_t>::max()) return too_many();
    ++frame.count;
    return true;
  }
  bool scalar(TokenKind kind, std::uint32_t extra, std::uint64_t value) {
    if (!stack_.empty()) stack_.back().run = NO_RUN;
    tape_.push(Token{static_cast<std::uint32_t>(kind) | (pending_key_ << 8U), extra, value});
    pending_key_ = 0;
    return count_element();
  }
  bool open(TokenKind kind) {
    if (stack_.size() >= MAX_DEPTH) {
      error = fmt::format("{}: nesting deeper than {} levels", source_, MAX_DEPTH);
      return false;
    }
    if (!count_element()) return false;
    if (!stack_.empty()) stack_.back().run = NO_RUN;
    const std::uint64_t start = tape_.push(Token{static_cast<std::uint32_t>(kind) | (pending_key_ << 8U), 0, 0});
    pending_key_ = 0;
    stack_.push_back(Frame{start, 0, kind == TokenKind::Object, NO_RUN});
    return true;
  }
  bool close() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    Token& token = tape_.at(frame.start);
    token.extra = frame.count;
    token.value = tape_.size();
    return true;
  }

  Tape& tape_;
  std::string_view source_;
  bool json_;
  std::vector<Frame> stack_;
  std::uint32_t pending_key_ = 0;
};

/// An input iterator over a FileInput, for nlohmann's iterator adapter.
class FileIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  FileIterator() = default;
  explicit FileIterator(FileInput* input) : input_(input), current_(input->get()) {}

  char operator*() const { return static_cast<char>(current_); }
  FileIterator& operator++() {
    current_ = input_->get();
    return *this;
  }
  FileIterator operator++(int) {
    FileIterator before = *this;
    ++*this;
    return before;
  }
  /// Iterators compare equal when both are at the end.
  friend bool operator==(const FileIterator& left, const FileIterator& right) {
    return left.at_end() == right.at_end();
  }

 private:
  [[nodiscard]] bool at_end() const { return input_ == nullptr || current_ < 0; }

  FileInput* input_ = nullptr;
  int current_ = -1;
};

template <class Iterator>
kivo::Result<void> run_parser(Iterator first, Iterator last, bool json_input, std::string_view source,
                              Tape& tape) {
  TapeBuilder builder(tape, source, json_input);
  try {
    const bool parsed = json::sax_parse(std::move(first), std::move(last), &builder,
                                        json_input ? json::input_format_t::json : json::input_format_t::cbor,
                                        /*strict=*/true);
    if (parsed) return {};
    if (builder.error.empty()) return kivo::fail("{}: malformed document", source);
    return kivo::fail_with(std::move(builder.error));
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: out of memory while parsing", source);
  } catch (const std::exception& ex) {
    return kivo::fail("{}: malformed document: {}", source, ex.what());
  }
}

}  // namespace

kivo::Result<void> parse_tape(std::string_view bytes, bool json_input, std::string_view source, Tape& tape) {
  return run_parser(bytes.data(), bytes.data() + bytes.size(), json_input, source, tape);
}

kivo::Result<void> parse_tape(FileInput& input, bool json_input, std::string_view source, Tape& tape) {
  return run_parser(FileIterator(&input), FileIterator(), json_input, source, tape);
}

}  // namespace kivo_store::detail

/*
 * Exercises the binary decoder through decode and read_file, comparing whole error messages so
 * that both the wording and the reported byte are pinned. Hand-written byte strings cover
 * malformed input, the nesting limit and the number widths; the last of these reads a decoded
 * value back out of the reader's complaint about it. Large generated programs cover the opposite
 * direction: they are encoded, decoded from memory and from a scratch file, and compared with the
 * original. Their sizes are chosen against a read buffer of 1 MiB, so changing that size can leave
 * the refill cases untested.
 */
#include "kivo_store/version1/decoder.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_store/stored_forms.hpp"
#include "support/scratch.hpp"

using namespace std::string_literals;
using kivo_compiler::LoweredTileStep;
using kivo_store::Encoding;
using kivo_records::Program;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Requires the decode to fail before the error is touched. The name passed here is the prefix each
// expected message starts with.
std::string error_of(const std::string& bytes) {
  const auto decoded = kivo_store::decode<kivo_records::Program>(bytes, "prog.cbor");
  REQUIRE_FALSE(decoded.has_value());
  return decoded.error().message;
}

/// A file of `bytes` in a scratch folder of its own, removed at the end.
struct ScratchFile {
  // Declared before path, whose initializer uses it; members are initialized in declaration order.
  kivo_testing::ScratchFolder scratch;
  std::filesystem::path path = scratch.path("document.cbor");

  // The stream is closed when the constructor ends, so the bytes are flushed before a test opens
  // the file. Binary mode keeps newline bytes from being translated on some platforms.
  explicit ScratchFile(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

/// A program whose binary form crosses three read buffers of 1 MiB, one in
/// each of: a long row of five-byte words (behind `shift` one-byte words), a
/// text longer than a buffer, and many steps with nine-byte numbers.
kivo_records::Program wide_program(std::size_t shift) {
  kivo_records::Program program;
  // CBOR fits integers below 24 into their initial byte, so each 7 adds a single byte and moves
  // what follows by one.
  const auto small = kivo_compiler::make_row(std::vector<std::uint32_t>(shift, 7));
  // U32_MAX takes an initial byte and four more, so the row fills 1,500,000 bytes, more than the
  // 1,048,576 of one buffer.
  const auto large = kivo_compiler::make_row(std::vector<std::uint32_t>(300'000, U32_MAX));
  // The text has 1,060,921 letters and ends in a two-byte UTF-8 character, so it can't fit in one
  // buffer wherever it starts.
  program.graph.outputs = {{std::string((std::size_t{1} << 20U) + 12345, 'x') + "\xc3\xa9", "f32", {1}, {}}};
  kivo_compiler::LoweredTileProgram tile{3, {}};
  tile.steps.emplace_back().kind = LoweredTileStep::Exchange{0, 0, small};
  tile.steps.emplace_back().kind = LoweredTileStep::Exchange{0, 1, large};
  for (std::uint64_t i = 0; i < 30'000; ++i) {
    // Over the loop i grows from one byte to three (24 needs two, 256 needs three), while U64_MAX
    // - i stays at nine. Rows alternate between present and null, so both forms are written.
    tile.steps.emplace_back().kind = LoweredTileStep::Exchange{i, U64_MAX - i, i % 2 == 0 ? small : nullptr};
  }
  program.tile_programs = {tile};
  program.tile_inputs.resize(1);
  program.tile_inputs[0].template_regions = {{"région", {{0, 4}}}};
  return program;
}

}  // namespace

TEST_CASE("hostile binary input is refused with the byte where it breaks and what is wrong there") {
  struct Case {
    const char* name;
    std::string bytes;
    // Counted from 1. Where the input ends too early this is its size plus one.
    std::uint64_t at;
    std::string what;
  };
  // The literal is split after \x66 because the f of "format" would otherwise be taken as a
  // further hex digit. The two heads and six letters make 8 bytes.
  const std::string format_key = "\xa1\x66" "format";  // a map of one member; its value starts at byte 9
  // Literals holding zero bytes carry the s suffix, since a plain literal would stop at the first
  // zero when made into a std::string. In the cut argument case, 8 bytes of key, the head 0x1A and
  // two of its four argument bytes make 11, so byte 12 is named.
  const Case cases[] = {
      {"truncated before a key", "\xa1", 2, "unexpected end of input, expected a key"},
      {"truncated inside a key", "\xa1\x66" "form", 7, "unexpected end of input inside a text"},
      {"truncated before a value", format_key, 9, "unexpected end of input, expected a value"},
      {"truncated inside an argument", format_key + "\x1a\x00\x01"s, 12,
       "unexpected end of input in the argument of initial byte 0x1A"},
      {"truncated before the second member", "\xa2\x66" "format" "\x61x", 11,
       "unexpected end of input, expected a key"},
      {"truncated inside an array", "\xa1\x64" "rows" "\x83\x01\x02", 10, "unexpected end of input, expected a value"},
      {"a text claiming 2^60 bytes", "\xa1\x7b\x10\x00\x00\x00\x00\x00\x00\x00" "abc"s, 14,
       "unexpected end of input inside a text"},
      {"an indefinite-length map", "\xbf\xff", 1, "unsupported indefinite length (initial byte 0xBF)"},
      {"an indefinite-length key", "\xa1\x7f\x61" "a" "\xff", 2, "unsupported indefinite length (initial byte 0x7F)"},
      {"an indefinite-length array", "\xa1\x64" "rows" "\x9f\xff", 7,
       "unsupported indefinite length (initial byte 0x9F)"},
      {"an indefinite-length integer", format_key + "\x1f", 9, "reserved additional information (initial byte 0x1F)"},
      {"a tag", format_key + "\xc0\x61x", 9, "unsupported tag (initial byte 0xC0)"},
      {"a byte string", format_key + "\x43" "abc", 9, "unsupported byte string (initial byte 0x43)"},
      {"reserved information in an integer", format_key + "\x1d", 9,
       "reserved additional information (initial byte 0x1D)"},
      {"reserved information in a length", format_key + "\x9c", 9,
       "reserved additional information (initial byte 0x9C)"},
      {"reserved information in a simple value", format_key + "\xfe", 9,
       "reserved additional information (initial byte 0xFE)"},
      {"undefined", format_key + "\xf7", 9, "unsupported simple value (initial byte 0xF7)"},
      {"a one-byte simple value", format_key + "\xf8\x20", 9, "unsupported simple value (initial byte 0xF8)"},
      {"a break outside an indefinite length", format_key + "\xff", 9,
       "unexpected break stop code (initial byte 0xFF)"},
      {"an unsigned key", "\xa1\x01\x02", 2, "expected a text key, found initial byte 0x01"},
      {"an array key", "\xa1\x80\x02", 2, "expected a text key, found initial byte 0x80"},
      {"a byte string key", "\xa1\x41x\x02", 2, "expected a text key, found initial byte 0x41"},
      {"a negative integer past 64 bits", format_key + "\x3b\x80\x00\x00\x00\x00\x00\x00\x00"s, 9,
       "negative integer below -9223372036854775808 (initial byte 0x3B)"},
      {"a byte after the document", "\xa0\x00"s, 2, "expected end of input, found byte 0x00"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(error_of(c.bytes) ==
          "prog.cbor: malformed binary document at byte " + std::to_string(c.at) + ": " + c.what);
  }
}

TEST_CASE("binary nesting is allowed to 128 levels and refused past them") {
  // Each 0x81 opens an array of one element. The complaint about an array in place of an object
  // comes from the reader, which shows that the decoder let all 128 levels through.
  CHECK(error_of(std::string(128, '\x81') + "\x01") ==
        "prog.cbor: expected a kivo-program document (an object), found an array");
  // One level more is refused by the tape builder, so the message carries no byte number.
  CHECK(error_of(std::string(129, '\x81') + "\x01") == "prog.cbor: nesting deeper than 128 levels");
  // A map deep inside an array counts as one level.
  CHECK(error_of(std::string(128, '\x81') + "\xa0") == "prog.cbor: nesting deeper than 128 levels");
}

TEST_CASE("binary numbers of every width reach the reader as the values they stand for") {
  // A map of two members whose second value is left off; each case appends its own bytes as the
  // version.
  const std::string version = "\xa2\x66" "format" "\x6c" "kivo-program" "\x67" "version";
  struct Case {
    const char* name;
    std::string value;
    std::string found;
  };
  // The reader quotes the value it refused, which makes the decoded number visible. For 0xC100 the
  // sign is set, the exponent is 16 and the mantissa 256, so 1280 * 2^-9 = 2.5 comes out as -2.5.
  const Case cases[] = {
      {"a half float", "\xf9\x3e\x00"s, "1.5"},
      {"a single float", "\xfa\x3f\xc0\x00\x00"s, "1.5"},
      {"a double float", "\xfb\x3f\xf8\x00\x00\x00\x00\x00\x00"s, "1.5"},
      {"a negative half float", "\xf9\xc1\x00"s, "-2.5"},
      {"a half-float infinity", "\xf9\x7c\x00"s, "inf"},
      {"the smallest half float", "\xf9\x00\x01"s, "5.960464477539063e-08"},
      {"minus one", "\x20", "-1"},
      {"the most negative integer", "\x3b\x7f\xff\xff\xff\xff\xff\xff\xff", "-9223372036854775808"},
      {"an eight-byte unsigned", "\x1b\xff\xff\xff\xff\xff\xff\xff\xff", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const std::string message = error_of(version + c.value);
    // The one value here that is an unsigned integer, so it passes the type check and is refused
    // as a version instead. All 20 digits must survive.
    if (c.found == "18446744073709551615") {
      CHECK(message == "prog.cbor: unsupported kivo-program version 18446744073709551615 (this build reads versions 1 to 3)");
    } else {
      CHECK(message == "prog.cbor: /version: expected an unsigned integer, found " + c.found);
    }
  }
}

TEST_CASE("a streamed text that claims more bytes than the file holds fails at its end") {
  // Three buffers of 1 MiB and 17 bytes more, so the end of the file comes only after several
  // refills.
  const std::string body((std::size_t{3} << 20U) + 17, 'a');
  struct Case {
    const char* name;
    std::string head;
  };
  // The text stands as the map's first key. The first head gives its length in eight bytes, the
  // second in four, where 0x80000000 is 2^31.
  const Case cases[] = {
      {"2^60 bytes", "\xa1\x7b\x10\x00\x00\x00\x00\x00\x00\x00"s},
      {"2^31 bytes", "\xa1\x7a\x80\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const ScratchFile file(c.head + body);
    const auto read = kivo_store::read_file<kivo_records::Program>(file.path);
    REQUIRE_FALSE(read.has_value());
    // For the first case the head has 10 bytes and the body 3,145,745, so the byte named is
    // 3,145,756: positions count over the whole file, not within the buffer.
    CHECK(read.error().message == file.path.string() + ": malformed binary document at byte " +
                                      std::to_string(c.head.size() + body.size() + 1) +
                                      ": unexpected end of input inside a text");
  }
}

TEST_CASE("binary documents decode to what was written and to what the JSON form gives") {
  // Compares the program after a trip through memory and again through a file. With through_json
  // set, it also goes through the JSON form, whose result must equal the binary one.
  const auto check = [](const kivo_records::Program& program, bool through_json) {
    const auto binary = kivo_store::encode(program, Encoding::Binary);
    REQUIRE_MESSAGE(binary.has_value(), binary.error().message);
    const auto decoded = kivo_store::decode<kivo_records::Program>(*binary, "doc");
    REQUIRE_MESSAGE(decoded.has_value(), decoded.error().message);
    CHECK(*decoded == program);
    // Streamed through the file buffer, whose refills fall inside heads and texts.
    const ScratchFile file(*binary);
    const auto read = kivo_store::read_file<kivo_records::Program>(file.path);
    REQUIRE_MESSAGE(read.has_value(), read.error().message);
    CHECK(*read == program);
    if (through_json) {
      const auto json = kivo_store::encode(program, Encoding::Json);
      REQUIRE(json.has_value());
      const auto from_json = kivo_store::decode<kivo_records::Program>(*json, "doc");
      REQUIRE_MESSAGE(from_json.has_value(), from_json.error().message);
      CHECK(*from_json == *decoded);
    }
  };
  SUBCASE("an empty program") { check(kivo_records::Program{}, true); }
  SUBCASE("a program of one tile") {
    kivo_records::Program program = wide_program(0);
    // Drops the text that is longer than a buffer, leaving a small program that keeps the same
    // kinds of step.
    program.graph.outputs.clear();
    auto& steps = program.tile_programs[0].steps;
    // The tail goes first, leaving indexes 0 to 40; then index 1, the row of 300,000 words, is
    // removed. What remains is 40 steps: the small row and the first 39 from the loop.
    steps.erase(steps.begin() + 41, steps.end());
    steps.erase(steps.begin() + 1);
    check(program, true);
  }
  SUBCASE("programs larger than the read buffer, shifted byte by byte") {
    // Five shifts match the five bytes of a wide word, so a buffer edge inside the long row falls
    // at each offset within a word.
    for (std::size_t shift = 0; shift < 5; ++shift) {
      CAPTURE(shift);
      const kivo_records::Program program = wide_program(shift);
      // Guards the premise: a document that fits in one buffer would pass without a single refill
      // in the middle.
      REQUIRE(kivo_store::encode(program, Encoding::Binary)->size() > (std::size_t{1} << 20U));
      // JSON has no part in the byte shifts, so one pass through it is enough for these large
      // programs.
      check(program, shift == 0);
    }
  }
}

/*
 * Turns numbers and byte strings into the text of an HTML page and writes that page by filling the
 * marks of a frame. The sizes go into the page's JSON, while the bytes themselves can be streamed
 * through write_pieces from inside write_page, so only one piece is held as base64 at a time. Both
 * must get the same parts in the same order. The first failed write returns before the commit.
 */
#include "kivo_report/page_encoding.hpp"

#include <algorithm>
#include <iterator>

#include "kivo_io/files.hpp"

namespace kivo_report {

void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80U) {
    out.push_back(static_cast<char>((value & 0x7FU) | 0x80U));
    value >>= 7U;
  }
  // The last group has its high bit clear, which ends the number: 300 becomes 0xAC 0x02, and 0
  // still takes one byte.
  out.push_back(static_cast<char>(value));
}

void append_part_sizes(fmt::memory_buffer& json, std::initializer_list<PageBytes> parts) {
  json.append(std::string_view(R"("parts":{)"));
  bool first = true;
  for (const PageBytes& part : parts) {
    if (!first) json.push_back(',');
    first = false;
    fmt::format_to(std::back_inserter(json), R"("{}":{})", part.name, part.bytes.size());
  }
  json.push_back('}');
}

namespace {

/// Bytes in one piece: a multiple of 3, so that only a part's last piece
/// ends in padding; 64 KiB of text.
constexpr std::size_t PIECE_BYTES = std::size_t{3} * 16384;

}  // namespace

kivo::Result<void> write_pieces(kivo_io::AtomicFile& file, std::initializer_list<PageBytes> parts) {
  std::string piece;
  for (const PageBytes& part : parts) {
    // A part of 100000 bytes gives pieces of 49152, 49152 and 1696 bytes; an empty part gives
    // none.
    for (std::size_t at = 0; at < part.bytes.size(); at += PIECE_BYTES) {
      piece.assign(R"(<script class="kivo-piece" type="application/octet-stream" data-part=")");
      piece.append(part.name);
      piece.append(R"(">)");
      append_base64(piece, part.bytes.substr(at, PIECE_BYTES));
      piece.append("</script><script>kivoTake();</script>\n");
      KIVO_TRY_VOID(file.write(piece));
    }
  }
  return {};
}

kivo::Result<void> write_page(const std::filesystem::path& path, std::string_view frame, std::string_view title,
                              std::initializer_list<PagePart> parts) {
  std::string escaped_title;
  for (const char c : title) {
    switch (c) {
      case '<': escaped_title += "&lt;"; break;
      case '>': escaped_title += "&gt;"; break;
      case '&': escaped_title += "&amp;"; break;
      case '"': escaped_title += "&quot;"; break;
      default: escaped_title.push_back(c);
    }
  }
  KIVO_TRY(auto file, kivo_io::AtomicFile::create(path));
  for (;;) {
    const std::size_t at = frame.find('@');
    if (at == std::string_view::npos) break;
    const std::size_t close = frame.find('@', at + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = frame.substr(at + 1, close - at - 1);
    const auto* part = std::find_if(parts.begin(), parts.end(), [name](const PagePart& p) { return p.name == name; });
    if (name != "TITLE" && part == parts.end()) {
      // Not a mark: keep the text up to the second '@' for the next round.
      KIVO_TRY_VOID(file.write(frame.substr(0, close)));
      // The second '@' stays in the frame because it may open a real mark: in "a@b @DATA@" the
      // name "b " matches nothing, and "@DATA@" is found next.
      frame = frame.substr(close);
      continue;
    }
    KIVO_TRY_VOID(file.write(frame.substr(0, at)));
    // TITLE comes first because `part` may be the end of the list here.
    if (name == "TITLE") {
      KIVO_TRY_VOID(file.write(escaped_title));
    } else if (part->stream) {
      KIVO_TRY_VOID(part->stream(file));
    } else if (!part->pieces.empty()) {
      for (const std::string_view piece : part->pieces) KIVO_TRY_VOID(file.write(piece));
    } else {
      KIVO_TRY_VOID(file.write(part->text));
    }
    frame = frame.substr(close + 1);
  }
  KIVO_TRY_VOID(file.write(frame));
  return file.commit();
}

}  // namespace kivo_report
